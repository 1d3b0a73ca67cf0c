/*
 * Signs an account in over the link, keeps it signed in through losses of the connection, and
 * tears everything down at logout or kick. First login and reconnect share connectOnce, which
 * opens the link, sends the token and marks the link connected; a lost link leads through a timed
 * wait back to it. Code here can be suspended while the session changes, so after a wait it checks
 * that the object still lives and that m_id is still the number it started with, and otherwise
 * leaves the state alone. The statuses are stored in the login service and read here by reference.
 */
#include "im_session.h"

#include "im_account_data.h"
#include "im_sync.h"
#include "im_unread_clears.h"
#include "protocol/im_protocol_names.h"

#include <QCoro/QCoroSignal>
#include <QLoggingCategory>

#include <algorithm>
#include <limits>

namespace im::detail {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

Q_DECLARE_LOGGING_CATEGORY(lcIm)

Session::Session(const Settings &settings, Link &link, AccountData &account, Sync &sync, UnreadClears &clears,
                 LoginService &loginService, std::shared_ptr<bool> alive)
    : m_settings(settings), m_link(link), m_account(account), m_sync(sync), m_clears(clears), m_login(loginService),
      m_alive(std::move(alive)), m_loginStatus(loginService.m_loginStatus),
      m_connectStatus(loginService.m_connectStatus)
{
    // The status references bound in the initialiser list point into the login service, so it has
    // to outlive this object.
    connect(&m_link, &Link::eventArrived, this, [this](const QString &event, const QJsonObject &data) {
        onLinkEvent(event, data);
    });
    connect(&m_link, &Link::lost, this, &Session::onLinkLost);
}

// Both halves matter: while logging in the account is open but the status is not yet LoggedIn, and
// in endSession the account closes before the status changes.
bool Session::loggedIn() const { return m_loginStatus == LoginStatus::LoggedIn && m_account.isOpen(); }

void Session::setConnectStatus(ConnectStatus s) { m_login.setConnectStatus(s); }

void Session::setLoginStatus(LoginStatus s) { m_login.setLoginStatus(s); }

// Repeating a login for the signed-in account succeeds at once and ignores the new token and
// option. A different account is refused until logout.
QCoro::Task<Result<>> Session::login(QString accountId, QString token, LoginOption option)
{
    if (!m_settings.initialized)
        co_return Result<>::fail(code::kNotInitialized, QString::fromUtf8("not initialized"));
    if (accountId.isEmpty())
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("account id is empty"));
    if (m_loginStatus == LoginStatus::LoggedIn) {
        if (m_account.id() == accountId)
            co_return Result<>::ok();
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("another account is logged in"));
    }
    if (m_loginStatus == LoginStatus::LoggingIn)
        co_return Result<>::fail(code::kLoginInProgress, QString::fromUtf8("login in progress"));
    const quint64 id = ++m_id;
    m_staticToken = token;
    m_lastToken.clear();
    m_option = option;
    m_reconnectAttempt = 0;
    // Opened before connecting, because connectOnce takes the account id from here for the token
    // provider and the login request.
    m_account.open(accountId, m_settings.dataDir, m_settings.scheduler);
    m_sync.begin();
    m_clears.begin();
    setLoginStatus(LoginStatus::LoggingIn);
    // A copy in the coroutine's own frame: after the wait the session may be destroyed, and then
    // m_alive could not be read.
    auto keepAlive = m_alive;
    Result<> r = co_await connectOnce(id);
    if (!*keepAlive)
        co_return r;
    // Whoever raised m_id has taken over the link and the account, so this path must not close
    // them.
    if (id != m_id)
        co_return Result<>::fail(code::kDisconnected, QString::fromUtf8("login cancelled"));
    if (!r) {
        m_link.close();
        setConnectStatus(ConnectStatus::Disconnected);
        m_account.close();
        setLoginStatus(LoginStatus::LoggedOut);
        m_login.failedToLogIn(Error{r.code, r.errorDetails});
        co_return r;
    }
    setLoginStatus(LoginStatus::LoggedIn);
    // Before the sync's requests, as after a reconnect.
    m_clears.linked();
    m_sync.afterLogin();
    co_return Result<>::ok();
}

