#pragma once

// One IM client signed in to an in-process devserver's IM service, recording what it pushes.

#include "dev_server.h"

#include "im_client.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QTemporaryDir>

#include <QCoro/QCoroTask>

#include <optional>

namespace test_support {

// Runs a task in a nested event loop for at most capMs; none when it did not finish.
template <class T>
std::optional<T> runFor(QCoro::Task<T> task, int capMs = 3000)
{
    std::optional<T> out;
    bool done = false;
    auto wrapper = [](QCoro::Task<T> t, std::optional<T> &o, bool &d) -> QCoro::Task<void> {
        o = co_await std::move(t);
        d = true;
    }(std::move(task), out, done);
    QElapsedTimer timer;
    timer.start();
    while (!done && timer.elapsed() < capMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
    return out;
}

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
