/*
 * Attaches the bearer token to requests and turns a 401 answer into a call of the given sign-out
 * function.
 */
#include "api/auth_interceptor.h"

#include <QDebug>

void AuthInterceptor::onRequest(RequestOptions &options, const std::optional<QString> &token)
{
    if (token && !token->isEmpty())
        options.setHeader("Authorization", QByteArrayLiteral("Bearer ") + token->toUtf8());
}

void AuthInterceptor::onError(const RequestOptions &options, const TransportError &error,
                              const std::function<void()> &signOut)
{
    if (!error.response || error.response->status != 401)
        return;
    // Otherwise a sign-out handler that posts to this path could set itself off again.
    if (options.path == QLatin1String(kLogoutPath))
        return;
    if (signOut)
        signOut();
}
