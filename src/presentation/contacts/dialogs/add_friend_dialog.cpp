/*
 * Looks up one user by the number typed in and lets the viewer send that user a friend request. A
 * click or the return key leads to search(), the search helper holds the state of the lookup, and
 * its callback runs render(), which redraws the dialog from that state and the two sending flags.
 * runSend() changes those flags around its network call and calls render() itself after each
 * change. The result leaves through a shared bool, so present() can read it without touching the
 * dialog again.
 */
#include "presentation/contacts/dialogs/add_friend_dialog.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/dialog_awaiter.h"
#include "service/biz/biz_data_provider.h"
#include "ui/busy_button.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

namespace {

constexpr int kFieldHeight = 36;
constexpr int kSearchWidth = 72;
constexpr int kCardAvatar = 44;
constexpr int kCardRadius = 12;
constexpr int kChipPadH = 10;
constexpr int kApplyWidth = 80;
constexpr int kApplyHeight = 30;
constexpr quint32 kFieldFill = theme::kInputFill;

} // namespace

AddFriendDialog::AddFriendDialog(ContactServices &services, QWidget *parent)
    : BaseDialog(Options{QStringLiteral("添加好友"), kWidth, true, QMargins(24, 8, 24, 24)}, parent),
      m_services(services), m_search(
          this, [&services](QString text) { return services.backend.searchByVanityNumber(text); },
          [this] { render(); })
{
    // The found user is asked for once, so the profile it opens is known.
    BizDataProvider *biz = services.biz;
    // Captures the provider pointer and the id, not the dialog, so the profile load does not
    // depend on the dialog staying open. An answer without an accid, or a null provider, starts no
    // load.
    m_search.onFound = [biz](const QJsonObject &user) {
        const QString accid = user.value(QStringLiteral("accid")).toString();
        if (!accid.isEmpty() && biz)
            utils::fireAndForget("AddFriendDialog", [biz, accid]() -> QCoro::Task<> { co_await biz->loadUser(accid); });
    };
    setObjectName("addFriendDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(12);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = contact_ui::vanitySearchField(kFieldHeight, kFieldFill, 8, 10, body);
    connect(m_field, &QLineEdit::returnPressed, this, &AddFriendDialog::search);
    row->addWidget(m_field, 1);
    m_searchButton = new BusyButton(QStringLiteral("搜索"), BusyButton::Pill{kFieldHeight, 8}, body);
    m_searchButton->setObjectName("searchButton");
    m_searchButton->setFixedWidth(kSearchWidth);
    connect(m_searchButton, &QPushButton::clicked, this, [this] { search(); });
    row->addWidget(m_searchButton);
    col->addLayout(row);

    m_spinner = new Spinner(18, theme::argb(theme::kAccent), body);
    col->addWidget(m_spinner, 0, Qt::AlignHCenter);

    col->addWidget(m_search.makeErrorLine(body));

    m_avatar = new contact_ui::Avatar(kCardAvatar, contact_ui::Avatar::Shape::circle);
    m_avatar->setObjectName("resultAvatar");
    m_card = new VanityResultCard(m_avatar, QFont::DemiBold, kFieldFill, kCardRadius, body);
    m_chip = contact_ui::plainLabel(QString(), 12, contacts_style::kTagGrey, m_card);
    m_chip->setObjectName("resultChip");
    m_chip->setContentsMargins(kChipPadH, 4, kChipPadH, 4);
    m_card->addTrailing(m_chip);
    m_apply = new BusyButton(QStringLiteral("申请添加"), BusyButton::Pill{kApplyHeight, 6}, m_card);
    m_apply->setObjectName("applyButton");
    m_apply->setFixedWidth(kApplyWidth);
    connect(m_apply, &QPushButton::clicked, this, [this] { sendRequest(); });
    m_card->addTrailing(m_apply);
    col->addWidget(m_card);

    setBody(body);
    // Has to come after the widgets above exist, since render() uses them without null checks.
    // Nothing is found yet, so this first call hides the result card.
    render();
    m_field->setFocus();
}

QCoro::Task<bool> AddFriendDialog::present(ContactServices &services, QWidget *context)
{
    auto *dialog = new AddFriendDialog(services, context);
    // Taken before the wait, because the dialog need not exist any more when the wait ends. The
    // copy keeps the bool itself alive.
    auto outcome = dialog->m_outcome;
    co_await contact_dialogs::openAndWait(dialog);
    co_return *outcome;
}

QString AddFriendDialog::actionText() const
{
    const auto &found = m_search.found();
    if (!found)
        return QString();
    // Friendship reported by the server comes before a request sent from here, so a user with
    // is_friend true shows as a friend even when m_sent is set. A missing is_friend counts as
    // false.
    if (found->value(QStringLiteral("is_friend")).toBool(false))
        return QStringLiteral("已添加");
    if (m_sent)
        return QStringLiteral("已发送");
    return QStringLiteral("申请添加");
}

void AddFriendDialog::search()
{
    // The sent mark belongs to the user found before, so it is dropped only when start() reports
    // that a new search began. Otherwise the old result stays on screen together with its mark.
    if (m_search.start(m_field->text()))
        m_sent = false;
}

void AddFriendDialog::sendRequest()
{
    if (!m_search.found() || m_sending)
        return;
    const QString accid = m_search.found()->value(QStringLiteral("accid")).toString();
    utils::fireAndForget("AddFriendDialog", [this, accid]() { return runSend(accid); });
}

QCoro::Task<> AddFriendDialog::runSend(QString accid)
{
    // Set before the first suspension, so a second click that arrives during the request is turned
    // away by the check in sendRequest().
    m_sending = true;
    render();
    // The dialog can be destroyed while the request runs. After the await no member may be touched
    // until this guard has been tested.
    const utils::LifetimeGuard alive = utils::guard(this);
    auto outcome = m_outcome;
    auto result = co_await m_services.backend.sendFriendRequest(accid);
    if (!alive)
        co_return;
    if (result.isFailure()) {
        m_search.setError(result.failure().message.isEmpty() ? QStringLiteral("请求失败，请稍后重试") : result.failure().message);
        m_sending = false;
        render();
        co_return;
    }
    m_sent = true;
    m_sending = false;
    render();
    // Placed on the widget behind the dialog when there is one, because accept() closes this
    // dialog right afterwards.
    utils::showSuccessNotice(context() ? context() : this, result.data());
    *outcome = true;
    // Comes after the outcome is written: closing ends the wait in present(), which then reads the
    // bool.
    accept();
}

void AddFriendDialog::render()
{
    m_searchButton->setEnabled(!m_search.searching());
    m_spinner->setVisible(m_search.searching());
    m_search.showError();
    // With no user found the rest is skipped, and the hidden card keeps its old contents until the
    // next hit.
    const auto &found = m_search.found();
    m_card->setVisible(found.has_value());
    if (!found)
        return;
    const QJsonObject &u = *found;
    const QString nickname = u.value(QStringLiteral("nickname")).toString();
    const QString avatar = u.value(QStringLiteral("avatar")).toString();
    m_avatar->setLetter(contact_ui::firstLetter(nickname, false));
    m_avatar->setImageUrl(avatar.isEmpty() ? QString() : AppConstants::fullUrl(avatar));
    m_card->showUser(u);
    const QString action = actionText();
    // The choice between chip and button compares label text, so a label changed in actionText()
    // must be changed here as well. With "已发送" the chip shows and the button hides; with "申请添加" it
    // is the other way round.
    const bool chip = action != QStringLiteral("申请添加");
    m_chip->setVisible(chip);
    m_apply->setVisible(!chip);
    if (chip) {
        const quint32 color = action == QStringLiteral("已发送") ? contacts_style::kSuccess : contacts_style::kTagGrey;
        m_chip->setText(action);
        m_chip->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 4px;")
                                  .arg(theme::cssColor(color), theme::argb(color).lighter(185).name()));
    }
    m_apply->setBusy(m_sending);
    m_apply->setEnabled(!m_sending);
}

#include "moc_add_friend_dialog.cpp"
