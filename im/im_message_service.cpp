/*
 * Builds messages, sends them, merges cloud and local history, and turns pushed events into Qt
 * signals. A message gets its client id when it is built; that id ties together the local copy,
 * repeated requests and status signals until a server id arrives. While a send waits, its id sits
 * in m_sendsInFlight, and storedAtService can leave the stored message in m_storedSends for
 * sendMessage to pick up on its next check. Session, link and store are reached through the core,
 * and code resuming from a wait has to check again that they still belong to the same login.
 */
#include "im_message_service.h"

#include "im_codec.h"
#include "im_core.h"
#include "protocol/im_protocol_names.h"

#include <QJsonArray>
#include <QUuid>

#include <algorithm>

namespace im {

namespace req = im::protocol::request;
namespace ev = im::protocol::event;

using detail::notLoggedIn;
using detail::Reply;

namespace {

// Leaves conversation, receiver, sender and time unset, since sendMessage or insertMessageToLocal
// fills them in. The UUID has to be new for each message: the local copy, the in-flight set and
// the service's handling of repeated sends all go by it.
Message fresh(MessageType type, const QString &text)
{
    Message m;
    m.messageClientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.messageType = type;
    m.text = text;
    m.isSelf = true;
    m.sendingState = SendingState::Unknown;
    return m;
}

// Strict ordering for std::sort: later time first, and on equal times the greater client id. With
// two messages at time 1000 and ids "b" and "a", "b" counts as newer whichever list it came from,
// so messages sharing a millisecond keep their places from one query to the next.
bool newer(const Message &a, const Message &b)
{
    if (a.createTime != b.createTime)
        return a.createTime > b.createTime;
    return a.messageClientId > b.messageClientId;
}

} // namespace

// The core is held by reference and has to outlive this object.
MessageService::MessageService(detail::Core &core, QObject *parent) : QObject(parent), m_core(core) {}

Result<Message> MessageService::createTextMessage(const QString &text) const
{
    return Result<Message>::ok(fresh(MessageType::Text, text));
}

// The attachment string is stored as given, without being parsed or checked here.
Result<Message> MessageService::createCustomMessage(const QString &text, const QString &rawAttachment) const
{
    Message m = fresh(MessageType::Custom, text);
    m.attachment.raw = rawAttachment;
    return Result<Message>::ok(m);
}

Result<Message> MessageService::createTipMessage(const QString &text) const
{
    return Result<Message>::ok(fresh(MessageType::Tip, text));
}

// Copies type, text, attachment and server extension only. The local extension, ids, conversation
// and time of the source stay behind, so the copy can go to another conversation as a new message.
Result<Message> MessageService::createForwardMessage(const Message &message) const
{
    if (message.messageType == MessageType::Notification)
        return Result<Message>::fail(code::kBadRequest, QString::fromUtf8("notifications cannot be forwarded"));
    Message m = fresh(message.messageType, message.text);
    m.attachment = message.attachment;
    m.serverExtension = message.serverExtension;
    return Result<Message>::ok(m);
}

// Reports Sending, checks the arguments, stores a local copy, then repeats the request until there
// is an answer, a refusal, the end of the session or the deadline. Both parameters are taken by
// value because the coroutine goes on using them after the caller's expression has ended.
QCoro::Task<Result<SendResult>> MessageService::sendMessage(Message message, QString conversationId)
{
    // Returns before the first signal: without a client id, listeners could not match a Failed
    // status to a message.
    if (message.messageClientId.isEmpty())
        co_return Result<SendResult>::fail(code::kBadRequest, QString::fromUtf8("message was not created by the SDK"));
    QString own;
    QString target;
    ConversationType type = ConversationType::Unknown;
    // The outcome is only kept here and judged after Sending was reported, so a bad id still gives
    // listeners the Sending and Failed pair.
    const bool idOk = codec::splitConversationId(conversationId, &own, &type, &target);
    Message m = message;
    m.conversationId = conversationId;
    m.conversationType = type;
    m.receiverId = target;
    m.senderId = m_core.account.id();
    m.isSelf = true;
    m.isLocalOnly = false;
    m.createTime = m_core.settings.scheduler->nowMs();
    m.sendingState = SendingState::Sending;
    emit sendMessageStatus(m);
    // Captures m by reference and so reports it with whatever was filled in up to the moment of
    // failure. Used directly, it leaves the store untouched, which suits the checks made before
    // the message is stored.
    auto failWith = [&](int c, const QString &details) {
        m.sendingState = SendingState::Failed;
        emit sendMessageStatus(m);
        return Result<SendResult>::fail(c, details);
    };
    if (!m_core.session.loggedIn())
        co_return failWith(code::kNotLoggedIn, QString::fromUtf8("not logged in"));
    // The own part of the id must be the logged-in account, otherwise the message would be filed
    // under a conversation of somebody else.
    if (!idOk || own != m_core.account.id() || type == ConversationType::SuperTeam)
        co_return failWith(code::kBadRequest, QString::fromUtf8("bad conversation id"));
    // The service refuses it (with this code too): not put on the link, where a frame of some
    // megabytes would only close it.
    if (m.text.size() > kMaxTextLength)
        co_return failWith(code::kTextTooLong, QString::fromUtf8("text longer than %1 characters").arg(kMaxTextLength));
    // Kept on the device until the service has it: a send whose outcome is never heard (the
    // link went, the program ended) stays in the history, and a failed one with its mark.
    auto keepAlive = m_core.alive;
    // Remembers which login started the send. After a wait, another session id means that the
    // store and the in-flight data may belong to a different login.
    const quint64 gen = m_core.session.id();
    const QString clientId = m.messageClientId;
    // Must be read before the insert below. If the same message is sent again while the first send
    // still waits, the second call gets false here and leaves the shared entries for the first one
    // to remove.
    const bool kept = m_sendsInFlight.contains(clientId) == false;
    if (m_core.account.store())
        m_core.account.store()->putLocalMessage(m);
    m_sendsInFlight.insert(clientId);
    // Ends the bookkeeping of this send. The life flag is tested first because the members are
    // gone once the client is destroyed.
    const auto settled = [&] {
        if (*keepAlive && kept) {
            m_sendsInFlight.remove(clientId);
            m_storedSends.remove(clientId);
        }
    };
    // The service told it has the message (its answer got lost): sent.
    const auto storedMeanwhile = [&]() -> std::optional<Message> {
        // A changed session id makes a stored entry count as absent, so the send of an old login
        // is not completed from data of a new one.
        if (!*keepAlive || gen != m_core.session.id())
            return std::nullopt;
        const auto it = m_storedSends.constFind(clientId);
        if (it == m_storedSends.constEnd())
            return std::nullopt;
        return *it;
    };
    // Failure after the message was stored. The copy is marked Failed only if it is still there: a
    // user may have deleted it during the wait, and writing it back would revive it. After a
    // change of session the store is left alone; a copy still marked Sending is then shown as
    // failed by getMessageList.
    const auto failKept = [&](int c, const QString &details) {
        // Comes before the Failed signal, so a listener that resends at once finds the client id
        // free and its send owns the entries.
        settled();
        detail::LocalStore *store = *keepAlive && gen == m_core.session.id() ? m_core.account.store() : nullptr;
        if (store && store->localMessage(clientId)) {
            Message failed = m;
            failed.sendingState = SendingState::Failed;
            store->putLocalMessage(failed);
        }
        return failWith(c, details);
    };
    // Sending while the outcome is unknown: a link that went, or an answer that never came,
    // is asked again once the link is back (the service keeps one message per client id).
    const QJsonObject body{{"conversationId", conversationId}, {"message", codec::toJson(m)}};
    // With a createTime of 1000000 the limit is 1120000. It is compared between requests and does
    // not cut one short, so a request begun just before it may end later.
    const qint64 giveUpAt = m.createTime + kSendPatienceMs;
    Reply r;
    bool answered = false;
    for (;;) {
        const bool linked = co_await m_core.session.waitForLink(giveUpAt);
        // Nothing of this object may be touched before this check, since the client can be
        // destroyed during the wait.
        if (!*keepAlive)
            co_return Result<SendResult>::fail(code::kDisconnected, QString::fromUtf8("client destroyed"));
        // Stands ahead of the failures below: a message the service is known to have counts as
        // sent even if the link did not come back.
        if (storedMeanwhile())
            break;
        if (gen != m_core.session.id() || !m_core.session.loggedIn())
            co_return failKept(code::kNotLoggedIn, QString::fromUtf8("not logged in"));
        if (!linked)
            co_return failKept(code::kDisconnected, QString::fromUtf8("not connected"));
        r = co_await m_core.link.request(QString(req::kMessageSend), body);
        // Leaves at once, without a signal or any use of members.
        if (r.dead)
            co_return r.fail<SendResult>();
        answered = r.ok();
        if (answered || storedMeanwhile())
            break;
        if (gen != m_core.session.id())
            co_return failKept(code::kNotLoggedIn, QString::fromUtf8("not logged in"));
        // Only a timeout or a lost link leaves open whether the message arrived. Another code,
        // such as 403, is a definite refusal, and repeating the request would not help.
        const bool unknown = r.code == code::kTimeout || r.code == code::kDisconnected;
        if (!unknown)
            co_return failKept(r.code, r.errorDetails);
        if (m_core.settings.scheduler->nowMs() >= giveUpAt)
            co_return failKept(r.code, r.errorDetails);
    }
    // Must be copied out before settled() removes the entry. When the request was answered, the
    // reply itself is used instead.
    const std::optional<Message> known = answered ? std::nullopt : storedMeanwhile();
    settled();
    if (m_core.account.store())
        m_core.account.store()->removeLocalMessage(clientId);
    // Only the server id and the time are taken from the stored message; the rest stays as it was
    // sent. The service's time replaces the device's, so the message may move within the history.
    const Message stored =
        known ? *known : codec::messageFromJson(r.data.toObject().value("message").toObject());
    m.messageServerId = stored.messageServerId;
    m.createTime = stored.createTime;
    m.sendingState = SendingState::Succeeded;
    emit sendMessageStatus(m);
    co_return Result<SendResult>::ok(SendResult{m});
}

// Returns true for an event of this service even when its list is empty and no signal follows;
// false lets the caller offer the event elsewhere.
bool MessageService::takeEvent(const QString &event, const QJsonObject &data)
{
    using namespace codec;
    if (event == ev::kMessageReceived) {
        QList<Message> list;
        for (auto m : listFromJson<Message>(data.value("messages"), messageFromJson))
            list.append(m_core.account.prepare(m));
        if (!list.isEmpty())
            emit messagesReceived(list);
    } else if (event == ev::kMessageRevoked) {
        const auto list = listFromJson<RevokeNotification>(data.value("notifications"), revokeFromJson);
        if (!list.isEmpty())
            emit messageRevokeNotifications(list);
    } else if (event == ev::kMessageDeleted) {
        const auto list = listFromJson<DeletedNotification>(data.value("notifications"), deletedFromJson);
        if (!list.isEmpty())
            emit messageDeletedNotifications(list);
    } else if (event == ev::kMessageHistoryCleared) {
        const auto list = listFromJson<ClearHistoryNotification>(data.value("notifications"), clearHistoryFromJson);
        // The local copies go before the signal, so a listener that queries the history from its
        // handler does not get them back.
        for (const auto &n : list) {
            if (detail::LocalStore *store = m_core.account.store())
                store->removeConversation(n.conversationId);
        }
        if (!list.isEmpty())
            emit clearHistoryNotifications(list);
    } else {
        return false;
    }
    return true;
}

// Prepares the whole run with one call, where takeEvent prepares message by message; an empty run
// emits nothing.
void MessageService::received(QList<Message> messages)
{
    if (!messages.isEmpty())
        emit messagesReceived(m_core.account.prepareAll(std::move(messages)));
}

// Goes through messages the service holds and settles the local copies of this account's own. For
// a waiting send it only leaves the message in m_storedSends: if the request then times out,
// sendMessage finds it and reports Succeeded instead of asking again.
void MessageService::storedAtService(const QList<Message> &list)
{
    for (const Message &m : list) {
        detail::LocalStore *store = m_core.account.store(); // a listener told of one may have ended the session
        if (!store)
            return;
        if (m.messageClientId.isEmpty() || m.senderId != m_core.account.id())
            continue;
        if (m_sendsInFlight.contains(m.messageClientId)) {
            // The send in flight reports it, from its answer or, when that is lost, from this.
            m_storedSends.insert(m.messageClientId, m);
            store->removeLocalMessage(m.messageClientId);
            continue;
        }
        // No local copy means there is no open outcome to report. As the copy is removed before
        // the signal, the same message delivered twice is reported once.
        if (!store->localMessage(m.messageClientId))
            continue;
        store->removeLocalMessage(m.messageClientId);
        Message stored = m_core.account.prepare(m);
        stored.sendingState = SendingState::Succeeded;
        emit sendMessageStatus(stored);
    }
}

// Changes nothing on this device and emits no signal; a refusal comes back as the reply's code.
QCoro::Task<Result<>> MessageService::revokeMessage(Message message, RevokeMessageParams params)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    if (message.messageServerId.isEmpty())
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("message was never sent"));
    const Reply r = co_await m_core.link.request(QString(req::kMessageRevoke),
                                                 QJsonObject{{"messageServerId", message.messageServerId},
                                                             {"conversationId", message.conversationId},
                                                             {"postscript", params.postscript},
                                                             {"serverExtension", params.serverExtension}});
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

