#pragma once

// Stand-ins for the contacts subsystem's state holder, page and profile dialog.
// Replaced when that subsystem lands.

#include "utils/bloc.h"

#include <QString>
#include <QWidget>

#include <optional>

enum class ContactSection { none, newFriends, teamMembers, groupChat };

struct ContactState {
    ContactSection section = ContactSection::none;
    std::optional<QString> selectedContactId;
    bool operator==(const ContactState &) const = default;
};

struct ContactSelectEvent {
    std::optional<QString> contactId;
};

struct ContactSectionEvent {
    ContactSection section;
};

class ContactBloc : public utils::Bloc<ContactState> {
public:
    ContactBloc();
};

// The contacts page.
class Contact : public QWidget {
    Q_OBJECT
public:
    explicit Contact(QWidget *parent = nullptr);
};

#include "dialog/profile_context.h"
