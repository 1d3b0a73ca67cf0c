#pragma once

// Makes sure one client runs per user. The first start holds a lock file and
// listens on a local socket that only this user may open; a second start asks
// it to come to the front and exits.

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>

class QLocalServer;

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // The only request the running instance accepts.
    static constexpr const char *kFocusRequest = "focus\n";
    static constexpr const char *kFocusAnswer = "ok\n";
    static constexpr int kRequestTimeoutMs = 2000;

    // key: names the lock and the socket; the default is per user.
    explicit SingleInstance(QString key = defaultKey(), QObject *parent = nullptr);
    ~SingleInstance() override;

    // "pexo-" and a digest of the user's home folder (PEXO_INSTANCE_KEY replaces it).
    static QString defaultKey();

    // True when this process is the first; it then keeps the guard for its lifetime.
    bool tryBecomeFirst();
    bool isFirst() const { return m_first; }

    // Asks the running instance to come to the front; an error text, or "" when it answered.
    QCoro::Task<QString> requestFocus();

    QString serverName() const;

signals:
    void focusRequested();

private:
    void onNewConnection();

    class Lock;

    QString m_key;
    bool m_first = false;
    std::unique_ptr<Lock> m_lock;
    QLocalServer *m_server = nullptr;
};

// What a second start does: log, ask the running instance to the front, answer the exit code (0).
QCoro::Task<int> runAsSecondInstance(SingleInstance &guard);
// Runs that and ends the event loop with its code, once the loop runs.
void exitAsSecondInstance(SingleInstance &guard);
