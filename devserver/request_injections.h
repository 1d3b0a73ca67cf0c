#pragma once

#include <QByteArray>
#include <QHttpServerRequest>
#include <QList>
#include <QString>

#include <optional>

namespace devserver {

// A planned misbehaviour for the next request(s) to one API path.
struct Injection {
    QString path;                          // relative to /api/v1, decoded ("/user/me")
    std::optional<QHttpServerRequest::Method> method; // none: any method
    std::optional<int> httpStatus;         // answer with this status instead of running the route
    std::optional<int> code;               // answer with this envelope code instead of running the route
    QString message;
    std::optional<QByteArray> body;        // answer with exactly these bytes
    QByteArray contentType = "application/json";
    bool malformed = false;                // answer with a truncated JSON body
    int delayMs = 0;                       // answer (whatever it is) this much later
    bool stall = false;                    // never answer
    int times = 1;                         // how many requests it applies to

    bool replacesAnswer() const { return httpStatus || code || body || malformed; }
};

class RequestInjections {
public:
    void add(Injection injection);
    // The first injection matching the request, counted as used.
    std::optional<Injection> take(QHttpServerRequest::Method method, const QString &path);
    void clear();
    int pending() const { return int(m_items.size()); }

private:
    QList<Injection> m_items;
};

} // namespace devserver
