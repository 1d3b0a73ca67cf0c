/*
 * Signs one IM client in to a local server and collects what that server pushes to it. The order
 * in login matters: initialize, connect the signals, sign in, then wait until the server itself
 * counts the connection. Pushed items are appended to the public lists, while history asks the
 * server anew on each call.
 */
#include "im_test_session.h"

#include "im/im_service.h"
#include "test_support.h"

#include <algorithm>

namespace test_support {

ImTestSession::ImTestSession() = default;
ImTestSession::~ImTestSession() = default;

bool ImTestSession::login(devserver::DevServer &server, const QString &accid)
{
    im::InitOptions o;
    o.appKey = QStringLiteral("test-app-key");
    o.sdkRootDir = m_dir.path();
    o.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(server.port()));
    if (!runTask(m_client.initialize(o)))
        return false;
    auto &n = m_client.notificationService();
    QObject::connect(&n, &im::NotificationService::customNotificationsReceived, &n,
                     [this](const QList<im::CustomNotification> &l) { customs += l; });
    auto &m = m_client.messageService();
    QObject::connect(&m, &im::MessageService::messagesReceived, &m,
                     [this](const QList<im::Message> &l) { received += l; });
    auto &u = m_client.userService();
    QObject::connect(&u, &im::UserService::userProfileChanged, &u,
                     [this](const QList<im::User> &l) { profiles += l; });
    im::LoginOption login;
    login.authType = im::AuthType::DynamicToken;
    login.forceMode = true;
    devserver::ImService *service = &server.im();
    // Captures the service pointer, so the server has to outlive any use of this provider.
    login.tokenProvider = [service](QString id) -> QCoro::Task<QString> { co_return service->mintToken(id); };
    const auto r = runTask(m_client.loginService().login(accid, {}, login));
    if (!r || !r->isSuccess())
        return false;
    QElapsedTimer timer;
    timer.start();
    // Success on the client side is not taken as proof that the server has registered the
    // connection. The server shares this process, so events are pumped for it, for about a second
    // at most.
    while (server.im().onlineConnectionCount(accid) == 0 && timer.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    settle(10);
    return server.im().onlineConnectionCount(accid) > 0;
}

std::optional<QList<im::Message>> ImTestSession::history(const QString &conversationId, int limit)
{
    im::MessageListOption option;
    option.conversationId = conversationId;
    option.limit = limit;
    const auto r = runTask(m_client.messageService().getMessageList(option));
    if (!r || !r->isSuccess() || !r->data)
        return std::nullopt;
    QList<im::Message> list = *r->data;
    // Messages with equal createTime keep the order of the reply.
    std::stable_sort(list.begin(), list.end(), [](const im::Message &a, const im::Message &b) {
        return a.createTime < b.createTime;
    });
    return list;
}

} // namespace test_support
