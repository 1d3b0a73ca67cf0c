/*
 * Lays out the main window's content, a rail with avatar, tabs, sound switch and settings beside a
 * stack of tab pages, and connects it to the services and state holders. Taps become events on the
 * home tab state, and the state's stream comes back through applyTabState, which switches page and
 * badges. Pages are built in tab order, the first with the window and the rest after the first
 * paint or when needed. Unread counts, mute state, sign-in changes and failures arrive through
 * subscriptions held in m_subs. Signing out clears the conversation, contact and message state
 * from here.
 */
#include "presentation/home/home_page.h"

#include "presentation/chat/chat_page.h"
#include "presentation/chat/history/message/intent_message_content.h"
#include "presentation/chat/history/message/quote_message_content.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/contacts/contact_page.h"
#include "presentation/home/change_password_dialog.h"
#include "presentation/home/home_rail.h"
#include "presentation/home/home_style.h"
#include "presentation/home/logout_dialog.h"
#include "presentation/pexo_app_blocs.h"
#include "ui/notice.h"
#include "ui/popup_menu.h"
#include "ui/theme.h"
#include "ui/window_frame.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {
constexpr int kCaptionSpace = window_frame::kCaptionHeight;
constexpr int kAvatarGap = 24;
constexpr int kTabMargin = 4;
constexpr int kSoundGap = 4;
constexpr int kBottomSpace = 16;
// A window that is never painted (hidden at start) still gets its tabs' pages by then.
constexpr qint64 kLaterPagesFallbackMs = 1000;
constexpr int kTabCount = 3;

// Paints the rail's background and the focus rings of the controls in ringed, which lie outside
// those controls and so cannot be drawn by them. It also reports its first paint once.
class Rail : public QWidget {
public:
    Rail(std::function<void()> firstPainted, QWidget *parent) : QWidget(parent), m_firstPainted(std::move(firstPainted)) {}
    // The controls whose focus ring the rail draws around them.
    QList<QWidget *> ringed;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme::argb(home_style::kRail));
        // An empty rectangle means that control has no ring to draw now.
        for (const QWidget *w : std::as_const(ringed))
            if (const QRectF ring = ringOutside(w); !ring.isEmpty())
                focus_mark::paint(p, ring, ring.height() / 2, theme::argb(home_style::kFocusMark));
        // The callback is taken out of the member before it runs, so later paints find it empty
        // and it cannot run twice.
        if (auto done = std::exchange(m_firstPainted, {}))
            done();
    }

private:
    std::function<void()> m_firstPainted;
};

// The contact tab has no chat type of its own and would fall under all, so callers rule it out
// first.
ChatType chatTypeFor(HomeTabType tab)
{
    return tab == HomeTabType::ongoing ? ChatType::ongoing : ChatType::all;
}
} // namespace