// Starts the provider without waiting for it and returns a handle to the answer. The running call
// holds only a weak reference, so once the caller drops the handle a late answer is discarded. An
// exception counts as an empty token.
std::shared_ptr<Session::TokenAsk> Session::askToken()
{
    auto ask = std::make_shared<TokenAsk>();
    std::weak_ptr<TokenAsk> weak = ask;
    // No captures: everything is passed as a parameter and so is copied into the coroutine's
    // frame. Captures would die with the temporary lambda at the first suspension.
    [](TokenProvider provider, QString accountId, std::weak_ptr<TokenAsk> weak) -> QCoro::Task<void> {
        QString token;
        try {
            token = co_await provider(accountId);
        } catch (...) {
            token.clear();
        }
        if (auto a = weak.lock()) {
            // Token and flag are set before finish(), which wakes tokenOf to read them.
            a->token = token;
            a->done = true;
            a->answered.finish(Reply{});
        }
    }(m_option.tokenProvider, m_account.id(), weak);
    return ask;
}

QCoro::Task<QString> Session::tokenOf(std::shared_ptr<TokenAsk> ask, int ms)
{
    // An answer that is already in has sent its signal, so waiting for it now would never end
    // without a time limit.
    if (!ask->done) {
        auto waiter = std::make_shared<ReplyWaiter>();
        connect(&ask->answered, &ReplyWaiter::done, waiter.get(), [w = waiter.get()] { w->finish(Reply{}); });
        std::weak_ptr<ReplyWaiter> weak = waiter;
        if (ms > 0) {
            m_settings.scheduler->singleShot(ms, waiter.get(), [weak] {
                if (auto w = weak.lock())
                    w->finish(Reply{});
            });
        }
        co_await qCoro(waiter.get(), &ReplyWaiter::done);
    }
    if (!ask->done)
        qCInfo(lcIm) << "[im] the token provider did not answer in" << ms << "ms";
    co_return ask->done ? ask->token : QString();
}

