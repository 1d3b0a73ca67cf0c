/*
 * Answers the SDK calls with a "not initialised" failure, as the default for subclasses that
 * override just a part of them. The coroutine defaults go through one helper, unavailable(), and
 * finish without suspending, so a caller awaiting them gets its answer at once. Arguments are
 * ignored and no signal is emitted. The moc file included at the end brings in the code behind the
 * signals declared in the header.
 */
#include "api/nim/nim_sdk.h"

namespace {

// T cannot be deduced, as there is no argument, so each caller names the payload type of its own
// result. The failure carries both a code to test and a text to log.
template <class T>
im::Result<T> unavailable()
{
    return im::Result<T>::fail(im::code::kNotInitialized, QStringLiteral("IM SDK not available"));
}

} // namespace

QCoro::Task<im::Result<>> NimSdk::initialize(im::InitOptions) { co_return unavailable<im::Void>(); }
// The token provider is not called, so no token is fetched for a login that cannot happen.
QCoro::Task<im::Result<>> NimSdk::login(QString, TokenProvider) { co_return unavailable<im::Void>(); }
// A failure and not a logged-out status: the caller can tell "no SDK" from "nobody logged in".
QCoro::Task<im::Result<im::LoginStatus>> NimSdk::getLoginStatus() { co_return unavailable<im::LoginStatus>(); }
QCoro::Task<im::Result<>> NimSdk::logout() { co_return unavailable<im::Void>(); }

QCoro::Task<im::Result<im::ConversationListResult>> NimSdk::getConversationList(int, int)
{
    // With this as its page source, NimConversationListReader::read() stops at the first page and
    // returns an empty list with complete set to false.
    co_return unavailable<im::ConversationListResult>();
}
QCoro::Task<im::Result<im::Conversation>> NimSdk::getConversation(QString) { co_return unavailable<im::Conversation>(); }
QCoro::Task<im::Result<im::Conversation>> NimSdk::createConversation(QString) { co_return unavailable<im::Conversation>(); }
QCoro::Task<im::Result<>> NimSdk::deleteConversation(QString, bool) { co_return unavailable<im::Void>(); }
QCoro::Task<im::Result<>> NimSdk::clearUnreadCountByIds(QStringList) { co_return unavailable<im::Void>(); }
QCoro::Task<im::Result<>> NimSdk::stickTopConversation(QString, bool) { co_return unavailable<im::Void>(); }
QCoro::Task<im::Result<>> NimSdk::setTeamMessageMuteMode(QString, im::TeamType, im::TeamMessageMuteMode)
{
    co_return unavailable<im::Void>();
}
QCoro::Task<im::Result<>> NimSdk::setP2PMessageMuteMode(QString, im::P2PMessageMuteMode) { co_return unavailable<im::Void>(); }

// The create calls fail as well, so a sender that checks their result stops before it has a
// message to send.
QCoro::Task<im::Result<im::Message>> NimSdk::createTextMessage(QString) { co_return unavailable<im::Message>(); }
QCoro::Task<im::Result<im::Message>> NimSdk::createCustomMessage(QString, QString) { co_return unavailable<im::Message>(); }
QCoro::Task<im::Result<im::Message>> NimSdk::createTipMessage(QString) { co_return unavailable<im::Message>(); }
QCoro::Task<im::Result<im::Message>> NimSdk::createForwardMessage(im::Message) { co_return unavailable<im::Message>(); }
QCoro::Task<im::Result<im::SendResult>> NimSdk::sendMessage(im::Message, QString) { co_return unavailable<im::SendResult>(); }
QCoro::Task<im::Result<>> NimSdk::revokeMessage(im::Message) { co_return unavailable<im::Void>(); }
QCoro::Task<im::Result<>> NimSdk::deleteMessage(im::Message) { co_return unavailable<im::Void>(); }
QCoro::Task<im::Result<>> NimSdk::clearHistoryMessage(im::ClearHistoryMessageOption) { co_return unavailable<im::Void>(); }
QCoro::Task<im::Result<QList<im::Message>>> NimSdk::getMessageList(im::MessageListOption)
{
    // Reported as a failure, not as an empty list, which would look like a conversation without
    // messages.
    co_return unavailable<QList<im::Message>>();
}
QCoro::Task<im::Result<im::Message>> NimSdk::insertMessageToLocal(im::Message, QString, qint64) { co_return unavailable<im::Message>(); }
QCoro::Task<im::Result<im::Message>> NimSdk::updateLocalMessage(im::Message, im::UpdateLocalMessageParams)
{
    co_return unavailable<im::Message>();
}

QCoro::Task<im::Result<im::Team>> NimSdk::getTeamInfo(QString, im::TeamType) { co_return unavailable<im::Team>(); }
QCoro::Task<im::Result<im::TeamMemberListResult>> NimSdk::getTeamMemberList(QString, im::TeamType, im::TeamMemberQueryOption)
{
    co_return unavailable<im::TeamMemberListResult>();
}
QCoro::Task<im::Result<QList<im::TeamMember>>> NimSdk::getTeamMemberListByIds(QString, im::TeamType, QStringList)
{
    co_return unavailable<QList<im::TeamMember>>();
}
// The exception among these defaults: it is synchronous and has no room for an error, so "no SDK"
// and "team not kept" look the same to the caller.
std::optional<im::KeptTeam> NimSdk::keptTeam(const QString &) const { return std::nullopt; }

QCoro::Task<im::Result<QList<im::User>>> NimSdk::getUserList(QStringList) { co_return unavailable<QList<im::User>>(); }
// The failed result keeps a caller from reading a missing entry as "not blocked"; success has to
// be checked before the map is used. The same holds for checkFriend().
QCoro::Task<im::Result<QMap<QString, bool>>> NimSdk::checkBlock(QStringList) { co_return unavailable<QMap<QString, bool>>(); }
QCoro::Task<im::Result<QMap<QString, bool>>> NimSdk::checkFriend(QStringList) { co_return unavailable<QMap<QString, bool>>(); }
// Code that overrides subscribing will normally want to override unsubscribing too, or the second
// call still fails.
QCoro::Task<im::Result<QStringList>> NimSdk::subscribeUserStatus(im::SubscribeUserStatusOption) { co_return unavailable<QStringList>(); }
QCoro::Task<im::Result<QStringList>> NimSdk::unsubscribeUserStatus(im::UnsubscribeUserStatusOption)
{
    co_return unavailable<QStringList>();
}

#include "moc_nim_sdk.cpp"
