/*
 * Recomputes the salted MD5 of a request's parameters, compares it with the one sent, then checks
 * age and nonce. verify() records the nonce as its last step, so a request refused for its digest
 * or time stamp does not use one up. The seen nonces live in the object's memory, so the same
 * verifier has to serve successive requests for a repeat to be noticed.
 */
#include "signature_verifier.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace devserver {

SignatureVerifier::SignatureVerifier(QString salt) : m_salt(std::move(salt)) {}

QString SignatureVerifier::sign(const QueryList &params, const QString &salt)
{
    QueryList sorted = params;
    // QString's ordering is by UTF-16 code units, which is what the client sorts by.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    QStringList parts;
    parts.reserve(sorted.size());
    for (const auto &[key, value] : sorted)
        parts << key + QLatin1Char('=') + value;
    // The salt follows the last value with no separator: b=2, a=1 and the salt xyz give
    // a=1&b=2xyz.
    const QByteArray text = (parts.join(QLatin1Char('&')) + salt).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Md5).toHex());
}

SignatureVerifier::Outcome SignatureVerifier::verify(const QueryList &query, qint64 nowSecs)
{
    QueryList signedParams;
    QString signature;
    QSet<QString> keys;
    for (const auto &pair : query) {
        if (keys.contains(pair.first))
            return Outcome::Mismatch; // the client never repeats a key
        keys.insert(pair.first);
        if (pair.first == QLatin1String("_sign"))
            signature = pair.second;
        else
            signedParams.append(pair);
    }
    for (const char *required : {"_did", "_cid", "_v", "_ts", "_nonce", "_sign"}) {
        if (!keys.contains(QLatin1String(required)))
            return Outcome::Missing;
    }
    if (signature.compare(sign(signedParams, m_salt), Qt::CaseSensitive) != 0)
        return Outcome::Mismatch;

    QString tsText, nonce;
    for (const auto &[key, value] : signedParams) {
        if (key == QLatin1String("_ts"))
            tsText = value;
        else if (key == QLatin1String("_nonce"))
            nonce = value;
    }
    bool ok = false;
    const qint64 ts = tsText.toLongLong(&ok);
    if (!ok || std::llabs(nowSecs - ts) > kWindowSecs)
        return Outcome::Stale;

    if (nowSecs - m_lastPrune > kWindowSecs) {
        for (auto it = m_seenNonces.begin(); it != m_seenNonces.end();) {
            // A nonce stamped 1000 passes the age check up to 1300 and is dropped only after 1600,
            // so it is still remembered for as long as its time stamp is accepted.
            if (std::llabs(nowSecs - it.value()) > 2 * kWindowSecs)
                it = m_seenNonces.erase(it);
            else
                ++it;
        }
        m_lastPrune = nowSecs;
    }
    if (nonce.isEmpty() || m_seenNonces.contains(nonce))
        return Outcome::Replayed;
    m_seenNonces.insert(nonce, ts);
    return Outcome::Ok;
}

} // namespace devserver