HomePage::HomePage(PexoAppBlocs &blocs, HomeServices services, QWidget *parent)
    : QWidget(parent), m_blocs(blocs), m_services(services)
{
    setObjectName("homePage");
    m_blocs.attachTo(this);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *rail = new Rail([this] { buildLaterPagesSoon(); }, this);
    rail->setObjectName("homeRail");
    rail->setFixedWidth(kRailWidth);
    auto *col = new QVBoxLayout(rail);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    col->addSpacing(kCaptionSpace);
    m_avatar = new HomeAvatarView(rail);
    col->addWidget(m_avatar, 0, Qt::AlignHCenter);
    col->addSpacing(kAvatarGap);
    // The order must follow the values of HomeTabType, because tabItem uses the tab's value as an
    // index into m_tabs.
    const std::tuple<HomeTabType, QString, Glyph> tabs[] = {
        {HomeTabType::chat, QStringLiteral("聊天"), Glyph::chatBubble},
        {HomeTabType::contact, QStringLiteral("通信录"), Glyph::people},
        {HomeTabType::ongoing, QStringLiteral("进行中"), Glyph::clock},
    };
    for (const auto &[tab, label, glyph] : tabs) {
        auto *item = new HomeTabItem(tab, label, glyph, rail);
        connect(item, &HomeTabItem::tapped, this, &HomePage::tapTab);
        col->addSpacing(kTabMargin);
        col->addWidget(item);
        col->addSpacing(kTabMargin);
        m_tabs.push_back(item);
    }
    col->addStretch(1);
    m_sound = new HomeSoundSwitch(rail);
    col->addWidget(m_sound, 0, Qt::AlignHCenter);
    col->addSpacing(kSoundGap);
    m_settings = new HomeSettingsButton(rail);
    col->addWidget(m_settings, 0, Qt::AlignHCenter);
    col->addSpacing(kBottomSpace);
    rail->ringed = {m_avatar, m_sound};
    row->addWidget(rail);

    // Only the first screen's page is built with the page; the other tabs' pages follow the
    // first paint, one a turn (built, then polished), or at once when their tab is chosen.
    m_content = new QStackedWidget(this);
    buildPagesUpTo(int(HomeTabType::chat));
    row->addWidget(m_content, 1);
    // Whichever comes first, the rail's paint or this timer, starts the later pages;
    // buildLaterPagesSoon ignores the second.
    m_laterPagesFallback.start(kLaterPagesFallbackMs, [this, alive = utils::guard(this)] {
        if (alive)
            buildLaterPagesSoon();
    });

    connect(m_avatar, &HomeAvatarView::tapped, this, [this] { m_services.dialogs.showOwnProfileDialog(this); });
    connect(m_sound, &HomeSoundSwitch::pressed, this, &HomePage::pressSoundSwitch);
    connect(m_settings, &HomeSettingsButton::pressed, this, &HomePage::openSettingsMenu);

    const utils::LifetimeGuard alive = utils::guard(this);

    // Avatar and name initial follow the sign-in state.
    m_avatar->setAvatar(m_services.signIn.currentAvatar().isEmpty() ? QString() : m_services.signIn.fullUrl(m_services.signIn.currentAvatar()));
    m_avatar->setNameInitial(m_services.signIn.currentNameInitial());
    m_subs += m_services.signIn.avatar().listen([this, alive](const QString &a) {
        if (alive)
            m_avatar->setAvatar(a.isEmpty() ? QString() : m_services.signIn.fullUrl(a));
    });
    m_subs += m_services.signIn.nameInitial().listen([this, alive](const QString &n) {
        if (alive)
            m_avatar->setNameInitial(n);
    });
    m_subs += m_services.dialogs.hasUpdate().listen([this, alive](bool has) {
        if (!alive)
            return;
        m_hasUpdate = has;
        m_settings->setHasUpdate(has);
    });

    // 1. Sign-out fan-out when the status turns unauthenticated.
    m_subs += m_services.signIn.authStatus().distinct().listen([this, alive](int status) {
        if (alive && status == HomeServices::kUnauthenticated)
            signOutFanOut();
    });
    // 2. Mute switch seeded from the store.
    m_muteSubject.publish(m_services.sound.isMute());
    m_sound->setMuted(m_muteSubject.value());
    m_subs += m_muteSubject.stream().listen([this, alive](bool muted) {
        if (alive)
            m_sound->setMuted(muted);
    });
    // 3. Tip sound.
    m_services.tipSound.notificationInit(m_muteSubject.value());
    // The tip sound service keeps this callback, so it checks the guard itself and answers false
    // once the page is gone.
    m_services.tipSound.setIsConversationOpen([this, alive](const QString &id) { return alive && isConversationOpen(id); });
    // 4. The conversation list answers the mute question.
    m_blocs.conversationList();
    m_services.tipSound.setIsConversationMuted([this, alive](const QString &id) { return alive && isConversationMuted(id); });
    // 5./6. Contacts badge from the friend-request count.
    m_subs += m_services.friendRequests.friendRequestUnreadUpdated().listen([this, alive](int) {
        if (alive)
            updateContactsBadge();
    });
    // Sets the badge from the count already known, without waiting for the first update.
    updateContactsBadge();
    // 7./8. Chat and ongoing counts.
    m_subs += m_blocs.conversationList().stream().listen([this, alive](const ConversationListState &s) {
        if (alive)
            updateChatCounts(s);
    });
    // The number delivered is only a trigger: both badges are computed again from the list's rows,
    // which alone can separate chat from ongoing.
    m_subs += m_services.conversations.totalUnreadCount().listen([this, alive](int) {
        if (alive)
            updateChatCounts(m_blocs.conversationList().state());
    });
    // A refused pin, mute or announcement-bar change shows its reason.
    m_subs += m_blocs.conversationList().failures().listen([this, alive](const QString &text) {
        if (alive)
            utils::showFailureNotice(this, text);
    });
    // 9. Another conversation closes the settings panel.
    m_subs += m_services.conversations.currentConversationIdChanged().listen([this, alive](const std::optional<QString> &) {
        if (alive)
            m_blocs.personal().forceClose();
    });

    m_subs += m_blocs.homeTab().stream().listen([this, alive](const HomeTabState &s) {
        if (alive)
            applyTabState(s);
    });
    // Shows the state that already holds now; the subscription above is for changes.
    applyTabState(m_blocs.homeTab().state());
}

