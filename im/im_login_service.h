#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QObject>

#include <functional>

namespace im {

namespace detail {
class Core;
class Session;
class Sync;
} // namespace detail

// Asked for a fresh token at every login attempt and every reconnect; "" fails the login.
using TokenProvider = std::function<QCoro::Task<QString>(QString accountId)>;
using LoginExtensionProvider = std::function<QCoro::Task<QString>(QString accountId)>;

struct LoginOption {
    int retryCount = 3;
    int timeout = 60000;           // ms
    bool forceMode = false;
    AuthType authType = AuthType::Default;
    TokenProvider tokenProvider;   // required for AuthType::DynamicToken
    LoginExtensionProvider loginExtensionProvider;
};

class LoginService : public QObject {
    Q_OBJECT
public:
    explicit LoginService(detail::Core &core, QObject *parent = nullptr);

    // Logs in and waits for the first connection. A dynamic token is taken from the option's
    // provider (the `token` argument is ignored then).
    QCoro::Task<Result<>> login(QString accountId, QString token, LoginOption option);
    QCoro::Task<Result<>> logout();
    QCoro::Task<Result<LoginStatus>> getLoginStatus();

    LoginStatus loginStatus() const;
    ConnectStatus connectStatus() const;
    QString loginUser() const;           // "" when logged out
    QList<LoginClient> loginClients() const;

signals:
    void loginStatusChanged(im::LoginStatus status);
    void loginFailed(const im::Error &error);
    void kickedOffline(const im::KickedOfflineDetail &detail);
    void loginClientChanged(im::LoginClientChange change, const QList<im::LoginClient> &clients);
    void connectStatusChanged(im::ConnectStatus status);
    void disconnected(const im::Error &error);
    void connectFailed(const im::Error &error);
    void dataSync(const im::DataSyncDetail &detail);

private:
    // The session and the sync tell what they learn; this service reports it.
    friend class detail::Session;
    friend class detail::Sync;
    // Reported when it changed.
    void setLoginStatus(LoginStatus status);
    void setConnectStatus(ConnectStatus status);
    void failedToLogIn(const Error &error);
    void wasKicked(const KickedOfflineDetail &detail);
    void lostLink(const Error &error);
    void failedToReconnect(const Error &error);
    // The main data of a sync: asked for, then answered (with an error when it failed).
    void mainDataSync(DataSyncState state, std::optional<Error> error = std::nullopt);

    detail::Core &m_core;
    LoginStatus m_loginStatus = LoginStatus::LoggedOut;
    ConnectStatus m_connectStatus = ConnectStatus::Disconnected;
};

} // namespace im
