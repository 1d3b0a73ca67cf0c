#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSet>

namespace im {

namespace detail {
class Core;
class EventSignals;
class Sync;
} // namespace detail

class MessageService : public QObject {
    Q_OBJECT
public:
    explicit MessageService(detail::Core &core, QObject *parent = nullptr);

    static constexpr qint64 kSendPatienceMs = 120000;

    // Creation is local and immediate; the message gets its client id here.
    Result<Message> createTextMessage(const QString &text) const;
    Result<Message> createCustomMessage(const QString &text, const QString &rawAttachment) const;
    Result<Message> createTipMessage(const QString &text) const;
    // A fresh copy (new client id, no server id) of any kind of message.
    Result<Message> createForwardMessage(const Message &message) const;

    // Reports the message on sendMessageStatus twice under one client id: Sending, then
    // Succeeded (with server id and time) or Failed. Resolves after the server's answer: while
    // the link is away, or an answer did not come, it is asked again once the link is back,
    // for up to kSendPatienceMs. Until the outcome is known the message is kept on the device
    // (a failed one too, with its state), so the history shows it after a restart.
    QCoro::Task<Result<SendResult>> sendMessage(Message message, QString conversationId);
    // Only the sender, within two minutes.
    QCoro::Task<Result<>> revokeMessage(Message message, RevokeMessageParams params = {});
    QCoro::Task<Result<>> deleteMessage(Message message, QString serverExtension = {}, bool onlyDeleteLocal = false);
    QCoro::Task<Result<>> clearHistoryMessage(ClearHistoryMessageOption option);
    // Cloud history merged with this device's local messages.
    QCoro::Task<Result<QList<Message>>> getMessageList(MessageListOption option);
    // Stored on this device only; never sent, never counted as unread.
    QCoro::Task<Result<Message>> insertMessageToLocal(Message message, QString conversationId, QString senderId,
                                                      qint64 createTime);
    // Also reported on receiveMessagesModified.
    QCoro::Task<Result<Message>> updateLocalMessage(Message message, UpdateLocalMessageParams params);

signals:
    void messagesReceived(const QList<im::Message> &messages);
    void receiveMessagesModified(const QList<im::Message> &messages);
    void sendMessageStatus(const im::Message &message);
    void sendMessageProgress(const QString &messageClientId, int progress);
    void messageRevokeNotifications(const QList<im::RevokeNotification> &notifications);
    void messageDeletedNotifications(const QList<im::DeletedNotification> &notifications);
    void clearHistoryNotifications(const QList<im::ClearHistoryNotification> &notifications);

private:
    friend class detail::EventSignals;
    friend class detail::Sync;
    // A pushed message event, reported (false: not one of this service's).
    bool takeEvent(const QString &event, const QJsonObject &data);
    // Messages the inbox brought, in a run: their stored extensions read at once.
    void received(QList<Message> messages);
    // The service told it has these own messages (the inbox, or the number of an event of this
    // device's): a send in flight takes it as its outcome should its answer be lost; one of an
    // earlier session, kept on the device without an outcome, is shown sent.
    void storedAtService(const QList<Message> &messages);

    detail::Core &m_core;
    // Client ids of the sends waiting for their outcome, and those of them the service told it
    // has (their message as stored).
    QSet<QString> m_sendsInFlight;
    QHash<QString, Message> m_storedSends;
};

} // namespace im