HomePage::~HomePage()
{
    // The tip sound is shut down before the subscriptions go, while the page's members still
    // exist.
    m_services.tipSound.notificationDispose();
    m_subs.clear();
}

HomeTabItem *HomePage::tabItem(HomeTabType tab) const
{
    return m_tabs.at(std::size_t(tab));
}

// Makes sure the stack holds pages 0 to index. Pages are appended in tab order, so a page's place
// in the stack equals its tab's value. With one page built and index 2, the contacts page is added
// first and then the ongoing one. Index must stay below kTabCount, as beyond the last case nothing
// is added and the loop would not end.
void HomePage::buildPagesUpTo(int index)
{
    while (m_content->count() <= index) {
        switch (HomeTabType(m_content->count())) {
        case HomeTabType::chat:
            m_content->addWidget(new ChatPage(ChatType::all, m_blocs, m_content));
            break;
        case HomeTabType::contact:
            m_content->addWidget(new ContactPage(m_blocs.contactServices(), m_blocs.contact(), m_blocs.homeTab(), m_content));
            break;
        case HomeTabType::ongoing:
            m_content->addWidget(new ChatPage(ChatType::ongoing, m_blocs, m_content));
            break;
        }
    }
}

// Reached from the first paint and from the fallback timer; only the first call has an effect.
void HomePage::buildLaterPagesSoon()
{
    if (std::exchange(m_laterPagesStarted, true))
        return;
    m_laterPagesFallback.stop();
    // The count is read when the callback runs, not now, so pages already built by a tab tap are
    // skipped.
    m_blocs.afterImLogin(this, [this] { buildLaterPageNextTurn(m_content->count(), false); });
}

// Does one piece of work per event loop turn so the window stays responsive. Starting at index 1
// it builds page 1, polishes it, builds page 2, polishes it, and stops at index 3. If a tap has
// built the page meanwhile, the build turn adds nothing and the polish still follows.
void HomePage::buildLaterPageNextTurn(int index, bool polish)
{
    if (index >= kTabCount)
        return;
    // Having this as the timer's context drops a pending turn when the page is destroyed.
    QTimer::singleShot(0, this, [this, index, polish] {
        if (!polish) {
            buildPagesUpTo(index);
            buildLaterPageNextTurn(index, true);
            return;
        }
        // A hidden page is polished when first shown: done now, its tab opens at once.
        m_content->widget(index)->ensurePolished();
        buildLaterPageNextTurn(index + 1, false);
    });
}

void HomePage::applyTabState(const HomeTabState &state)
{
    // The page must exist before setCurrentIndex, since a stack ignores an index it does not have.
    // This covers tab changes that come from elsewhere, such as a jump to a conversation.
    buildPagesUpTo(int(state.currentTab));
    for (auto *item : m_tabs)
        item->apply(item->tab() == state.currentTab, state.unreadFor(item->tab()));
    m_content->setCurrentIndex(int(state.currentTab));
}

