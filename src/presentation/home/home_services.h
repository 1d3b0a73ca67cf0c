#pragma once

// What the home page needs of the services below it, one small interface per feature:
// the sign-in state it shows, the account actions behind the settings menu, the sound
// preference, updates and the dialogs opened from the rail, the tip sound, the IM
// conversations and the friend-request badge. The composition root in app/ implements
// them over the real services; tests pass recording ones.

#include "utils/result.h"
#include "utils/stream.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

// The signed-in user as the rail shows it.
class HomeSignInState {
public:
    // Sign-in status numbered as AuthStatus: unknown 0, loading 1, authenticated 2, unauthenticated 3.
    static constexpr int kUnauthenticated = 3;

    virtual ~HomeSignInState() = default;
    virtual utils::Stream<int> authStatus() = 0;
    virtual utils::Stream<QString> avatar() = 0;
    virtual utils::Stream<QString> nameInitial() = 0;
    virtual QString currentAvatar() = 0;
    virtual QString currentNameInitial() = 0;
    virtual QString fullUrl(const QString &path) = 0;
};

// Account actions behind the settings menu's dialogs; each throws on failure.
class HomeAccountActions {
public:
    virtual ~HomeAccountActions() = default;
    virtual QString currentPhone() = 0;
    virtual QCoro::Task<> sendSmsCode(QString phone, bool check) = 0;
    virtual QCoro::Task<> resetPassword(QString phone, QString code, QString password) = 0;
    virtual QCoro::Task<> logout() = 0;
};

class HomeSoundPreference {
public:
    virtual ~HomeSoundPreference() = default;
    virtual bool isMute() = 0;
    virtual QCoro::Task<> setMute(bool muted) = 0;
};

// Updates and the dialogs the rail opens.
class HomeDialogs {
public:
    virtual ~HomeDialogs() = default;
    virtual utils::Stream<bool> hasUpdate() = 0;
    // Asks the backend; true when a newer version was found (the service keeps it).
    virtual QCoro::Task<bool> checkUpdateOnStartup() = 0;
    // Opens the update dialog for the version the service keeps; false when it keeps none.
    virtual bool showStoredUpdateDialog(QWidget *parent) = 0;
    virtual void showVersionInfoDialog(QWidget *parent) = 0;
    virtual void showOwnProfileDialog(QWidget *parent) = 0;
};

class HomeTipSound {
public:
    virtual ~HomeTipSound() = default;
    virtual void notificationInit(bool muted) = 0;
    virtual void setIsConversationOpen(std::function<bool(const QString &)> predicate) = 0;
    virtual void setIsConversationMuted(std::function<bool(const QString &)> predicate) = 0;
    virtual void clearConversationPredicates() = 0;
    virtual void notificationMute() = 0;
    virtual void notificationUnmute() = 0;
    virtual void notificationDispose() = 0;
};

class HomeConversations {
public:
    virtual ~HomeConversations() = default;
    virtual utils::Stream<int> totalUnreadCount() = 0;
    virtual utils::Stream<std::optional<QString>> currentConversationIdChanged() = 0;
    virtual void setCurrentConversation(std::optional<QString> conversationId) = 0;
    virtual void clearConversationUnreadCount(const QString &conversationId) = 0;
};

class HomeFriendRequests {
public:
    virtual ~HomeFriendRequests() = default;
    virtual utils::Stream<int> friendRequestUnreadUpdated() = 0;
    virtual int friendRequestUnreadCount() = 0;
};

// The home page's services, handed over together; each part is used where its feature is.
struct HomeServices {
    static constexpr int kUnauthenticated = HomeSignInState::kUnauthenticated;

    HomeSignInState &signIn;
    HomeAccountActions &account;
    HomeSoundPreference &sound;
    HomeDialogs &dialogs;
    HomeTipSound &tipSound;
    HomeConversations &conversations;
    HomeFriendRequests &friendRequests;

    // From one object that provides every part (a test's recording fake).
    template <class All>
    static HomeServices of(All &all)
    {
        return HomeServices{all, all, all, all, all, all, all};
    }
};