// One attempt to open the link and sign in, with no retry timer of its own. Example: T1 signed in
// last and the provider is silent when the link opens, so T1 is sent; if it is refused and the
// provider then gives T2 in time, T2 is sent and becomes m_lastToken.
QCoro::Task<Result<>> Session::connectOnce(quint64 id)
{
    setConnectStatus(ConnectStatus::Connecting);
    QString token = m_staticToken;
    auto keepAlive = m_alive;
    const auto cancelled = [] { return Result<>::fail(code::kDisconnected, QString::fromUtf8("login cancelled")); };
    // A reconnect asks the provider too, but does not wait behind the ask: one made while the
    // network dropped everything may sit on a dead connection long after the network is back,
    // and the last token most likely still signs in. It is used unless the provider answered
    // by the time the link is open; refused, the provider's answer is waited for.
    std::shared_ptr<TokenAsk> ask;
    if (m_option.authType == AuthType::DynamicToken) {
        if (!m_option.tokenProvider)
            co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("no token provider"));
        ask = askToken();
        if (m_lastToken.isEmpty()) {
            // The first sign-in waits for its own.
            token = co_await tokenOf(ask, 0);
            if (!*keepAlive || id != m_id)
                co_return cancelled();
            // Dropping the ask makes the rest run as with a static token: no fallback and no
            // second try.
            ask.reset();
        } else {
            token.clear();
        }
    }
    // With an ask still pending, an empty token is expected here; it is filled in once the link is
    // open.
    if (!ask && token.isEmpty())
        co_return Result<>::fail(code::kInvalidToken, QString::fromUtf8("empty token"));

    const Reply opened = co_await m_link.open();
    // A dead reply returns before any member is read, which does the work of the keepAlive check
    // after other waits.
    if (opened.dead || id != m_id)
        co_return cancelled();
    if (!opened.ok())
        co_return Result<>::fail(opened.code, opened.errorDetails);
    const bool fallback = ask && (!ask->done || ask->token.isEmpty());
    if (ask)
        token = fallback ? m_lastToken : ask->token;
    const InitOptions &options = m_settings.options;
    const auto login = [&](const QString &with) {
        return m_link.request(QString(req::kLogin), QJsonObject{{"accountId", m_account.id()},
                                                                 {"token", with},
                                                                 {"appKey", options.appKey},
                                                                 {"clientType", int(options.linkOption.clientType)},
                                                                 {"deviceId", m_settings.deviceId},
                                                                 {"forceMode", m_option.forceMode}});
    };
    Reply r = co_await login(token);
    if (r.dead || id != m_id)
        co_return cancelled();
    if (!r.ok() && r.code == code::kInvalidToken && fallback && !ask->done) {
        const QString fresh = co_await tokenOf(ask, m_settings.timeouts.tokenMs);
        if (!*keepAlive || id != m_id)
            co_return cancelled();
        if (!fresh.isEmpty()) {
            token = fresh;
            r = co_await login(token);
            if (r.dead || id != m_id)
                co_return cancelled();
        }
    }
    if (!r.ok()) {
        // Forgetting a refused token makes the next attempt with a provider wait for a new one.
        // Other failures keep it, as they say nothing about the token.
        if (r.code == code::kInvalidToken)
            m_lastToken.clear();
        co_return Result<>::fail(r.code, r.errorDetails);
    }
    m_lastToken = token;
    m_reconnectAttempt = 0;
    setConnectStatus(ConnectStatus::Connected);
    m_link.startHeartbeat();
    co_return Result<>::ok();
}

void Session::onLinkLost()
{
    // A loss during an attempt is left to connectOnce's own result; acting on it here too would
    // start a second chain of reconnects.
    if (m_loginStatus != LoginStatus::LoggedIn || m_connectStatus != ConnectStatus::Connected)
        return;
    m_login.lostLink(Error{code::kDisconnected, QString::fromUtf8("connection lost")});
    setConnectStatus(ConnectStatus::Disconnected);
    scheduleReconnect(m_id);
}

void Session::scheduleReconnect(quint64 id)
{
    setConnectStatus(ConnectStatus::Waiting);
    // Counted before the delay is worked out, so the first wait after a loss uses attempt 1, the
    // next failure 2, until a sign-in resets the count.
    ++m_reconnectAttempt;
    const int delay = m_settings.reconnectDelay ? m_settings.reconnectDelay(m_reconnectAttempt)
                                                : defaultReconnectDelay(m_reconnectAttempt);
    // A wait of its own: a newer one, or an attempt started without waiting, ends it.
    m_backoff = std::make_unique<QObject>();
    m_settings.scheduler->singleShot(delay, m_backoff.get(), [this, id] {
        if (id == m_id && m_loginStatus == LoginStatus::LoggedIn)
            reconnect(id);
    });
}

void Session::reconnectNow()
{
    if (!loggedIn() || m_connectStatus != ConnectStatus::Waiting)
        return;
    m_backoff.reset();
    m_reconnectAttempt = 0;
    reconnect(m_id);
}

// Each failure is reported, the link closed and a new wait scheduled. No number of attempts ends
// this; success or a change of m_id does.
QCoro::Task<void> Session::reconnect(quint64 id)
{
    auto keepAlive = m_alive;
    const Result<> r = co_await connectOnce(id);
    if (!*keepAlive || id != m_id)
        co_return;
    if (!r) {
        qCInfo(lcIm) << "[im] reconnect failed:" << r.code << r.errorDetails;
        m_login.failedToReconnect(Error{r.code, r.errorDetails});
        m_link.close();
        scheduleReconnect(id);
        co_return;
    }
    // Before the sync's requests: the pages it reads count the clears made while away.
    m_clears.linked();
    m_sync.afterReconnect();
}

