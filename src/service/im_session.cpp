/*
 * Holds the session pointer that install sets and instance reads, without any locking.
 */
#include "service/im_session.h"

namespace {
ImSession *g_session = nullptr;
}

ImSession &ImSession::instance()
{
    if (g_session)
        return *g_session;
    static NullImSession none;
    return none;
}

void ImSession::install(ImSession *session) { g_session = session; }
