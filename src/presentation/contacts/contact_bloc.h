#pragma once

// Which section of the contacts tab is shown, and which friend is selected.
// One holder for the whole run; the home page empties it at sign-out.

#include "utils/bloc.h"

#include <QString>

#include <optional>

enum class ContactSection { none, newFriends, teamMembers, groupChat };

// "ContactSection." followed by the member's name.
QString contactSectionText(ContactSection section);

struct ContactState {
    ContactSection section = ContactSection::none;
    // The friend-list entry id of the selected friend (not the account id).
    std::optional<qint64> contactId;

    ContactState copyWith(ContactSection section, std::optional<qint64> contactId = std::nullopt,
                          bool clearContactId = false) const;

    // Every state counts as a change.
    bool operator==(const ContactState &) const { return false; }
};

struct ContactSelectEvent {
    std::optional<qint64> contactId;
};

struct ContactSectionEvent {
    ContactSection section;
};

class ContactBloc : public utils::Bloc<ContactState> {
public:
    ContactBloc();
};
