/*
 * Keeps the panel's state as one value that starts closed; on, off and forceClose send the new one
 * to listeners through the base class.
 */
#pragma once

// The conversation settings side panel: closed, opened, or closed at once without the slide.

#include "utils/bloc.h"

#include <QString>

enum class PersonalState { closed, opened, forceClosed };

inline QString personalStateText(PersonalState s)
{
    switch (s) {
    case PersonalState::closed:
        return QStringLiteral("PersonalState.closed");
    case PersonalState::opened:
        return QStringLiteral("PersonalState.opened");
    case PersonalState::forceClosed:
        return QStringLiteral("PersonalState.forceClosed");
    }
    // Reached only by a value cast from outside the enumerators; the answer is then a null string.
    return {};
}

class PersonalBloc : public utils::Bloc<PersonalState> {
public:
    PersonalBloc() : Bloc(PersonalState::closed, QStringLiteral("PersonalBloc")) {}

    void on() { set(PersonalState::opened); }
    void off() { set(PersonalState::closed); }
    void forceClose() { set(PersonalState::forceClosed); }
    // False for forceClosed as well as closed.
    bool isOpen() const { return state() == PersonalState::opened; }

private:
    void set(PersonalState s) { emitState(s); }
};
