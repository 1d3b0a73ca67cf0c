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
    : m_settings(settings), m_link(link), m_account(account), m_sync(sync), m_conversation(conversation),
      m_alive(std::move(alive))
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
    // The program ends with the session on: what the service did not take goes next time.
    keepUnsent();
    Reply dead;
    dead.code = code::kDisconnected;
    dead.errorDetails = QString::fromUtf8("client destroyed");
    dead.dead = true;
    finish(m_flying.waiters, dead);
    finish(m_waiting.waiters, dead);
    if (m_landed)
        std::exchange(m_landed, nullptr)->finish(dead);
}

void UnreadClears::finish(std::vector<std::shared_ptr<ReplyWaiter>> &waiters, const Reply &r)
{
    for (const auto &w : std::exchange(waiters, {}))
        w->finish(r);
}

void UnreadClears::Batch::add(const Batch &other)
{
    for (const QString &id : other.ids) {
        if (!ids.contains(id))
            ids.append(id);
    }
    for (auto it = other.seenUpTo.cbegin(); it != other.seenUpTo.cend(); ++it) {
        const auto mine = seenUpTo.constFind(it.key());
        if (mine == seenUpTo.cend() || (*mine >= 0 && (it.value() < 0 || it.value() > *mine)))
            seenUpTo.insert(it.key(), it.value());
    }
    waiters.insert(waiters.end(), other.waiters.begin(), other.waiters.end());
}

QCoro::Task<Result<>> UnreadClears::clear(QStringList ids)
{
    // Read here at once, in its place among the events a running sync holds.
    ConversationService *conversation = &m_conversation;
    m_sync.applyInOrder([conversation, ids] { conversation->markRead(ids); });
    const bool nothingToTell = m_sync.inStep() && std::all_of(ids.cbegin(), ids.cend(), [this](const QString &id) {
        return m_readAtService.contains(id) && !m_waiting.ids.contains(id) && !m_flying.ids.contains(id);
    });
    if (nothingToTell)
        co_return Result<>::ok();
    Batch asked;
    asked.ids = ids;
    for (const QString &id : std::as_const(ids)) {
        const Conversation c = m_account.conversations().value(id);
        asked.seenUpTo.insert(id, c.lastMessage ? c.lastMessage->createTime : -1);
    }
    auto waiter = std::make_shared<ReplyWaiter>();
    asked.waiters.push_back(waiter);
    m_waiting.add(asked);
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
    if (m_inFlight || !m_link.carriesSession())
        return;
    if (!m_kept.ids.isEmpty()) {
        m_flying = std::exchange(m_kept, {});
    } else {
        if (m_waiting.ids.isEmpty())
            return;
        m_sendTimer.reset();
        m_flying = std::exchange(m_waiting, {});
        m_firstAskMs = m_lastAskMs = -1;
    }
    m_inFlight = true;
    fly(m_session);
}

QCoro::Task<void> UnreadClears::fly(quint64 session)
{
    auto keepAlive = m_alive;
    const QStringList ids = m_flying.ids;
    QJsonObject args{{"conversationIds", codec::toArray(ids)}};
    if (m_flying.kept) {
        QJsonObject seen;
        for (auto it = m_flying.seenUpTo.cbegin(); it != m_flying.seenUpTo.cend(); ++it)
            seen.insert(it.key(), it.value());
        args.insert("seenUpTo", seen);
    }
    const Reply r = co_await m_link.request(QString(req::kConversationClearUnread), args);
    if (!*keepAlive || r.dead || session != m_session)
        co_return; // the end answered its waiters
    m_inFlight = false;
    Batch done = std::exchange(m_flying, {});
    const auto landed = [this] {
        if (m_landed)
            std::exchange(m_landed, nullptr)->finish(Reply{});
    };
    m_lastFlightLost = r.code == code::kDisconnected || r.code == code::kTimeout;
    if (m_lastFlightLost) {
        // Lost with the link (the service may or may not have it: a clear taken twice reads the
        // same): again, first, as soon as it is back.
        if (done.kept) {
            m_kept = std::move(done);
        } else {
            done.add(m_waiting);
            m_waiting = std::move(done);
            // Not at once: a link going away still looks linked for a moment (see linked()).
            m_firstAskMs = m_lastAskMs = m_settings.scheduler->nowMs();
        }
        schedule();
        landed();
        co_return;
    }
    if (done.kept) {
        // Taken, or refused for good: kept no more. The sync that follows brings what the
        // service counts now.
        if (LocalStore *store = m_account.store())
            store->forgetUnsentClears(ids);
        schedule();
        landed();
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
        ConversationService *conversation = &m_conversation;
        m_sync.applyInOrder([conversation, ids] { conversation->markRead(ids); });
    }
    schedule();
    finish(done.waiters, r);
    landed();
}

void UnreadClears::begin()
{
    m_kept = {};
    LocalStore *store = m_account.store();
    if (!store)
        return;
    const QHash<QString, qint64> kept = store->unsentClears();
    for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
        m_kept.ids.append(it.key());
        m_kept.seenUpTo.insert(it.key(), it.value());
    }
    m_kept.kept = true;
}

void UnreadClears::linked() { send(); }

QCoro::Task<void> UnreadClears::beforeLogout()
{
    auto keepAlive = m_alive;
    const quint64 session = m_session;
    for (;;) {
        if (!m_inFlight)
            send(); // at once: the quiet window is not waited out
        if (!m_inFlight)
            co_return; // nothing waits, or no link: the end keeps it
        if (!m_landed)
            m_landed = std::make_shared<ReplyWaiter>();
        const std::shared_ptr<ReplyWaiter> landed = m_landed;
        co_await qCoro(landed.get(), &ReplyWaiter::done);
        if (!*keepAlive || session != m_session || m_lastFlightLost)
            co_return;
    }
}

void UnreadClears::keepUnsent()
{
    LocalStore *store = m_account.store();
    if (!store)
        return;
    Batch unsent = m_kept;
    unsent.add(m_flying);
    unsent.add(m_waiting);
    unsent.waiters.clear();
    if (unsent.ids.isEmpty())
        return;
    QHash<QString, qint64> clears;
    for (const QString &id : std::as_const(unsent.ids))
        clears.insert(id, unsent.seenUpTo.value(id, -1));
    store->keepUnsentClears(clears);
}

void UnreadClears::end()
{
    keepUnsent();
    ++m_session;
    m_sendTimer.reset();
    m_inFlight = false;
    m_firstAskMs = m_lastAskMs = -1;
    m_readAtService.clear();
    m_kept = {};
    Reply r;
    r.code = code::kDisconnected;
    r.errorDetails = QString::fromUtf8("signed out");
    auto flying = std::exchange(m_flying, {});
    auto waiting = std::exchange(m_waiting, {});
    finish(flying.waiters, r);
    finish(waiting.waiters, r);
    if (m_landed)
        std::exchange(m_landed, nullptr)->finish(r);
}

} // namespace im::detail

#include "moc_im_unread_clears.cpp"