QCoro::Task<bool> Session::waitForLink(qint64 untilMs)
{
    auto keepAlive = m_alive;
    const quint64 id = m_id;
    while (*keepAlive && id == m_id && loggedIn() && m_connectStatus != ConnectStatus::Connected) {
        // Worked out anew on each pass, so status changes do not extend the deadline: with untilMs
        // 5000, a wait begun at 4200 lasts 800 ms, and one resumed at 4500 lasts 500.
        const qint64 left = untilMs - m_settings.scheduler->nowMs();
        if (left <= 0)
            co_return false;
        auto waiter = std::make_shared<ReplyWaiter>();
        const auto wake = [w = waiter.get()] { w->finish(Reply{}); };
        // Any status change wakes the wait, and the loop then decides whether it was the right
        // one. The login status is included so that an ended session is noticed before the
        // deadline.
        connect(&m_login, &LoginService::connectStatusChanged, waiter.get(), wake);
        connect(&m_login, &LoginService::loginStatusChanged, waiter.get(), wake);
        std::weak_ptr<ReplyWaiter> weak = waiter;
        m_settings.scheduler->singleShot(int(std::min<qint64>(left, std::numeric_limits<int>::max())), waiter.get(),
                                         [weak] {
                                             if (auto w = weak.lock())
                                                 w->finish(Reply{});
                                         });
        co_await qCoro(waiter.get(), &ReplyWaiter::done);
    }
    co_return *keepAlive && id == m_id && loggedIn() && m_connectStatus == ConnectStatus::Connected;
}

// Works during a login as well: raising m_id makes the pending login return as cancelled. The
// service's answer to the logout request does not matter, as the local session ends even if it is
// an error.
QCoro::Task<Result<>> Session::logout()
{
    if (m_loginStatus == LoginStatus::LoggedOut)
        co_return Result<>::ok();
    // Ahead of the logout, while the link still carries the session: taken by the service, or
    // kept for the next sign-in.
    if (m_connectStatus == ConnectStatus::Connected) {
        auto keepAlive = m_alive;
        // m_id is not raised yet, so the session still counts as current while the clears are
        // sent.
        const quint64 session = m_id;
        co_await m_clears.beforeLogout();
        if (!*keepAlive || session != m_id)
            co_return Result<>::ok(); // ended meanwhile (kicked, or another logout)
    }
    const quint64 id = ++m_id;
    m_link.stopHeartbeat();
    m_backoff.reset();
    m_sync.stop();
    if (m_link.isOpen() && m_connectStatus == ConnectStatus::Connected) {
        const Reply r = co_await m_link.request(QString(req::kLogout), QJsonObject());
        if (r.dead)
            co_return Result<>::ok();
    }
    if (id != m_id)
        co_return Result<>::ok();
    m_link.close();
    endSession();
    co_return Result<>::ok();
}

void Session::onLinkEvent(const QString &event, const QJsonObject &data)
{
    if (event != ev::kKicked)
        return; // the sync's
    KickedOfflineDetail d;
    d.accountId = m_account.id();
    d.reason = KickedOfflineReason(data.value("reason").toInt(1));
    d.reasonDesc = data.value("reasonDesc").toString();
    d.clientType = ClientType(data.value("clientType").toInt());
    // Raised before the link closes, so that work woken by the closing already sees that its
    // session is over.
    ++m_id;
    m_link.close();
    m_backoff.reset();
    m_sync.stop();
    m_login.wasKicked(d);
    endSession();
}

void Session::endSession()
{
    // The clears and the sync end while the account is still open. The account closes before
    // LoggedOut is announced, so slots of that signal find no open account.
    m_clears.end();
    m_sync.end();
    setConnectStatus(ConnectStatus::Disconnected);
    m_account.close();
    setLoginStatus(LoginStatus::LoggedOut);
}

} // namespace im::detail

#include "moc_im_session.cpp"
