/*
 * Hands out the services of the application graph, stopping the program where a required one is
 * absent, and holds back work until the IM login is in. That work waits on two triggers, the login
 * state and a timer, and runs on whichever comes first.
 */
#include "presentation/pexo_app_blocs.h"

#include "presentation/app_features.h"

#include <QPointer>
#include <QTimer>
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

void PexoAppBlocs::afterImLogin(QObject *context, std::function<void()> work)
{
    struct Once {
        QPointer<QObject> context;
        std::function<void()> work;
        utils::Subscription loggedIn;
    };
    // The timer's callback owns this shared state. The login listener holds it weakly, since the
    // state owns that subscription and a strong reference would form a cycle.
    auto once = std::make_shared<Once>();
    once->context = context;
    once->work = std::move(work);
    const auto fire = [](const std::shared_ptr<Once> &o) {
        o->loggedIn.cancel();
        // The work is taken out before it runs, so the second trigger finds nothing left to do.
        if (auto w = std::exchange(o->work, {}); w && o->context)
            w();
    };
    const ConversationEnv *env = m_features ? m_features->conversations : nullptr;
    if (!env || !env->imLoginState) {
        QTimer::singleShot(0, context, [once, fire] { fire(once); });
        return;
    }
    // A published value reaches its listener in a later turn; the login state replays.
    once->loggedIn = env->imLoginState().listen([weak = std::weak_ptr<Once>(once), fire](const bool &in) {
        if (const auto o = weak.lock(); o && in)
            fire(o);
    });
    QTimer::singleShot(kAheadFallbackMs, context, [once, fire] { fire(once); });
}
