/*
 * Turns a caller's parameters into the signed query that goes on the wire. apply gathers device
 * id, version, time and nonce into a context, and onRequest merges them with the caller's pairs,
 * signs the result and appends the signature. The sorted order exists only inside the digest,
 * while encodeQuery writes the pairs in list order. Signing works on raw text, so percent-encoding
 * has to come afterwards.
 */
#include "api/signature_interceptor.h"

#include "api/http_client.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QUrl>
#include <QUuid>

#include <algorithm>

QueryPairs SignatureInterceptor::onRequest(const QueryParams &callerParams, const SignContext &ctx)
{
    QueryPairs out;
    // Room for the five fixed pairs and "_sign".
    out.reserve(callerParams.size() + 6);
    out.append({QStringLiteral("_did"), ctx.deviceId});
    out.append({QStringLiteral("_cid"), QString::fromLatin1(kClientKind)});
    out.append({QStringLiteral("_v"), ctx.version});
    out.append({QStringLiteral("_ts"), QString::number(ctx.timestampSec)});
    out.append({QStringLiteral("_nonce"), ctx.nonce});
    for (const auto &[key, value] : callerParams) {
        // Only a missing value is skipped; an empty text is still signed and sent as "key=".
        if (!value.text())
            continue;
        // A repeated key overwrites the earlier value, so page=1 followed by page=2 leaves one
        // pair, page=2. Unique keys also keep the sort in canonicalText unambiguous.
        auto it = std::find_if(out.begin(), out.end(), [&](const auto &p) { return p.first == key; });
        if (it != out.end())
            it->second = *value.text();
        else
            out.append({key, *value.text()});
    }
    // Computed before "_sign" is appended, since the digest cannot cover itself.
    const QString sign = calculateSign(out, ctx.salt);
    out.append({QStringLiteral("_sign"), sign});
    return out;
}

void SignatureInterceptor::apply(RequestOptions &options, const QString &salt, const QString &version)
{
    SignContext ctx;
    ctx.deviceId = lazyDeviceId();
    ctx.version = version;
    // Real time even under a test clock: the backend checks the time stamp.
    ctx.timestampSec = QDateTime::currentMSecsSinceEpoch() / 1000;
    ctx.nonce = newNonce();
    ctx.salt = salt;
    options.query = onRequest(options.queryParameters, ctx);
}

QString SignatureInterceptor::canonicalText(const QueryPairs &params)
{
    QueryPairs sorted = params;
    // QString ordering compares UTF-16 code units, which is the order the backend uses.
    std::sort(sorted.begin(), sorted.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    QString text;
    // Pairs b=2, a=1 become "a=1&b=2". An underscore sorts after capitals and before lower-case
    // letters: "Z", "_did", "a".
    for (const auto &[k, v] : sorted) {
        if (!text.isEmpty())
            text += QLatin1Char('&');
        text += k + QLatin1Char('=') + v;
    }
    return text;
}

QString SignatureInterceptor::calculateSign(const QueryPairs &params, const QString &salt)
{
    // The salt follows the last value with no separator: "a=1" and salt "xyz" digest "a=1xyz".
    const QByteArray input = (canonicalText(params) + salt).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(input, QCryptographicHash::Md5).toHex());
}

QString SignatureInterceptor::lazyDeviceId()
{
    const auto id = HttpClient::currentDeviceId();
    if (!id || id->isEmpty())
        return QStringLiteral("unknown");
    return *id;
}

QString SignatureInterceptor::newNonce()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
}

QByteArray encodeQuery(const QueryPairs &pairs)
{
    QByteArray out;
    for (const auto &[k, v] : pairs) {
        if (!out.isEmpty())
            out.append('&');
        // A value signed as "a b" travels as "a%20b"; signing the encoded form would give another
        // digest.
        out.append(QUrl::toPercentEncoding(k));
        out.append('=');
        out.append(QUrl::toPercentEncoding(v));
    }
    return out;
}
