#include "app/app_graph.h"

#include "app/wiring/conversations_wiring.h"
#include "app/wiring/history_composer_wiring.h"
#include "app/wiring/orders_wiring.h"

AppGraph::AppGraph()
    : m_conversations(wiring::conversationEnv()),
      m_orderIntents(std::make_shared<OrderIntentApplications>(wiring::orderIntentPorts()))
{
    auto features = std::make_shared<AppFeatures>();
    features->conversations = &m_conversations;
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
