#include "presentation/pexo_app_blocs.h"

#include "presentation/app_features.h"

#include <QtGlobal>

void PexoAppBlocs::setFeatures(std::shared_ptr<const AppFeatures> features)
{
    m_features = std::move(features);
}

ConversationEnv &PexoAppBlocs::conversationEnv()
{
    // A graph without the conversations' world is a wiring fault, not a state to run in.
    if (!m_features || !m_features->conversations)
        qFatal("PexoAppBlocs: the application graph gave no conversation environment");
    return *m_features->conversations;
}

ContactServices &PexoAppBlocs::contactServices()
{
    if (!m_features || !m_features->contacts)
        qFatal("PexoAppBlocs: the application graph gave no contact services");
    return *m_features->contacts;
}
