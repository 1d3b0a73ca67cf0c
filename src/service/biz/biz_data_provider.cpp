/*
 * Creates the process-wide business cache and empties it between sessions. configure() parks the
 * ports in statics, and the first instance() call copies them, so it must run before that; later
 * calls do not reach the existing instance.
 */
#include "service/biz/biz_data_provider.h"

namespace {

BizBackend &configuredBackend()
{
    static BizBackend b;
    return b;
}

BizSession &configuredSession()
{
    static BizSession s;
    return s;
}

} // namespace

BizDataProvider &BizDataProvider::instance()
{
    // Never deleted, so its destructor does not run at exit.
    static BizDataProvider *p = new BizDataProvider(NimService::instance(), configuredBackend(), configuredSession());
    return *p;
}

void BizDataProvider::configure(BizBackend backend, BizSession session)
{
    configuredBackend() = std::move(backend);
    configuredSession() = std::move(session);
}

BizDataProvider::BizDataProvider(NimService &nim, BizBackend backend, BizSession session)
    : m_ctx(nim, std::move(backend), std::move(session))
{
}

BizDataProvider::~BizDataProvider() = default;

void BizDataProvider::clear()
{
    // Every load started before this point drops its result.
    m_ctx.startNextSession();
    m_users.clear();
    m_groups.clear();
    m_orders.clear();
    m_summaries.clear();
    m_presence.clear();
    m_ctx.conversations.clear();
    m_nimEvents.clear();
}
