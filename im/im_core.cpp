#include "im_core.h"

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSslSocket>
#include <QStandardPaths>
#include <QThreadPool>

#include <mutex>

namespace im::detail {

Q_LOGGING_CATEGORY(lcIm, "pexo.im")

Core::~Core()
{
    *alive = false;
}

// The first link loads the TLS backend and the first device store the SQLite driver, tens of
// milliseconds of library loading each: done on a worker at initialisation, they are ready by
// the sign-in instead of holding the GUI thread there. Both loads are thread-safe in Qt.
void loadLibrariesAhead()
{
    static std::once_flag once;
    std::call_once(once, [] {
        QThreadPool::globalInstance()->start([] {
            QSslSocket::supportsSsl();
            const QString name = QStringLiteral("im-load-ahead");
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
                db.setDatabaseName(QStringLiteral(":memory:"));
                db.open();
                db.close();
            }
            QSqlDatabase::removeDatabase(name);
        });
    });
}

QCoro::Task<Result<>> Core::initialize(InitOptions opts)
{
    if (settings.initialized)
        co_return Result<>::ok();
    if (opts.appKey.isEmpty())
        co_return Result<>::fail(code::kBadRequest, QString::fromUtf8("appKey is empty"));
    settings.options = opts;
    settings.dataDir = opts.sdkRootDir.value_or(QString());
    if (settings.dataDir.isEmpty())
        settings.dataDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    settings.deviceId = LocalStore::deviceId(settings.dataDir);
    if (settings.options.linkOption.serverUrl.isEmpty())
        settings.options.linkOption.serverUrl = QUrl(QString::fromUtf8("ws://127.0.0.1:18480/im"));
    settings.initialized = true;
    loadLibrariesAhead();
    co_return Result<>::ok();
}

} // namespace im::detail
