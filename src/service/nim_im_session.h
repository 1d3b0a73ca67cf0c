#pragma once

// NimService seen through what the sign-in flows and the tip sound need of the IM layer.

#include "api/nim/nim_service.h"
#include "service/im_session.h"

class NimImSession final : public ImSession {
public:
    explicit NimImSession(NimService &nim) : m_nim(nim) {}

    QCoro::Task<> preInit() override;
    QCoro::Task<bool> login(QString accid, TokenProvider tokenProvider) override;
    QCoro::Task<> logout() override;

    utils::Stream<ImKicked> kickedOffline() const override;
    utils::Stream<int> connectStatus() const override;
    utils::Stream<int> dataSyncState() const override;
    utils::Stream<int> conversationSyncStatus() const override;
    utils::Stream<std::vector<ImMessageBrief>> messageAdd() const override;

    // Data-sync states are numbered from 1 by the SDK; the sign-in state counts from 0.
    static int dataSyncIndex(im::DataSyncState s) { return int(s) - int(im::DataSyncState::Waiting); }

private:
    NimService &m_nim;
};
