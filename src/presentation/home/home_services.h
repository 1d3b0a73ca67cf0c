#pragma once

// What the home page needs of the services below it: the sign-in streams, the
// preference store, the update service, the notification service, the IM wrapper
// and the business data cache. One implementation forwards to the real services;
// tests pass a recording one.

#include "utils/result.h"
#include "utils/stream.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class QWidget;

class HomeServices {
public:
    // Sign-in status numbered as AuthStatus: unknown 0, loading 1, authenticated 2, unauthenticated 3.
    static constexpr int kUnauthenticated = 3;

    virtual ~HomeServices() = default;

    // Sign-in state
    virtual utils::Stream<int> authStatus() = 0;
    virtual utils::Stream<QString> avatar() = 0;
    virtual utils::Stream<QString> nameInitial() = 0;
    virtual QString currentAvatar() = 0;
    virtual QString currentNameInitial() = 0;
    virtual QString currentPhone() = 0;
    virtual QString fullUrl(const QString &path) = 0;

    // Account actions behind the menu's dialogs; each throws on failure.
    virtual QCoro::Task<> sendSmsCode(QString phone, bool check) = 0;
    virtual QCoro::Task<> resetPassword(QString phone, QString code, QString password) = 0;
    virtual QCoro::Task<> logout() = 0;

    // Preferences
    virtual bool isMute() = 0;
    virtual QCoro::Task<> setMute(bool muted) = 0;

    // Updates
    virtual utils::Stream<bool> hasUpdate() = 0;
    // Asks the backend; true when a newer version was found (the service keeps it).
    virtual QCoro::Task<bool> checkUpdateOnStartup() = 0;
    // Opens the update dialog for the version the service keeps; false when it keeps none.
    virtual bool showStoredUpdateDialog(QWidget *parent) = 0;
    virtual void showVersionInfoDialog(QWidget *parent) = 0;
    virtual void showOwnProfileDialog(QWidget *parent) = 0;

    // Tip sound
    virtual void notificationInit(bool muted) = 0;
    virtual void setIsConversationOpen(std::function<bool(const QString &)> predicate) = 0;
    virtual void setIsConversationMuted(std::function<bool(const QString &)> predicate) = 0;
    virtual void clearConversationPredicates() = 0;
    virtual void notificationMute() = 0;
    virtual void notificationUnmute() = 0;
    virtual void notificationDispose() = 0;

    // IM
    virtual utils::Stream<int> totalUnreadCount() = 0;
    virtual utils::Stream<std::optional<QString>> currentConversationIdChanged() = 0;
    virtual void setCurrentConversation(std::optional<QString> conversationId) = 0;
    virtual void clearConversationUnreadCount(const QString &conversationId) = 0;

    // Business data cache
    virtual utils::Stream<int> friendRequestUnreadUpdated() = 0;
    virtual int friendRequestUnreadCount() = 0;
};

// Stands in for the services until they are wired: nothing signed in, no update,
// mute kept in memory.
class StandaloneHomeServices : public HomeServices {
public:
    utils::Stream<int> authStatus() override { return m_status.stream(); }
    utils::Stream<QString> avatar() override { return m_avatar.stream(); }
    utils::Stream<QString> nameInitial() override { return m_initial.stream(); }
    QString currentAvatar() override { return {}; }
    QString currentNameInitial() override { return QStringLiteral("璞"); }
    QString currentPhone() override { return {}; }
    QString fullUrl(const QString &path) override { return path; }
    QCoro::Task<> sendSmsCode(QString, bool) override { co_return; }
    QCoro::Task<> resetPassword(QString, QString, QString) override { co_return; }
    QCoro::Task<> logout() override
    {
        m_status.publish(kUnauthenticated);
        co_return;
    }
    bool isMute() override { return m_muted; }
    QCoro::Task<> setMute(bool muted) override
    {
        m_muted = muted;
        co_return;
    }
    utils::Stream<bool> hasUpdate() override { return m_hasUpdate.stream(); }
    QCoro::Task<bool> checkUpdateOnStartup() override { co_return false; }
    bool showStoredUpdateDialog(QWidget *) override { return false; }
    void showVersionInfoDialog(QWidget *) override {}
    void showOwnProfileDialog(QWidget *) override {}
    void notificationInit(bool) override {}
    void setIsConversationOpen(std::function<bool(const QString &)>) override {}
    void setIsConversationMuted(std::function<bool(const QString &)>) override {}
    void clearConversationPredicates() override {}
    void notificationMute() override {}
    void notificationUnmute() override {}
    void notificationDispose() override {}
    utils::Stream<int> totalUnreadCount() override { return m_total.stream(); }
    utils::Stream<std::optional<QString>> currentConversationIdChanged() override { return m_current.stream(); }
    void setCurrentConversation(std::optional<QString> id) override { m_current.publish(id); }
    void clearConversationUnreadCount(const QString &) override {}
    utils::Stream<int> friendRequestUnreadUpdated() override { return m_friend.stream(); }
    int friendRequestUnreadCount() override { return 0; }

private:
    utils::ReplaySubject<int> m_status{2};
    utils::ReplaySubject<QString> m_avatar;
    utils::ReplaySubject<QString> m_initial;
    utils::ReplaySubject<bool> m_hasUpdate{false};
    utils::PublishSubject<int> m_total;
    utils::ReplaySubject<std::optional<QString>> m_current{std::optional<QString>()};
    utils::PublishSubject<int> m_friend;
    bool m_muted = false;
};
