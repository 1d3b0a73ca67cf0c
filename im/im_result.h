#pragma once

// Outcome of every IM call: a code (0 or 200 is success), the data on success and a
// readable detail on failure. Service errors are codes, never exceptions.

#include "protocol/im_protocol_limits.h"

#include <QString>

#include <optional>
#include <utility>

namespace im {

// Result codes. 0 and 200 mean success everywhere; the two subscription codes are fixed
// by the client, the rest are ours.
namespace code {
inline constexpr int kOk = 0;
inline constexpr int kOkHttp = 200;
inline constexpr int kBadRequest = 414;          // missing or malformed argument
inline constexpr int kNoPermission = 403;
inline constexpr int kNotFound = 404;
inline constexpr int kTimeout = 408;
inline constexpr int kServerError = 500;
inline constexpr int kInvalidToken = 302;        // login refused: bad or empty token
inline constexpr int kNotInitialized = 190001;
inline constexpr int kNotLoggedIn = 190002;
inline constexpr int kDisconnected = 190003;     // connection lost before the answer came
inline constexpr int kLoginInProgress = 190004;
inline constexpr int kKicked = 190005;
inline constexpr int kNotTeamMember = 802;
inline constexpr int kTeamNotFound = 803;
inline constexpr int kChatBanned = 806;
inline constexpr int kRevokeTimeExceeded = 508;
inline constexpr int kBlocked = 7101;            // the recipient blocked the sender
inline constexpr int kCardNotAllowed = 7102;     // card types reserved to the system account
inline constexpr int kTextTooLong = protocol::kTextTooLongCode; // a text longer than kMaxTextLength
inline constexpr int kUnsubscribeNotSubscribed = 119301;
inline constexpr int kSubscribeRepeated = 119302;
} // namespace code

inline bool isSuccessCode(int c) { return c == code::kOk || c == code::kOkHttp; }

// Payload of calls that answer nothing but a code.
struct Void {
    bool operator==(const Void &) const = default;
};

template <class T = Void>
struct Result {
    int code = code::kOk;
    std::optional<T> data;
    QString errorDetails;

    bool isSuccess() const { return isSuccessCode(code); }
    explicit operator bool() const { return isSuccess(); }

    static Result ok(T value = T{})
    {
        Result r;
        r.data = std::move(value);
        return r;
    }
    static Result fail(int c, QString details = {})
    {
        Result r;
        r.code = c;
        r.errorDetails = std::move(details);
        return r;
    }
    // Same failure carried as another payload type.
    template <class U>
    Result<U> as() const
    {
        return Result<U>::fail(code, errorDetails);
    }
};

} // namespace im
