#include "im_conversation_service.h"

#include "im_codec.h"
#include "im_core.h"
#include "protocol/im_protocol_names.h"

#include <QJsonArray>

namespace im {

namespace req = im::protocol::request;

using detail::Reply;

namespace {

template <class T>
Result<T> notLoggedIn()
{
    return Result<T>::fail(code::kNotLoggedIn, QString::fromUtf8("not logged in"));
}

} // namespace

ConversationService::ConversationService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

int ConversationService::totalUnreadCount() const { return std::max(0, m_core.totalUnread); }

QCoro::Task<Result<ConversationListResult>> ConversationService::getConversationList(int offset, int limit)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<ConversationListResult>();
    if (offset < 0 || limit <= 0)
        co_return Result<ConversationListResult>::fail(code::kBadRequest, QString::fromUtf8("bad offset or limit"));
    const QStringList &ids = m_core.sortedConversationIds();
    ConversationListResult out;
    const qsizetype end = std::min<qsizetype>(ids.size(), qsizetype(offset) + limit);
    if (offset < end)
        out.conversationList.reserve(end - offset);
    for (qsizetype i = offset; i < end; ++i)
        out.conversationList.append(m_core.withLocal(m_core.conversations.value(ids.at(i))));
    out.offset = offset + int(out.conversationList.size());
    out.finished = out.offset >= ids.size();
    out.total = int(ids.size());
    co_return Result<ConversationListResult>::ok(out);
}

QCoro::Task<Result<Conversation>> ConversationService::getConversation(QString conversationId)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<Conversation>();
    auto it = m_core.conversations.constFind(conversationId);
    if (it == m_core.conversations.constEnd())
        co_return Result<Conversation>::fail(code::kNotFound, QString::fromUtf8("conversation not found"));
    co_return Result<Conversation>::ok(m_core.withLocal(*it));
}

QCoro::Task<Result<QList<Conversation>>> ConversationService::getConversationListByIds(QStringList conversationIds)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<QList<Conversation>>();
    QList<Conversation> out;
    for (const auto &id : conversationIds) {
        auto it = m_core.conversations.constFind(id);
        if (it != m_core.conversations.constEnd())
            out.append(m_core.withLocal(*it));
    }
    co_return Result<QList<Conversation>>::ok(out);
}

QCoro::Task<Result<Conversation>> ConversationService::createConversation(QString conversationId)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<Conversation>();
    QString own;
    if (!codec::splitConversationId(conversationId, &own, nullptr, nullptr) || own != m_core.account)
        co_return Result<Conversation>::fail(code::kBadRequest, QString::fromUtf8("bad conversation id"));
    auto it = m_core.conversations.constFind(conversationId);
    if (it != m_core.conversations.constEnd())
        co_return Result<Conversation>::ok(m_core.withLocal(*it));
    const QString op1 = QString(req::kConversationCreate);
    const QJsonObject args1 = QJsonObject{{"conversationId", conversationId}};
    const Reply r =
        co_await m_core.request(op1, args1);
    if (!r.ok())
        co_return r.fail<Conversation>();
    Conversation c = codec::conversationFromJson(r.data.toObject());
    if (!m_core.conversations.contains(c.conversationId))
        m_core.applyConversation(c, true);
    co_return Result<Conversation>::ok(m_core.withLocal(c));
}

QCoro::Task<Result<>> ConversationService::deleteConversation(QString conversationId, bool clearMessage)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<Void>();
    const QString op2 = QString(req::kConversationDelete);
    const QJsonObject args2 = QJsonObject{{"conversationId", conversationId}, {"clearMessage", clearMessage}};
    const Reply r = co_await m_core.request(op2, args2);
    if (r.dead)
        co_return r.fail<Void>();
    if (r.ok() && clearMessage && m_core.store)
        m_core.store->removeConversation(conversationId);
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

QCoro::Task<Result<>> ConversationService::clearUnreadCountByIds(QStringList conversationIds)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<Void>();
    // Asked of the service whatever the copy says: after events lost on the way the copy may
    // say 0 while the service still counts (it answers a clear of nothing with no event).
    QStringList wanted;
    for (const auto &id : conversationIds) {
        if (!id.isEmpty() && !wanted.contains(id))
            wanted.append(id);
    }
    if (wanted.isEmpty())
        co_return Result<>::ok();
    detail::Core *core = &m_core;
    const auto clearCopy = [core, wanted] {
        QList<Conversation> changed;
        for (const auto &id : wanted) {
            const auto it = core->conversations.constFind(id);
            if (it == core->conversations.constEnd() || it->unreadCount == 0)
                continue;
            Conversation c = *it;
            c.unreadCount = 0;
            core->applyConversation(c, false);
            changed.append(core->withLocal(std::move(c)));
        }
        if (!changed.isEmpty())
            emit core->conversation->conversationChanged(changed);
        core->updateTotalUnread();
    };
    // Read on this device at once, as a reader expects of an open chat (the answer comes a round
    // trip later, after the badge was painted); the service tells only the account's other
    // devices. Again when answered: a message the service counted before it cleared came in
    // between. A clear that never reaches the service is undone by the next sync.
    if (m_core.connectStatus == ConnectStatus::Connected)
        m_core.applyInOrder(clearCopy);
    const QString op3 = QString(req::kConversationClearUnread);
    const QJsonObject args3 = QJsonObject{{"conversationIds", codec::toArray(wanted)}};
    const Reply r = co_await m_core.request(op3, args3);
    if (r.dead || !r.ok()) // dead: the core is gone, whatever the code
        co_return r.fail<Void>();
    m_core.applyInOrder(clearCopy);
    co_return Result<>::ok();
}

QCoro::Task<Result<>> ConversationService::stickTopConversation(QString conversationId, bool stickTop)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<Void>();
    const QString op4 = QString(req::kConversationStickTop);
    const QJsonObject args4 = QJsonObject{{"conversationId", conversationId}, {"stickTop", stickTop}};
    const Reply r = co_await m_core.request(op4, args4);
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

QCoro::Task<Result<>> ConversationService::setP2PMessageMuteMode(QString accountId, P2PMessageMuteMode mode)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<Void>();
    const QString id = codec::conversationId(m_core.account, ConversationType::P2P, accountId);
    const QString op5 = QString(req::kConversationMute);
    const QJsonObject args5 = QJsonObject{{"conversationId", id}, {"mute", mode == P2PMessageMuteMode::On}};
    const Reply r = co_await m_core.request(op5, args5);
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

QCoro::Task<Result<>> ConversationService::setTeamMessageMuteMode(QString teamId, TeamType teamType,
                                                                  TeamMessageMuteMode mode)
{
    if (!m_core.loggedIn())
        co_return notLoggedIn<Void>();
    Q_UNUSED(teamType);
    const QString id = codec::conversationId(m_core.account, ConversationType::Team, teamId);
    const QString op6 = QString(req::kConversationMute);
    const QJsonObject args6 = QJsonObject{{"conversationId", id}, {"mute", mode != TeamMessageMuteMode::Off}};
    const Reply r = co_await m_core.request(op6, args6);
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

} // namespace im

#include "moc_im_conversation_service.cpp"
