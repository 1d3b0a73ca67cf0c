#pragma once

// The account's session with the service: the login with a token from the provider, the login
// and connect status the client sees, the kick, and the reconnect with back-off after a lost
// link. The sync and the unread clears are told when a session starts, is linked again and ends.

#include "im_link.h"
#include "im_login_service.h"

#include <QObject>
#include <QString>

#include <memory>

namespace im::detail {

class AccountData;
class Sync;
class UnreadClears;

class Session : public QObject {
    Q_OBJECT
public:
    Session(const Settings &settings, Link &link, AccountData &account, Sync &sync, UnreadClears &clears,
            LoginService &loginService, std::shared_ptr<bool> alive);

    // Logs in and waits for the first connection.
    QCoro::Task<Result<>> login(QString accountId, QString token, LoginOption option);
    QCoro::Task<Result<>> logout();
    // The network is back: a link waiting out its back-off tries now, and the back-off starts over.
    void reconnectNow();
    // Waits until the link is up and signed in, at most until the scheduler's untilMs; false
    // when it is not by then or the session ended.
    QCoro::Task<bool> waitForLink(qint64 untilMs);

    // Signed in with the account's store open (the status itself is the login service's).
    bool loggedIn() const;
    // Raised at every login, logout and kick: work begun in an earlier session stops.
    quint64 id() const { return m_id; }

private:
    QCoro::Task<Result<>> connectOnce(quint64 id);
    // One question to the token provider; its answer comes in later.
    struct TokenAsk {
        QString token;
        bool done = false;
        ReplyWaiter answered;
    };
    std::shared_ptr<TokenAsk> askToken();
    // The ask's token, or empty when it did not answer within ms (0: no limit).
    QCoro::Task<QString> tokenOf(std::shared_ptr<TokenAsk> ask, int ms);
    void onLinkEvent(const QString &event, const QJsonObject &data);
    void onLinkLost();
    void scheduleReconnect(quint64 id);
    QCoro::Task<void> reconnect(quint64 id);
    // Disconnected and logged out, the account's copy and store closed.
    void endSession();
    // Told to the login service, which reports a change.
    void setConnectStatus(ConnectStatus s);
    void setLoginStatus(LoginStatus s);

    const Settings &m_settings;
    Link &m_link;
    AccountData &m_account;
    Sync &m_sync;
    UnreadClears &m_clears;
    LoginService &m_login;
    std::shared_ptr<bool> m_alive;

    quint64 m_id = 0;
    QString m_staticToken;
    LoginOption m_option;
    // The login service's, read here.
    const LoginStatus &m_loginStatus;
    const ConnectStatus &m_connectStatus;
    QString m_lastToken; // the last token that signed in: used when the provider does not answer in time
    int m_reconnectAttempt = 0;
    std::unique_ptr<QObject> m_backoff; // the wait before the next attempt: gone, it starts none
};

} // namespace im::detail
