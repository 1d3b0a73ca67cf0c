/*
 * Holds what the parts of the business cache lean on: log helpers, backend ports that can be
 * called unchecked, the index of parsed conversation ids and the shared context. The context fills
 * the empty ports once, when it is built. Its answers about the signed-in user are read through
 * the session port on each call, so they follow the sign-in state without a copy here.
 */
#include "service/biz/biz_context.h"

#include "utils/clock.h"

#include <QDebug>

namespace biz {

const QString kLog = QStringLiteral("[BizDataProvider] ");

qint64 nowMs() { return utils::Clock::instance().nowMs(); }

bool nonEmpty(const std::optional<QString> &s) { return s && !s->isEmpty(); }

QString errorText(const std::exception &e) { return QString::fromUtf8(e.what()); }

void warn(const QString &text) { qWarning().noquote() << text; }

bool notLinked(int code) { return code == im::code::kNotLoggedIn || code == im::code::kDisconnected; }

// The name and the task go in as parameters, not captures: a coroutine keeps its parameters in its
// frame, while the lambda object is gone once this statement ends. The text behind the pointer is
// not copied, so pass a string literal.
void detach(const char *what, QCoro::Task<> task)
{
    [](const char *w, QCoro::Task<> t) -> QCoro::Task<> {
        try {
            co_await std::move(t);
        } catch (const std::exception &e) {
            warn(kLog + QString::fromLatin1(w) + " error: " + errorText(e));
        } catch (...) {
            warn(kLog + QString::fromLatin1(w) + " error");
        }
    }(what, std::move(task));
}

} // namespace biz

namespace {

template <class T>
QCoro::Task<Result<T>> notConfigured()
{
    co_return Result<T>::failure(QStringLiteral("backend not configured"));
}

} // namespace

// Afterwards callers may invoke each port without testing it; a missing one takes the same failure
// path as a failed request.
BizBackend BizBackend::completed(BizBackend b)
{
    if (!b.getUserProfile)
        b.getUserProfile = [](QString) { return notConfigured<QJsonValue>(); };
    if (!b.batchProfile)
        b.batchProfile = [](QStringList) { return notConfigured<QJsonValue>(); };
    if (!b.getGroupByTid)
        b.getGroupByTid = [](QString) { return notConfigured<QJsonValue>(); };
    if (!b.getActiveConversations)
        b.getActiveConversations = [] { return notConfigured<QJsonValue>(); };
    if (!b.getUnreadRequestCount)
        b.getUnreadRequestCount = [] { return notConfigured<int>(); };
    if (!b.markFriendRequestsSeen)
        b.markFriendRequestsSeen = [] { return notConfigured<Unit>(); };
    return b;
}

// ---------------------------------------------------------------- conversation ids

std::optional<ConversationCachItem> ConversationIdCache::item(const QString &conversationId)
{
    if (conversationId.isEmpty())
        return std::nullopt;
    const auto it = m_items.constFind(conversationId);
    if (it != m_items.constEnd())
        return *it;
    // An id that does not parse is not remembered, so it is parsed again each time.
    auto parsed = ConversationCachItem::parse(conversationId);
    if (!parsed)
        return std::nullopt;
    m_items.insert(conversationId, *parsed);
    // Runs once per id, as a later call returns from m_items above, so the list gets no
    // duplicates. "me|2|77" is filed under "77".
    if (parsed->isTeam())
        m_teamIds[parsed->targetId] << conversationId;
    return parsed;
}

std::optional<QString> ConversationIdCache::teamConversationId(const QString &own, const QString &teamId) const
{
    if (own.isEmpty() || teamId.isEmpty())
        return std::nullopt;
    // The closing bar keeps account "ab" from matching an id that starts with "abc|".
    const QString prefix = own + QLatin1Char('|');
    if (const auto it = m_teamIds.constFind(teamId); it != m_teamIds.constEnd())
        for (const QString &key : *it)
            if (key.startsWith(prefix))
                return key;
    // A built id is not stored; it enters the index once item() parses it.
    return own + QStringLiteral("|2|") + teamId;
}

// Both maps must go together: with m_items alone emptied, the next parse would append the same id
// to m_teamIds again.
void ConversationIdCache::clear()
{
    m_items.clear();
    m_teamIds.clear();
}

// ---------------------------------------------------------------- context

BizContext::BizContext(NimService &n, BizBackend b, BizSession s)
    : nim(n), backend(BizBackend::completed(std::move(b))), session(std::move(s))
{
}

// Ends the lifetime before the members go; Guard::ok() tests it first and so never reads a
// destroyed context.
BizContext::~BizContext() { m_alive.end(); }

std::optional<User> BizContext::currentUser() const { return session.currentUser ? session.currentUser() : std::nullopt; }

QString BizContext::ownAccountId() const
{
    const auto u = currentUser();
    return u ? u->accid : QString();
}