QCoro::Task<Result<>> MessageService::deleteMessage(Message message, QString serverExtension, bool onlyDeleteLocal)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    // Covers inserted messages and sends that failed or are still waiting, none of which has a
    // server id to delete by. The conversation is told afterwards, when the store no longer holds
    // the message.
    if (message.isLocalOnly || message.messageServerId.isEmpty()) {
        if (m_core.account.store())
            m_core.account.store()->removeLocalMessage(message.messageClientId);
        m_core.conversation->localMessagesChanged(message.conversationId);
        co_return Result<>::ok();
    }
    if (onlyDeleteLocal)
        co_return Result<>::ok();
    const Reply r = co_await m_core.link.request(QString(req::kMessageDelete),
                                                 QJsonObject{{"messageServerId", message.messageServerId},
                                                             {"serverExtension", serverExtension}});
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

// Local messages go first, without waiting for the service, and stay removed if the request fails.
QCoro::Task<Result<>> MessageService::clearHistoryMessage(ClearHistoryMessageOption option)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Void>();
    QString own;
    if (!codec::splitConversationId(option.conversationId, &own, nullptr, nullptr) || own != m_core.account.id())
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("bad conversation id"));
    if (m_core.account.store())
        m_core.account.store()->removeConversation(option.conversationId);
    if (option.clearMode == ClearHistoryMode::LocalOnly)
        co_return Result<>::ok();
    const Reply r = co_await m_core.link.request(QString(req::kMessageClearHistory),
                                                 QJsonObject{{"conversationId", option.conversationId},
                                                             {"deleteRoam", option.deleteRoam},
                                                             {"onlineSync", option.onlineSync},
                                                             {"serverExtension", option.serverExtension}});
    if (!r.ok())
        co_return r.fail<Void>();
    co_return Result<>::ok();
}

