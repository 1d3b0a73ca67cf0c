#pragma once

// The signed-in user's working window: the dark rail and the page of the
// selected tab. It also answers the tip sound's two questions and empties the
// application-wide state holders at sign-out.

#include "presentation/home/home_services.h"
#include "presentation/home/home_tab_bloc.h"
#include "presentation/home/home_unread.h"
#include "utils/clock.h"
#include "utils/stream.h"

#include <QWidget>

class PexoAppBlocs;
class HomeAvatarView;
class HomeTabItem;
class HomeSoundSwitch;
class HomeSettingsButton;
class QStackedWidget;

class HomePage : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRailWidth = 64;

    HomePage(PexoAppBlocs &blocs, HomeServices services, QWidget *parent = nullptr);
    ~HomePage() override;

    void tapTab(HomeTabType tab);
    void pressSoundSwitch();
    void openSettingsMenu();

    HomeTabItem *tabItem(HomeTabType tab) const;
    HomeSoundSwitch *soundSwitch() const { return m_sound; }
    HomeSettingsButton *settingsButton() const { return m_settings; }
    HomeAvatarView *avatarView() const { return m_avatar; }
    QStackedWidget *content() const { return m_content; }

    // The tip sound's predicates.
    bool isConversationOpen(const QString &conversationId);
    bool isConversationMuted(const QString &conversationId);

private:
    void signOutFanOut();
    void updateContactsBadge();
    void updateChatCounts(const ConversationListState &state);
    void applyTabState(const HomeTabState &state);
    void buildPagesUpTo(int index);
    void buildLaterPagesSoon();
    void buildLaterPageNextTurn(int index, bool polish);
    QCoro::Task<> toggleMute();
    QCoro::Task<> checkForUpdate(bool hadUpdate);

    PexoAppBlocs &m_blocs;
    HomeServices m_services;
    utils::ReplaySubject<bool> m_muteSubject;
    bool m_hasUpdate = false;
    utils::SubscriptionBag m_subs;

    HomeAvatarView *m_avatar;
    std::vector<HomeTabItem *> m_tabs;
    HomeSoundSwitch *m_sound;
    HomeSettingsButton *m_settings;
    QStackedWidget *m_content;
    bool m_laterPagesStarted = false;
    utils::Timer m_laterPagesFallback;
};
