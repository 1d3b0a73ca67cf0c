#pragma once

// A loopback HTTP server for client tests: records every request as it arrived
// (method, encoded path, raw query, raw body, headers) and answers canned replies.
// Also small helpers to run client coroutines in tests.

#include "await_task.h"
#include "service/token_protector.h"

#include <QAbstractHttpServer>
#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QHttpServerResponder;
class QTcpSocket;

namespace test_support {

struct RecordedRequest {
    QByteArray method;
    QByteArray path;     // as sent, percent-encoding kept, including the "/api/v1" prefix
    QByteArray rawQuery; // as sent
    QByteArray body;
    QList<std::pair<QByteArray, QByteArray>> headers;

    // The query decoded, in wire order.
    QList<std::pair<QString, QString>> query() const;
    std::optional<QString> queryValue(const QString &key) const;
    QStringList queryKeys() const;
    std::optional<QByteArray> header(const QByteArray &name) const;
    // The path without the "/api/v1" prefix.
    QByteArray apiPath() const;
};

struct CannedReply {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    bool stall = false; // never answer

    // {"code":code,"message":message,"data":data}
    static CannedReply envelope(const QJsonValue &data = QJsonValue::Null, int code = 0, const QString &message = {},
                                int status = 200);
    static CannedReply raw(const QByteArray &body, int status = 200, const QByteArray &contentType = "application/json");
    static CannedReply stalled();
};

class RecordingServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit RecordingServer(QObject *parent = nullptr);
    ~RecordingServer() override;

    // Listens on 127.0.0.1 and a free port.
    bool start();
    quint16 port() const { return m_port; }
    QString baseUrl() const;    // "http://127.0.0.1:<port>"
    QString apiBaseUrl() const; // baseUrl() + "/api/v1"

    // Replies are used in order; when none is queued the default answers.
    void enqueue(const CannedReply &reply);
    void setDefaultReply(const CannedReply &reply) { m_default = reply; }

    const QList<RecordedRequest> &requests() const { return m_requests; }
    RecordedRequest last() const { return m_requests.isEmpty() ? RecordedRequest{} : m_requests.last(); }
    int count() const { return int(m_requests.size()); }
    void clear() { m_requests.clear(); }

    // Runs the event loop until `n` requests arrived (at most timeoutMs of real time).
    bool waitForRequests(int n, int timeoutMs = 1000);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    quint16 m_port = 0;
    QList<RecordedRequest> m_requests;
    std::deque<CannedReply> m_queue;
    CannedReply m_default = CannedReply::envelope();
    std::vector<std::unique_ptr<QHttpServerResponder>> m_stalled;
};

// Reversible stand-in for the platform protection: "fake:" + base64.
class FakeTokenProtector final : public TokenProtector {
public:
    QCoro::Task<std::optional<QString>> protect(QString token, QString scope) override;
    QCoro::Task<std::optional<QString>> unprotect(QString stored) override;
    QCoro::Task<void> remove(QString stored) override;
    bool isProtected(const QString &stored) const override;

    bool failProtect = false;
    int removeCalls = 0;
};

} // namespace test_support
