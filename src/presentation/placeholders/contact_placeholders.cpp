/*
 * Keeps the contacts selection as a small state machine in which choosing a contact and choosing a
 * section replace each other, and shows a page with just a centred label.
 */
#include "presentation/placeholders/contact_placeholders.h"

#include "presentation/placeholders/placeholder_log.h"
#include "ui/theme.h"

#include <QLabel>
#include <QVBoxLayout>

ContactBloc::ContactBloc() : Bloc(ContactState{}, QStringLiteral("ContactBloc"))
{
    on<ContactSelectEvent>([this](const ContactSelectEvent &e) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("ContactSelectEvent"));
        // An event without an id keeps the contact selected so far: with "c1" selected it stays
        // "c1", while the section still goes back to none.
        ContactState s{ContactSection::none, e.contactId ? e.contactId : state().selectedContactId};
        emitState(s);
        co_return;
    });
    on<ContactSectionEvent>([this](const ContactSectionEvent &e) -> QCoro::Task<> {
        placeholders::record(QStringLiteral("ContactSectionEvent"));
        // Opening a section drops the selected contact.
        emitState(ContactState{e.section, std::nullopt});
        co_return;
    });
}

Contact::Contact(QWidget *parent) : QWidget(parent)
{
    setObjectName("contactPage");
    auto *l = new QVBoxLayout(this);
    auto *label = new QLabel(QStringLiteral("通信录"), this);
    label->setAlignment(Qt::AlignCenter);
    label->setFont(theme::font(14));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(theme::kGrey)));
    l->addWidget(label);
}
