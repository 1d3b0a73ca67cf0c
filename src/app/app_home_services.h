/*
 * Declares the adapters through which the home page reaches the rest of the client. Each class
 * implements one abstract interface from home_services.h and has no data members, so whatever
 * state a call reads or changes is kept elsewhere. homeServices() in the composition root holds
 * one static instance of each and hands them out together as a HomeServices.
 */
#pragma once

// The home page's services over the real ones: AuthService, StorageService,
// UpdateService, NotificationService, NimService and the business data cache.

#include "presentation/home/home_services.h"

class AppSignInState final : public HomeSignInState {
public:
    utils::Stream<int> authStatus() override;
    utils::Stream<QString> avatar() override;
    utils::Stream<QString> nameInitial() override;
    QString currentAvatar() override;
    QString currentNameInitial() override;
    QString fullUrl(const QString &path) override;
};

class AppAccountActions final : public HomeAccountActions {
public:
    QString currentPhone() override;
    // Strings are taken by value because a coroutine may suspend before it has used them. By-value
    // parameters are copied into its frame, while a reference could outlive the caller's string.
    QCoro::Task<> sendSmsCode(QString phone, bool check) override;
    QCoro::Task<> resetPassword(QString phone, QString code, QString password) override;
    QCoro::Task<> logout() override;
};

class AppSoundPreference final : public HomeSoundPreference {
public:
    bool isMute() override;
    QCoro::Task<> setMute(bool muted) override;
};

class AppHomeDialogs final : public HomeDialogs {
public:
    utils::Stream<bool> hasUpdate() override;
    QCoro::Task<bool> checkUpdateOnStartup() override;
    bool showStoredUpdateDialog(QWidget *parent) override;
    void showVersionInfoDialog(QWidget *parent) override;
    void showOwnProfileDialog(QWidget *parent) override;
};

class AppTipSound final : public HomeTipSound {
public:
    void notificationInit(bool muted) override;
    void setIsConversationOpen(std::function<bool(const QString &)> predicate) override;
    void setIsConversationMuted(std::function<bool(const QString &)> predicate) override;
    void clearConversationPredicates() override;
    void notificationMute() override;
    void notificationUnmute() override;
    void notificationDispose() override;
};

class AppConversations final : public HomeConversations {
public:
    utils::Stream<int> totalUnreadCount() override;
    // The optional lets an event carry the absence of an id, which an int or plain string stream
    // would need a reserved value for.
    utils::Stream<std::optional<QString>> currentConversationIdChanged() override;
    void setCurrentConversation(std::optional<QString> conversationId) override;
    void clearConversationUnreadCount(const QString &conversationId) override;
};

class AppFriendRequests final : public HomeFriendRequests {
public:
    utils::Stream<int> friendRequestUnreadUpdated() override;
    int friendRequestUnreadCount() override;
};
