#pragma once

#include <QHash>
#include <QList>
#include <QString>

#include <utility>

namespace devserver {

using QueryList = QList<std::pair<QString, QString>>;

// Checks the signature query parameters the client adds to every request:
// an MD5 over the sorted "key=value" texts (all but "_sign") followed by the salt,
// a time stamp within five minutes and a one-time nonce.
class SignatureVerifier {
public:
    enum class Outcome { Ok, Missing, Mismatch, Stale, Replayed };

    static constexpr qint64 kWindowSecs = 300;

    explicit SignatureVerifier(QString salt);

    Outcome verify(const QueryList &query, qint64 nowSecs);

    // The digest the client computes over `params` (which must not hold "_sign").
    static QString sign(const QueryList &params, const QString &salt);

private:
    QString m_salt;
    QHash<QString, qint64> m_seenNonces; // nonce -> its time stamp
    qint64 m_lastPrune = 0;
};

} // namespace devserver
