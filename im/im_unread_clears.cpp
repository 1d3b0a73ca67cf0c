#include "im_unread_clears.h"

#include "im_account_data.h"
#include "im_codec.h"
#include "im_conversation_service.h"
#include "im_sync.h"
#include "protocol/im_protocol_names.h"

#include <QCoro/QCoroSignal>

#include <algorithm>

namespace im::detail {

namespace req = im::protocol::request;

UnreadClears::UnreadClears(const Settings &settings, Link &link, AccountData &account, Sync &sync,
                           ConversationService &conversation, std::shared_ptr<bool> alive)
    : m_settings(settings), m_link(link), m_account(account), m_sync(sync), m_alive(std::move(alive))
{
    // Whatever the service counts again in a conversation the copy hears of.
    const auto counted = [this](const Conversation &c) {
        if (c.unreadCount > 0)
            m_readAtService.remove(c.conversationId);
    };
    connect(&conversation, &ConversationService::conversationChanged, this,
            [counted](const QList<Conversation> &list) {
                for (const Conversation &c : list)
                    counted(c);
            });
    connect(&conversation, &ConversationService::conversationCreated, this, counted);
    connect(&conversation, &ConversationService::conversationDeleted, this, [this](const QStringList &ids) {
        for (const QString &id : ids)
            m_readAtService.remove(id);
    });
}

UnreadClears::~UnreadClears()
{
    Reply dead;
    dead.code = code::kDisconnected;
    dead.errorDetails = QString::fromUtf8("client destroyed");
    dead.dead = true;
    finish(m_flying.waiters, dead);
    finish(m_waiting.waiters, dead);
}

void UnreadClears::finish(std::vector<std::shared_ptr<ReplyWaiter>> &waiters, const Reply &r)
{
    for (const auto &w : std::exchange(waiters, {}))
        w->finish(r);
}

QCoro::Task<Result<>> UnreadClears::clear(QStringList ids)
{
    // Read here at once, in its place among the events a running sync holds.
    AccountData *account = &m_account;
    m_sync.applyInOrder([account, ids] { account->markRead(ids); });
    const bool nothingToTell = m_sync.inStep() && std::all_of(ids.cbegin(), ids.cend(), [this](const QString &id) {
        return m_readAtService.contains(id) && !m_waiting.ids.contains(id) && !m_flying.ids.contains(id);
    });
    if (nothingToTell)
        co_return Result<>::ok();
    for (const QString &id : std::as_const(ids)) {
        if (!m_waiting.ids.contains(id))
            m_waiting.ids.append(id);
    }
    auto waiter = std::make_shared<ReplyWaiter>();
    m_waiting.waiters.push_back(waiter);
    const qint64 now = m_settings.scheduler->nowMs();
    if (m_firstAskMs < 0)
        m_firstAskMs = now;
    m_lastAskMs = now;
    schedule();
    co_await qCoro(waiter.get(), &ReplyWaiter::done);
    const Reply r = waiter->reply;
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

void UnreadClears::schedule()
{
    if (m_inFlight || m_waiting.ids.isEmpty())
        return;
    const qint64 due = std::min(m_lastAskMs + kQuietMs, m_firstAskMs + kLongestWaitMs);
    const qint64 delay = std::max<qint64>(0, due - m_settings.scheduler->nowMs());
    m_sendTimer = std::make_unique<QObject>();
    m_settings.scheduler->singleShot(int(delay), m_sendTimer.get(), [this] {
        m_sendTimer.release()->deleteLater();
        send();
    });
}

void UnreadClears::send()
{
    // Not linked: it goes once the session is (see linked()).
    if (m_inFlight || m_waiting.ids.isEmpty() || !m_link.carriesSession())
        return;
    m_sendTimer.reset();
    m_flying = std::exchange(m_waiting, {});
    m_firstAskMs = m_lastAskMs = -1;
    m_inFlight = true;
    fly(m_session);
}

QCoro::Task<void> UnreadClears::fly(quint64 session)
{
    auto keepAlive = m_alive;
    const QStringList ids = m_flying.ids;
    const Reply r = co_await m_link.request(QString(req::kConversationClearUnread),
                                            QJsonObject{{"conversationIds", codec::toArray(ids)}});
    if (!*keepAlive || r.dead || session != m_session)
        co_return; // the end answered its waiters
    m_inFlight = false;
    Batch done = std::exchange(m_flying, {});
    if (r.code == code::kDisconnected || r.code == code::kTimeout) {
        // Lost with the link (the service may or may not have it: a clear taken twice reads the
        // same): again, first, as soon as it is back.
        for (const QString &id : std::as_const(m_waiting.ids)) {
            if (!done.ids.contains(id))
                done.ids.append(id);
        }
        done.waiters.insert(done.waiters.end(), m_waiting.waiters.begin(), m_waiting.waiters.end());
        m_waiting = std::move(done);
        // Not at once: a link going away still looks linked for a moment (see linked()).
        m_firstAskMs = m_lastAskMs = m_settings.scheduler->nowMs();
        schedule();
        co_return;
    }
    if (r.ok()) {
        for (const QString &id : ids) {
            // A change the copy heard of after the answer may be a message the service counted
            // after it took the clear.
            if (!m_account.conversations().writtenSince(id, r.stamp))
                m_readAtService.insert(id);
        }
        // Again when answered: a message the service counted before it took the clear came in
        // between.
        AccountData *account = &m_account;
        m_sync.applyInOrder([account, ids] { account->markRead(ids); });
    }
    schedule();
    finish(done.waiters, r);
}

void UnreadClears::linked() { send(); }

void UnreadClears::beforeLogout() { send(); }

void UnreadClears::end()
{
    ++m_session;
    m_sendTimer.reset();
    m_inFlight = false;
    m_firstAskMs = m_lastAskMs = -1;
    m_readAtService.clear();
    Reply r;
    r.code = code::kDisconnected;
    r.errorDetails = QString::fromUtf8("signed out");
    auto flying = std::exchange(m_flying, {});
    auto waiting = std::exchange(m_waiting, {});
    finish(flying.waiters, r);
    finish(waiting.waiters, r);
}

} // namespace im::detail

#include "moc_im_unread_clears.cpp"
