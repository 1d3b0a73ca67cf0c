#pragma once

// Request signing: every backend request carries _did, _cid, _v, _ts, _nonce and
// _sign. Only the query parameters are signed; path, headers and body are not.

#include "api/request_options.h"

#include <QString>

struct SignContext {
    QString deviceId;     // stored device id, or "unknown"
    QString version;      // running version and build, or "未知"
    qint64 timestampSec = 0;
    QString nonce;        // fresh v4 UUID, 36 characters
    QString salt;
};

class SignatureInterceptor {
public:
    static constexpr const char *kClientKind = "windows";

    // The wire query: the five signature parameters, the caller's parameters that
    // have a value (a key already present keeps its place), then "_sign".
    static QueryPairs onRequest(const QueryParams &callerParams, const SignContext &ctx);
    // Applies onRequest to the options with a context built for this moment.
    static void apply(RequestOptions &options, const QString &salt, const QString &version);

    // MD5 (lower-case hex) of "k=v&k=v..." over keys sorted by UTF-16 code units,
    // raw values, with the salt appended.
    static QString calculateSign(const QueryPairs &params, const QString &salt);
    // The text that calculateSign digests, without the salt.
    static QString canonicalText(const QueryPairs &params);

    // The stored device id or "unknown", read afresh each time.
    static QString lazyDeviceId();
    static QString newNonce();
};

// "k=v&k=v" with keys and values percent-encoded (RFC 3986 unreserved kept).
QByteArray encodeQuery(const QueryPairs &pairs);
