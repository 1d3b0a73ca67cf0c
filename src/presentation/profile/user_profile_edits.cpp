/*
 * Runs each edit of the profile card as a coroutine over the dialog. The edits share one path:
 * leave at once if the dialog is busy, ask for a confirmation, check that the dialog is still
 * there, then open an editor or start the upload. That check follows every prompt because the card
 * can close while a prompt waits. In this class only the avatar upload marks the dialog busy,
 * which keeps the other edits from starting meanwhile.
 */
#include "presentation/profile/user_profile_edits.h"

#include "presentation/profile/profile_prompt_dialog.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/text_field_edit_dialog.h"
#include "presentation/profile/user_profile_dialog.h"
#include "presentation/profile/vanity_number_edit_dialog.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "utils/clock.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>

QCoro::Task<> UserProfileEdits::copyVanityNumber()
{
    const auto user = m_dialog.shownUser();
    if (!user)
        co_return;
    const qint64 number = user->profile ? user->profile->vanityNumber : 0;
    if (number >= 0) {
        if (auto *clipboard = QGuiApplication::clipboard())
            clipboard->setText(QString::number(number));
    }
    const qint64 now = utils::Clock::instance().nowMs();
    // The clipboard has been handled by now, so only the notice is held back. The gap counts from
    // the last notice shown, not from the last click, so steady clicking still brings one up from
    // time to time; a click at exactly the gap stays silent.
    if (m_lastCopyAt && now - *m_lastCopyAt <= UserProfileDialog::kCopyNoticeGapMs)
        co_return;
    m_lastCopyAt = now;
    utils::showSuccessNotice(m_dialog.noticeHost(), QStringLiteral("已复制"));
}

QCoro::Task<bool> UserProfileEdits::confirmMonthlyLimit(QString fieldWord)
{
    const QString text = ProfilePromptDialog::monthlyLimitText(fieldWord);
    auto ask = ProfilePromptDialog::ask(&m_dialog, text);
    const bool yes = co_await ask;
    co_return yes;
}

QCoro::Task<> UserProfileEdits::showNicknameEditDialog()
{
    if (m_dialog.isBusy())
        co_return;
    // Taken before the first co_await and kept in the coroutine frame, so it can be read even
    // after the dialog is gone. After a wait, test it before touching m_dialog.
    const utils::LifetimeGuard open = m_dialog.guard();
    auto confirm = confirmMonthlyLimit(QStringLiteral("昵称"));
    const bool yes = co_await confirm;
    if (!yes || !open)
        co_return;
    const auto user = m_dialog.shownUser();
    TextFieldEditDialog::Options o;
    o.title = QStringLiteral("修改昵称");
    o.hint = QStringLiteral("请输入昵称");
    o.initialValue = user ? user->displayName() : QString();
    o.maxLength = 36;
    o.maxLines = 1;
    o.save = [](QString text) { return ProfileServices::current().updateNickname(std::move(text)); };
    auto edit = TextFieldEditDialog::run(&m_dialog, std::move(o));
    co_await edit;
}

QCoro::Task<> UserProfileEdits::showSignEditDialog()
{
    if (m_dialog.isBusy())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    auto confirm = confirmMonthlyLimit(QStringLiteral("签名"));
    const bool yes = co_await confirm;
    if (!yes || !open)
        co_return;
    const auto user = m_dialog.shownUser();
    TextFieldEditDialog::Options o;
    o.title = QStringLiteral("修改签名");
    o.hint = QStringLiteral("请输入签名");
    o.initialValue = user ? user->displaySign().value_or(QString()) : QString();
    o.maxLength = 140;
    o.maxLines = 3;
    o.save = [](QString text) { return ProfileServices::current().updateSign(std::move(text)); };
    auto edit = TextFieldEditDialog::run(&m_dialog, std::move(o));
    co_await edit;
}

QCoro::Task<> UserProfileEdits::pickAndUploadAvatar()
{
    if (m_dialog.isBusy())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    auto confirm = confirmMonthlyLimit(QStringLiteral("头像"));
    const bool yes = co_await confirm;
    if (!yes || !open)
        co_return;
    ProfileServices &s = ProfileServices::current();
    // A missing picker counts as a cancelled one. The guard is tested again although nothing is
    // awaited here, since a file dialog can run its own event loop in which the card may close.
    const std::optional<QString> file = s.pickAvatarFile ? s.pickAvatarFile(&m_dialog) : std::nullopt;
    if (!file || !open)
        co_return;
    auto cropping = s.cropAvatar(&m_dialog, *file);
    const std::optional<QString> cropped = co_await cropping;
    if (!cropped || !open)
        co_return;
    // Set only once a cropped file exists, so cancelling earlier leaves no busy mark to undo.
    m_dialog.setBusy(true);
    m_dialog.refresh();
    QPointer<QWidget> host = m_dialog.noticeHost();
    const QString path = *cropped;
    auto upload = utils::runWithLoading(host, [path]() { return ProfileServices::current().uploadAndUpdateAvatar(path); },
                                        false);
    co_await upload;
    if (open) {
        m_dialog.setBusy(false);
        m_dialog.refresh();
    }
}

QCoro::Task<> UserProfileEdits::showVanityNumberEditDialog()
{
    if (!m_dialog.shownUser() || m_dialog.isBusy())
        co_return;
    const utils::LifetimeGuard open = m_dialog.guard();
    auto ask = ProfilePromptDialog::ask(&m_dialog, QStringLiteral("璞梭号是身份识别信息，请谨慎修改"));
    const bool yes = co_await ask;
    // Turns a closed dialog and a user no longer shown into the same null, without calling into a
    // dialog that is gone.
    const auto user = open ? m_dialog.shownUser() : nullptr;
    if (!yes || !user)
        co_return;
    const auto &profile = user->profile;
    const qint64 userId = profile ? profile->id : 0;
    const qint64 number = profile ? profile->vanityNumber : 0;
    auto edit = VanityNumberEditDialog::run(&m_dialog, userId, user->accountId, number);
    co_await edit;
}
