#pragma once

// The application's object graph: what lives for the whole run and the ports of every
// feature, built once. The per-feature wiring files under wiring/ fill the ports; start-up
// and the root view's pages take them from here.

#include "presentation/app_features.h"
#include "presentation/orders/order_intent_applications.h"

#include <memory>

class AppGraph {
public:
    AppGraph();
    AppGraph(const AppGraph &) = delete;
    AppGraph &operator=(const AppGraph &) = delete;

    const std::shared_ptr<const AppFeatures> &features() const { return m_features; }
    // The players' order applications in flight; outlive every message row.
    const std::shared_ptr<OrderIntentApplications> &orderIntents() const { return m_orderIntents; }
    ConversationEnv &conversations() { return m_conversations; }
    ContactServices &contacts() { return m_contacts; }

private:
    [[maybe_unused]] bool m_wired;
    ConversationEnv m_conversations;
    ContactServices m_contacts;
    std::shared_ptr<OrderIntentApplications> m_orderIntents;
    std::shared_ptr<const AppFeatures> m_features;
};

// The graph of this process, built on first use by start-up.
AppGraph &appGraph();