void HomePage::tapTab(HomeTabType tab)
{
    // Tapping the current tab changes nothing, so it neither closes the panel nor clears an unread
    // count.
    if (tab == m_blocs.homeTab().state().currentTab)
        return;
    if (m_blocs.personal().isOpen())
        m_blocs.personal().forceClose();
    // Its page sees the tab's state (the contacts page loads the friends at its first visit).
    buildPagesUpTo(int(tab));
    m_blocs.homeTab().add(HomeTabSelectEvent{tab});
    // The contacts tab shows no conversation, so none is current there. On the other tabs the
    // remembered selection becomes current again; if the tab has none, the current conversation is
    // left as it is.
    if (tab == HomeTabType::contact) {
        m_services.conversations.setCurrentConversation(std::nullopt);
    } else if (auto sel = m_blocs.conversation().selectionFor(chatTypeFor(tab))) {
        m_services.conversations.setCurrentConversation(sel->conversationId());
        // The conversation comes into view with the tab, so its messages count as read. The check
        // avoids a needless call when nothing is unread.
        if (sel->conversation->unreadCount > 0)
            m_services.conversations.clearConversationUnreadCount(sel->conversationId());
    }
    // Resets the contacts section when moving to another tab, so it does not stay selected behind
    // the chat pages.
    if (tab != HomeTabType::contact)
        m_blocs.contact().add(ContactSectionEvent{ContactSection::none});
}

bool HomePage::isConversationOpen(const QString &conversationId)
{
    const HomeTabType tab = m_blocs.homeTab().state().currentTab;
    // A chat may still be selected behind the contacts tab, but the user cannot see it, so it does
    // not count as open.
    if (tab == HomeTabType::contact)
        return false;
    const auto sel = m_blocs.conversation().selectionFor(chatTypeFor(tab));
    return sel && sel->conversationId() == conversationId;
}

bool HomePage::isConversationMuted(const QString &conversationId)
{
    const auto row = m_blocs.conversationList().state().find(conversationId);
    // A conversation that is not in the loaded list counts as not muted.
    return row && row->conversation->mute;
}

void HomePage::updateContactsBadge()
{
    m_blocs.homeTab().add(HomeTabUpdateUnreadEvent{HomeTabType::contact, m_services.friendRequests.friendRequestUnreadCount()});
}

void HomePage::updateChatCounts(const ConversationListState &state)
{
    // Both badges come from one pass over the same state, so they describe the same moment.
    const HomeUnreadCounts c = computeHomeUnreadCounts(state);
    m_blocs.homeTab().add(HomeTabUpdateUnreadEvent{HomeTabType::chat, c.chat});
    m_blocs.homeTab().add(HomeTabUpdateUnreadEvent{HomeTabType::ongoing, c.ongoing});
}

// Clears what belongs to the account that signed out, so the next one does not start with its
// messages, lists or selections, and returns to the chat tab.
void HomePage::signOutFanOut()
{
    m_services.tipSound.clearConversationPredicates();
    TextMessageContent::clearAll();
    IntentMessageContent::clearAll();
    QuoteMessageContent::clearAll();
    m_blocs.contact().add(ContactSelectEvent{});
    m_blocs.conversationList().add(ConversationsListClear{});
    m_blocs.history().add(HistoryClear{});
    m_blocs.conversation().add(ConversationClear{});
    m_blocs.homeTab().add(HomeTabSelectEvent{HomeTabType::chat});
}

void HomePage::pressSoundSwitch()
{
    utils::fireAndForget("HomePage", [this]() { return toggleMute(); });
}

