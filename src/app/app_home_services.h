#pragma once

// The home page's services: AuthService, StorageService, UpdateService,
// NotificationService and NimService.

#include "presentation/home/home_services.h"

class AppHomeServices final : public HomeServices {
public:
    utils::Stream<int> authStatus() override;
    utils::Stream<QString> avatar() override;
    utils::Stream<QString> nameInitial() override;
    QString currentAvatar() override;
    QString currentNameInitial() override;
    QString currentPhone() override;
    QString fullUrl(const QString &path) override;

    QCoro::Task<> sendSmsCode(QString phone, bool check) override;
    QCoro::Task<> resetPassword(QString phone, QString code, QString password) override;
    QCoro::Task<> logout() override;

    bool isMute() override;
    QCoro::Task<> setMute(bool muted) override;

    utils::Stream<bool> hasUpdate() override;
    QCoro::Task<bool> checkUpdateOnStartup() override;
    bool showStoredUpdateDialog(QWidget *parent) override;
    void showVersionInfoDialog(QWidget *parent) override;
    void showOwnProfileDialog(QWidget *parent) override;

    void notificationInit(bool muted) override;
    void setIsConversationOpen(std::function<bool(const QString &)> predicate) override;
    void setIsConversationMuted(std::function<bool(const QString &)> predicate) override;
    void clearConversationPredicates() override;
    void notificationMute() override;
    void notificationUnmute() override;
    void notificationDispose() override;

    utils::Stream<int> totalUnreadCount() override;
    utils::Stream<std::optional<QString>> currentConversationIdChanged() override;
    void setCurrentConversation(std::optional<QString> conversationId) override;
    void clearConversationUnreadCount(const QString &conversationId) override;

    utils::Stream<int> friendRequestUnreadUpdated() override;
    int friendRequestUnreadCount() override;
};
