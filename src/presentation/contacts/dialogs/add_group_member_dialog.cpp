/*
 * Searches for a user within the context of one group and invites the user found into it. The
 * field and the button both lead to search(), and the search helper calls render() back to redraw
 * from its state. addMember() checks that an invitation makes sense and starts runAdd(), which
 * closes the dialog on success or shows the error and unlocks the button on failure. present()
 * reads the result from a shared bool once the dialog has closed.
 */
#include "presentation/contacts/dialogs/add_group_member_dialog.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/dialog_awaiter.h"
#include "ui/busy_button.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kBoxRadius = 12;
constexpr int kFieldHeight = 40;
constexpr int kSearchHeight = 36;
constexpr int kAvatarSize = 40;
constexpr int kAddWidth = 64;
constexpr int kAddHeight = 32;
constexpr quint32 kBoxFill = theme::kInputFill;

} // namespace

// The tid parameter is moved into m_tid first, so the search callback takes its copy from m_tid;
// the parameter itself is already moved from at that point.
AddGroupMemberDialog::AddGroupMemberDialog(ContactServices &services, QString tid, QWidget *parent)
    : BaseDialog(Options{QStringLiteral("添加群成员"), kWidth, true, QMargins(24, 24, 24, 24)}, parent),
      m_services(services), m_tid(std::move(tid)),
      m_search(
          this, [&services, tid = m_tid](QString text) { return services.backend.searchGroupUser(tid, text); },
          [this] { render(); })
{
    setObjectName("addGroupMemberDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    m_field = contact_ui::vanitySearchField(kFieldHeight, kBoxFill, kBoxRadius, 12, body);
    connect(m_field, &QLineEdit::returnPressed, this, &AddGroupMemberDialog::search);
    col->addWidget(m_field);

    m_searchButton = new BusyButton(QStringLiteral("搜索"), BusyButton::Pill{kSearchHeight, kSearchHeight / 2}, body);
    m_searchButton->setObjectName("searchButton");
    connect(m_searchButton, &QPushButton::clicked, this, [this] { search(); });
    col->addWidget(m_searchButton);

    col->addWidget(m_search.makeErrorLine(body));

    m_avatar = new contact_ui::Avatar(kAvatarSize, contact_ui::Avatar::Shape::rounded);
    m_avatar->setColors(theme::argb(contacts_style::kDisabled), theme::argb(theme::kWhite));
    m_avatar->setFallbackIcon(contact_ui::Icon::person);
    m_card = new VanityResultCard(m_avatar, QFont::Normal, kBoxFill, kBoxRadius, body);
    m_joined = contact_ui::plainLabel(QStringLiteral("已加入"), 12, contacts_style::kTagGrey, m_card);
    m_joined->setObjectName("joinedTag");
    m_joined->setContentsMargins(10, 4, 10, 4);
    m_joined->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px;")
                                .arg(theme::cssColor(contacts_style::kTagGrey), theme::cssColor(contacts_style::kTagFill)));
    m_card->addTrailing(m_joined);
    m_add = new BusyButton(QStringLiteral("添加"), BusyButton::Pill{kAddHeight, 6}, m_card);
    m_add->setObjectName("addButton");
    m_add->setFixedWidth(kAddWidth);
    connect(m_add, &QPushButton::clicked, this, [this] { addMember(); });
    m_card->addTrailing(m_add);
    col->addWidget(m_card);

    setBody(body);
    render();
    m_field->setFocus();
}

QCoro::Task<bool> AddGroupMemberDialog::present(ContactServices &services, QWidget *context, QString tid)
{
    auto *dialog = new AddGroupMemberDialog(services, std::move(tid), context);
    // A share of the result is kept here so that it can be read after the dialog is gone.
    auto outcome = dialog->m_outcome;
    co_await contact_dialogs::openAndWait(dialog);
    co_return *outcome;
}

bool AddGroupMemberDialog::showsJoinedTag() const
{
    // With no user found, or an answer without is_member, this is false and the add button is
    // offered.
    const auto &found = m_search.found();
    return found && found->value(QStringLiteral("is_member")).toBool(false);
}

void AddGroupMemberDialog::search()
{
    m_search.start(m_field->text());
}

void AddGroupMemberDialog::addMember()
{
    // The joined check is repeated here although render() hides the button for members, because
    // this method is public and can be called without the button.
    if (!m_search.found() || m_adding || showsJoinedTag())
        return;
    // An id that is missing or sent as text is not a JSON number, and the call then ends without a
    // message.
    const QJsonValue id = m_search.found()->value(QStringLiteral("id"));
    if (!id.isDouble())
        return;
    // The id passes through a double, which holds whole numbers exactly up to 2^53, that is
    // 9007199254740992.
    const qint64 userId = qint64(id.toDouble());
    utils::fireAndForget("AddGroupMemberDialog", [this, userId]() { return runAdd(userId); });
}

QCoro::Task<> AddGroupMemberDialog::runAdd(qint64 userId)
{
    m_adding = true;
    render();
    // Must be created before the await, since it tells afterwards whether the members can still be
    // used.
    const utils::LifetimeGuard alive = utils::guard(this);
    auto outcome = m_outcome;
    // The group id and the list live in the coroutine's own frame, so the arguments stay valid for
    // the request even if the dialog is destroyed meanwhile.
    const QString tid = m_tid;
    const QList<qint64> ids{userId};
    auto result = co_await m_services.backend.inviteGroupMembers(tid, ids);
    if (!alive)
        co_return;
    // On success m_adding stays true, so no second invitation can start from a dialog that is
    // closing. The outcome is written before accept() because closing ends the wait in present().
    if (result.isSuccess()) {
        *outcome = true;
        accept();
        co_return;
    }
    // The error is stored first and reaches the screen through render(), which also needs m_adding
    // cleared to make the button usable for another try.
    m_search.setError(result.failure().message.isEmpty() ? QStringLiteral("操作失败") : result.failure().message);
    m_adding = false;
    render();
}

void AddGroupMemberDialog::render()
{
    m_searchButton->setBusy(m_search.searching());
    m_search.showError();
    const auto &found = m_search.found();
    m_card->setVisible(found.has_value());
    if (!found)
        return;
    const QJsonObject &u = *found;
    // This dialog sets no initial for the user; the constructor chose a person icon as the
    // fallback instead.
    m_avatar->setLetter(QString());
    // This answer's avatar is an address to load as it is.
    m_avatar->setImageUrl(u.value(QStringLiteral("avatar")).toString());
    m_card->showUser(u);
    // Tag and button exclude each other, so a member can't be invited again from the card.
    const bool joined = showsJoinedTag();
    m_joined->setVisible(joined);
    m_add->setVisible(!joined);
    m_add->setBusy(m_adding);
    m_add->setEnabled(!m_adding);
}

#include "moc_add_group_member_dialog.cpp"
