#include "app/app_graph.h"

#include "app/wiring/history_composer_wiring.h"
#include "app/wiring/orders_wiring.h"

AppGraph::AppGraph() : m_orderIntents(std::make_shared<OrderIntentApplications>(wiring::orderIntentPorts()))
{
    auto features = std::make_shared<AppFeatures>();
    features->messageList = [intents = m_orderIntents] { return wiring::messageListEnv(intents); };
    m_features = std::move(features);
}

AppGraph &appGraph()
{
    static AppGraph *graph = new AppGraph();
    return *graph;
}