// Asks the service and the local store for up to a full page each, because either one alone might
// supply all of it, then merges, sorts and cuts the result to the limit.
QCoro::Task<Result<QList<Message>>> MessageService::getMessageList(MessageListOption option)
{
    using List = QList<Message>;
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<List>();
    QString own;
    if (!codec::splitConversationId(option.conversationId, &own, nullptr, nullptr) || own != m_core.account.id())
        co_return Result<List>::fail(code::kBadRequest, QString::fromUtf8("bad conversation id"));
    // A limit of 0 becomes 1 and 500 becomes 100; the request, the local query and the final cut
    // all use this value.
    const int limit = std::clamp(option.limit, 1, 100);
    const bool asc = option.direction == QueryDirection::Asc;
    // An endTime of 0 or less means no upper bound for the local query. The request carries the
    // option's own value.
    const qint64 end = option.endTime > 0 ? option.endTime : std::numeric_limits<qint64>::max();
    // Time and client id together, as in newer(), mark an exact position among messages of the
    // same millisecond. The request carries only the time.
    std::optional<std::pair<qint64, QString>> anchor;
    if (option.anchorMessage)
        anchor = std::make_pair(option.anchorMessage->createTime, option.anchorMessage->messageClientId);

    List all;
    if (!option.onlyQueryLocal) {
        QJsonObject args{{"conversationId", option.conversationId},
                         {"beginTime", option.beginTime},
                         {"endTime", option.endTime},
                         {"limit", limit},
                         {"direction", int(option.direction)}};
        if (anchor)
            args.insert("anchorTime", anchor->first);
        if (!option.messageTypes.isEmpty()) {
            QJsonArray types;
            for (auto t : option.messageTypes)
                types.append(int(t));
            args.insert("messageTypes", types);
        }
        const Reply r = co_await m_core.link.request(QString(req::kMessageHistory), args);
        if (!r.ok())
            co_return r.fail<List>();
        // The session may have ended while the request was out, and the account data used below
        // would no longer fit the answer.
        if (!m_core.session.loggedIn())
            co_return notLoggedIn<List>();
        all.append(m_core.account.prepareAll(codec::listFromJson<Message>(r.data, codec::messageFromJson)));
    }
    if (detail::LocalStore *store = m_core.account.store()) {
        // With onlyQueryLocal this set is empty, so no local copy is dropped as a duplicate.
        QSet<QString> inCloud;
        for (const Message &m : std::as_const(all))
            inCloud.insert(m.messageClientId);
        QList<Message> local;
        for (auto m : store->localMessages(option.conversationId, option.beginTime, end, limit, asc, anchor)) {
            if (inCloud.contains(m.messageClientId)) {
                // A send the service has after all: the cloud copy is the message.
                store->removeLocalMessage(m.messageClientId);
                continue;
            }
            // A send of an earlier session that never heard its outcome failed as far as the user knows.
            if (m.sendingState == SendingState::Sending && !m_sendsInFlight.contains(m.messageClientId))
                m.sendingState = SendingState::Failed;
            if (option.messageTypes.isEmpty() || option.messageTypes.contains(m.messageType))
                local.append(m);
        }
        all.append(m_core.account.prepareAll(std::move(local)));
    }
    // Sorting has to come before the cut. With a limit of 20, 20 cloud and 5 local messages make
    // 25, and the first 20 in the requested direction remain, whatever their source.
    std::sort(all.begin(), all.end(), [asc](const Message &a, const Message &b) { return asc ? newer(b, a) : newer(a, b); });
    if (all.size() > limit)
        all.resize(limit);
    co_return Result<List>::ok(all);
}

