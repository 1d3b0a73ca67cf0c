#pragma once

// Maps every backend failure to one Chinese sentence and, where the backend gave
// one, its business code.

#include "api/request_options.h"

#include <functional>
#include <optional>
#include <utility>

class ErrorInterceptor {
public:
    static constexpr int kSessionInvalidCode = 1015;

    // For answers with status 2xx: a rejection when the envelope carries a code other
    // than 0 (1015 also starts the sign-out); nullopt passes the answer on.
    static std::optional<TransportError> onResponse(const RequestOptions &options, const HttpResponse &response,
                                                    const std::function<void()> &signOut);
    // Attaches the mapped message and code (unless already attached) and writes the
    // "[API Error]" lines.
    static TransportError onError(const RequestOptions &options, TransportError error);
    // Message and code from an error body, else from the status table.
    static ApiErrorInfo extractFromResponse(const std::optional<HttpResponse> &response);

    static QString messageForStatus(int status);
    static ApiErrorInfo messageForKind(TransportErrorKind kind, const std::optional<HttpResponse> &response);
};