// The switch moves only after the new value has been stored. If storing fails, the subject, the
// switch and the tip sound all keep the old value, and the failure is logged.
QCoro::Task<> HomePage::toggleMute()
{
    const bool muted = !m_muteSubject.value();
    const utils::LifetimeGuard alive = utils::guard(this);
    HomeSoundPreference &sound = m_services.sound;
    try {
        co_await sound.setMute(muted);
    } catch (const std::exception &e) {
        qWarning().noquote() << "[HomePage] setMute failed:" << e.what();
        co_return;
    }
    // The value is stored by now even if the page is gone; only the updates of the page are
    // skipped.
    if (!alive)
        co_return;
    m_muteSubject.publish(muted);
    muted ? m_services.tipSound.notificationMute() : m_services.tipSound.notificationUnmute();
}

void HomePage::openSettingsMenu()
{
    // Fixed when the menu opens, so the mark on the entry and what the entry does agree even if an
    // update is reported meanwhile.
    const bool hadUpdate = m_hasUpdate;
    const utils::LifetimeGuard alive = utils::guard(this);
    // Takes a function that makes the dialog rather than a finished dialog, so nothing is created
    // when the page is gone. The dialog deletes itself on closing, and open returns at once
    // instead of blocking.
    auto open = [alive](auto make) {
        if (!alive)
            return;
        auto *dlg = make();
        dlg->setAttribute(Qt::WA_DeleteOnClose);
        dlg->open();
    };
    std::vector<PopupMenuOverlayItem> items;
    items.push_back({QStringLiteral("检查更新"), std::nullopt, hadUpdate, [this, alive, hadUpdate] {
                         if (alive)
                             utils::fireAndForget("HomePage", [this, alive, hadUpdate]() -> QCoro::Task<> {
                                 // The guard is checked again because the coroutine is a step of
                                 // its own, and checkForUpdate is a member of the page.
                                 if (alive)
                                     co_await checkForUpdate(hadUpdate);
                             });
                     }});
    items.push_back({QStringLiteral("版本信息"), std::nullopt, std::nullopt, [this, alive] {
                         if (alive)
                             m_services.dialogs.showVersionInfoDialog(this);
                     }});
    items.push_back({QStringLiteral("修改密码"), std::nullopt, std::nullopt, [this, alive, open] {
                         open([this, alive]() -> BaseDialog * {
                             HomeAccountActions *svc = &m_services.account;
                             ChangePasswordDialog::Actions actions;
                             actions.phone = svc->currentPhone();
                             // The requests capture the account service and not the page, so a
                             // request still running does not reach back into the page.
                             actions.sendSmsCode = [svc](QString phone) { return svc->sendSmsCode(phone, false); };
                             actions.resetPassword = [svc](QString phone, QString code, QString pw) {
                                 return svc->resetPassword(phone, code, pw);
                             };
                             return new ChangePasswordDialog(std::move(actions), this);
                         });
                     }});
    items.push_back({QStringLiteral("退出登录"), QColor::fromRgba(home_style::kLogout), std::nullopt, [this, alive, open] {
                         open([this, alive]() -> BaseDialog * {
                             HomeAccountActions *svc = &m_services.account;
                             return new LogoutDialog([svc]() { return svc->logout(); }, this);
                         });
                     }});
    PopupMenuOverlay::show(m_settings, std::move(items));
}

// With an update already known, its dialog is shown at once and no new check is made. Otherwise
// the check runs first and its result decides what is shown.
QCoro::Task<> HomePage::checkForUpdate(bool hadUpdate)
{
    if (hadUpdate) {
        m_services.dialogs.showStoredUpdateDialog(this);
        co_return;
    }
    const utils::LifetimeGuard alive = utils::guard(this);
    // Taken before the wait, so the call does not go through the page's members while suspended.
    HomeDialogs &dialogs = m_services.dialogs;
    bool found = false;
    try {
        found = co_await dialogs.checkUpdateOnStartup();
    } catch (...) {
        found = false;
    }
    if (!alive)
        co_return;
    // The dialog is tried only when the check found something. The notice appears when nothing was
    // found, or when the dialog call reports that it showed nothing.
    if (!found || !m_services.dialogs.showStoredUpdateDialog(this))
        utils::showSuccessNotice(this, QStringLiteral("当前已是最新版本"));
}

#include "moc_home_page.cpp"
