#pragma once

// One IM client signed in to an in-process devserver's IM service, recording what it pushes.

#include "dev_server.h"

#include "im_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include "await_task.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace test_support {

class ImTestSession {
public:
    ImTestSession();
    ~ImTestSession();

    // Signs in as accid with a token minted by the server; true once the service counts it online.
    bool login(devserver::DevServer &server, const QString &accid);

    im::Client &client() { return m_client; }
    // The conversation's messages, oldest first (none when the query failed).
    std::optional<QList<im::Message>> history(const QString &conversationId, int limit = 100);

    QList<im::CustomNotification> customs;
    QList<im::Message> received;
    QList<im::User> profiles;

private:
    QTemporaryDir m_dir;
    im::Client m_client;
};

} // namespace test_support
