#pragma once

// A bare client of the IM service's JSON frames, so tests can send exactly what a
// client (or an attacker) would and read every answer and event.

#include "dev_server.h"
#include "im/im_service.h"
#include "raw_http.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QWebSocket>

#include <memory>

namespace test_support {

class ImWireClient {
public:
    ImWireClient() : m_socket(std::make_unique<QWebSocket>())
    {
        QObject::connect(m_socket.get(), &QWebSocket::binaryMessageReceived, m_socket.get(), [this](const QByteArray &b) {
            const QJsonObject o = QJsonDocument::fromJson(b).object();
            if (o.contains(QStringLiteral("event")))
                events.append(o);
            else
                m_replies.insert(o.value(QStringLiteral("id")).toInteger(), o);
        });
    }

    bool open(quint16 port)
    {
        m_socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(port)));
        return waitFor([this] { return m_socket->state() == QAbstractSocket::ConnectedState; });
    }

    // Opens the link and signs in with a fresh token; false when either fails.
    bool login(devserver::DevServer &server, const QString &accid, const QString &device = QStringLiteral("d1"))
    {
        if (!open(server.port()))
            return false;
        const QJsonObject r = call(QStringLiteral("login"), {{"accountId", accid},
                                                              {"token", server.im().mintToken(accid)},
                                                              {"clientType", 1},
                                                              {"deviceId", device}});
        return r.value(QStringLiteral("code")).toInt(-1) == 0;
    }

    // One request and its answer (an empty object when none came within a second).
    QJsonObject call(const QString &op, const QJsonObject &args = {})
    {
        const qint64 id = m_next++;
        m_socket->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{"id", id}, {"op", op}, {"args", args}}).toJson(QJsonDocument::Compact)));
        waitFor([&] { return m_replies.contains(id); });
        return m_replies.take(id);
    }
    int code(const QString &op, const QJsonObject &args = {})
    {
        return call(op, args).value(QStringLiteral("code")).toInt(-1);
    }

    QWebSocket &socket() { return *m_socket; }

    QList<QJsonObject> events;

private:
    std::unique_ptr<QWebSocket> m_socket;
    QHash<qint64, QJsonObject> m_replies;
    qint64 m_next = 1;
};

} // namespace test_support
