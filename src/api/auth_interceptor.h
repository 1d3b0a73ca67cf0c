#pragma once

// Bearer token on the way out, forced sign-out on HTTP 401 on the way back.

#include "api/request_options.h"

#include <functional>
#include <optional>

class AuthInterceptor {
public:
    static constexpr const char *kLogoutPath = "/auth/logout";

    // Sets "Authorization: Bearer <token>" when the token is present and not empty.
    static void onRequest(RequestOptions &options, const std::optional<QString> &token);
    // Starts the sign-out on status 401 unless the request was the sign-out itself.
    static void onError(const RequestOptions &options, const TransportError &error,
                        const std::function<void()> &signOut);
};
