/*
 * Passes the sign-in calls straight on to NimService and narrows its event streams to plain
 * numbers and small structs. Each mapping works on one event at a time and captures nothing, so it
 * keeps no state of the session. The NimService is held by reference and must outlive this object.
 */
#include "service/nim_im_session.h"

QCoro::Task<> NimImSession::preInit() { co_await m_nim.preInitSDK(); }

QCoro::Task<bool> NimImSession::login(QString accid, TokenProvider tokenProvider)
{
    co_return co_await m_nim.loginSDK(accid, std::move(tokenProvider));
}

QCoro::Task<> NimImSession::logout() { co_await m_nim.logoutSDK(); }

utils::Stream<ImKicked> NimImSession::kickedOffline() const
{
    return m_nim.onKickedOffline().map([](const im::KickedOfflineDetail &) { return ImKicked{}; });
}

utils::Stream<int> NimImSession::connectStatus() const
{
    return m_nim.onConnectStatus().map([](const im::ConnectStatus &s) { return int(s); });
}

utils::Stream<int> NimImSession::dataSyncState() const
{
    return m_nim.onDataSyncState().map([](const im::DataSyncState &s) { return dataSyncIndex(s); });
}

utils::Stream<int> NimImSession::conversationSyncStatus() const
{
    return m_nim.conversationSyncStatusStream().map([](const ConversationSyncStatus &s) { return int(s); });
}

utils::Stream<std::vector<ImMessageBrief>> NimImSession::messageAdd() const
{
    return m_nim.messageAdd().map([](const QList<im::Message> &list) {
        std::vector<ImMessageBrief> out;
        out.reserve(list.size());
        // Order and count are kept, and an empty list goes on as an empty vector.
        for (const auto &m : list)
            out.push_back(ImMessageBrief{m.senderId, m.conversationId});
        return out;
    });
}
