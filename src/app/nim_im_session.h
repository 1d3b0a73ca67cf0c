/*
 * Puts a NimService behind the ImSession interface, so code written against ImSession can drive
 * the service without depending on its type.
 */
#pragma once

// The IM session of the sign-in flows and the tip sound, over NimService.

#include "service/im_session.h"

class NimService;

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

private:
    // Held by reference and not owned, so the service must outlive this object.
    NimService &m_nim;
};