// Files a message under any sender and time, without a request to the service. An empty senderId
// means the own account, and a createTime of 0 or less means now.
QCoro::Task<Result<Message>> MessageService::insertMessageToLocal(Message message, QString conversationId,
                                                                  QString senderId, qint64 createTime)
{
    if (!m_core.session.loggedIn())
        co_return notLoggedIn<Message>();
    QString own;
    QString target;
    ConversationType type = ConversationType::Unknown;
    if (!codec::splitConversationId(conversationId, &own, &type, &target) || own != m_core.account.id())
        co_return Result<Message>::fail(code::kBadRequest, QString::fromUtf8("bad conversation id"));
    // An id the message already has is kept, so the caller can find it again under that id.
    if (message.messageClientId.isEmpty())
        message.messageClientId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    Message m = message;
    m.conversationId = conversationId;
    m.conversationType = type;
    m.receiverId = target;
    m.senderId = senderId.isEmpty() ? m_core.account.id() : senderId;
    m.isSelf = m.senderId == m_core.account.id();
    m.createTime = createTime > 0 ? createTime : m_core.settings.scheduler->nowMs();
    m.sendingState = SendingState::Succeeded;
    m.isLocalOnly = true;
    // Without a server id the message cannot be taken for one the service knows, for instance by
    // revokeMessage.
    m.messageServerId.clear();
    detail::LocalStore *store = m_core.account.store();
    if (!store)
        co_return Result<Message>::fail(code::kServerError, QString::fromUtf8("no local store"));
    store->putLocalMessage(m);
    if (!m_core.account.conversations().contains(conversationId)) {
        // Known only on this device until a message reaches the cloud.
        Conversation c;
        c.conversationId = conversationId;
        c.type = type;
        c.createTime = m.createTime;
        c.updateTime = m.createTime;
        m_core.conversation->apply(c, true);
    }
    // Comes after the message is stored and the conversation exists, since the conversation
    // service is told to look at both.
    m_core.conversation->localMessagesChanged(conversationId);
    // Reported like a received message, so an open history shows it without a new query.
    emit messagesReceived({m});
    co_return Result<Message>::ok(m);
}

// Changes the local extension without a request to the service. If the params hold none, nothing
// is stored, but the message is still reported and returned.
QCoro::Task<Result<Message>> MessageService::updateLocalMessage(Message message, UpdateLocalMessageParams params)
{
    detail::LocalStore *store = m_core.account.store();
    if (!m_core.session.loggedIn() || !store)
        co_return notLoggedIn<Message>();
    if (message.messageClientId.isEmpty())
        co_return Result<Message>::fail(code::kBadRequest, QString::fromUtf8("message has no client id"));
    Message updated = message;
    if (params.localExtension) {
        updated.localExtension = *params.localExtension;
        Message stored;
        // A message living only on this device is changed in its stored copy, which is then what
        // gets reported. For others, or when no such copy is found, the extension is kept
        // separately under the client id.
        if (message.isLocalOnly && store->updateLocalMessage(message.messageClientId, *params.localExtension, &stored))
            updated = stored;
        else
            store->setExtension(message.messageClientId, *params.localExtension);
    }
    emit receiveMessagesModified({updated});
    co_return Result<Message>::ok(updated);
}

} // namespace im

#include "moc_im_message_service.cpp"
