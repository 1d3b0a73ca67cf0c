#include "app/app_graph.h"

#include "app/composition_root.h"
#include "app/wiring/contacts_wiring.h"
#include "app/wiring/conversations_wiring.h"
#include "app/wiring/history_composer_wiring.h"
#include "app/wiring/orders_wiring.h"

namespace {

// The services are wired to each other before the graph takes any of them: NimService, for
// one, takes its IM SDK on first use.
bool wiredFirst()
{
    composition::wireServices();
    return true;
}

} // namespace

AppGraph::AppGraph()
    : m_wired(wiredFirst()),
      m_conversations(wiring::conversationEnv()),
      m_contacts(wiring::contactServices()),
      m_orderIntents(std::make_shared<OrderIntentApplications>(wiring::orderIntentPorts()))
{
    auto features = std::make_shared<AppFeatures>();
    features->conversations = &m_conversations;
    features->contacts = &m_contacts;
    features->messageList = [intents = m_orderIntents] { return wiring::messageListEnv(intents); };
    features->composer = wiring::composerServices;
    features->orderBloc = wiring::orderBlocPorts;
    features->orderStatusBar = wiring::orderStatusBarPorts;
    m_features = std::move(features);
}

AppGraph &appGraph()
{
    static AppGraph *graph = new AppGraph();
    return *graph;
}
