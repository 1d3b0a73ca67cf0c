/*
 * Keeps the contacts tab to one choice at a time: selecting a friend resets the section to none,
 * and choosing a section drops the friend.
 */
#include "presentation/contacts/contact_bloc.h"

QString contactSectionText(ContactSection section)
{
    switch (section) {
    case ContactSection::none:
        return QStringLiteral("ContactSection.none");
    case ContactSection::newFriends:
        return QStringLiteral("ContactSection.newFriends");
    case ContactSection::teamMembers:
        return QStringLiteral("ContactSection.teamMembers");
    case ContactSection::groupChat:
        return QStringLiteral("ContactSection.groupChat");
    }
    return QString();
}

ContactState ContactState::copyWith(ContactSection newSection, std::optional<qint64> newContactId,
                                    bool clearContactId) const
{
    ContactState s;
    s.section = newSection;
    // Clearing wins over a new id, and a new id over the old one: with 7 selected, passing no id
    // keeps 7 unless clearContactId is set.
    s.contactId = clearContactId ? std::nullopt : (newContactId ? newContactId : contactId);
    return s;
}

ContactBloc::ContactBloc() : Bloc(ContactState{}, QStringLiteral("ContactBloc"))
{
    on<ContactSelectEvent>([this](const ContactSelectEvent &e) -> QCoro::Task<> {
        // An event without an id must clear explicitly, or copyWith would keep the previous
        // friend.
        emitState(state().copyWith(ContactSection::none, e.contactId, !e.contactId));
        co_return;
    });
    on<ContactSectionEvent>([this](const ContactSectionEvent &e) -> QCoro::Task<> {
        emitState(state().copyWith(e.section, std::nullopt, true));
        co_return;
    });
}
