#pragma once

// Everything the update service takes from its surroundings; tests replace each part.

#include "utils/result.h"

#include <QJsonValue>
#include <QPair>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>

struct UpdateEnvironment {
    // The running program; empty: QCoreApplication::applicationFilePath().
    QString executablePath;
    // Version text and build number text of the running program; empty: the build settings.
    std::function<QPair<QString, QString>()> platformVersion;
    // Folder for the downloaded package; empty: the system temporary folder.
    QString tempDir;
    // GET /app/version with its whole body; empty: the shared HTTP client.
    std::function<QCoro::Task<Result<QJsonValue>>()> fetchManifest;
    // Starts a program detached; empty: QProcess::startDetached.
    std::function<bool(const QString &program, const QStringList &args, const QString &workDir)> startDetached;
    // Ends the process; empty: QCoreApplication::exit.
    std::function<void(int code)> exitProcess;
    // 0: QCoreApplication::applicationPid().
    qint64 processId = 0;
    // Largest total uncompressed size of a package.
    qint64 maxUnpackedBytes = qint64(4) << 30;
    // Abort a download that receives nothing for this long.
    int downloadStallTimeoutMs = 30'000;
    // Plain http package URLs are accepted only for a loopback host.
    bool allowLoopbackHttp = true;
};
