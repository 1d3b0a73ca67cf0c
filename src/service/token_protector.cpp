#include "service/token_protector.h"

#include <QByteArray>
#include <QDebug>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dpapi.h>
#else
#include <qt6keychain/keychain.h>
#include <qcoro/qcorosignal.h>
#endif

QCoro::Task<std::optional<QString>> MemoryOnlyTokenProtector::protect(QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MemoryOnlyTokenProtector::unprotect(QString)
{
    co_return std::nullopt;
}

QCoro::Task<void> MemoryOnlyTokenProtector::remove()
{
    co_return;
}

bool MemoryOnlyTokenProtector::isProtected(const QString &) const
{
    return false;
}

namespace {

#ifdef Q_OS_WIN

// The user's DPAPI key; the blob is kept in the preference file as base64.
class DpapiTokenProtector final : public TokenProtector {
public:
    static constexpr const char *kPrefix = "dpapi:";

    QCoro::Task<std::optional<QString>> protect(QString token) override
    {
        QByteArray plain = token.toUtf8();
        DATA_BLOB in{DWORD(plain.size()), reinterpret_cast<BYTE *>(plain.data())};
        DATA_BLOB out{};
        if (!CryptProtectData(&in, L"pexo", nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            co_return std::nullopt;
        const QByteArray blob(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
        LocalFree(out.pbData);
        co_return QString::fromLatin1(kPrefix) + QString::fromLatin1(blob.toBase64());
    }

    QCoro::Task<std::optional<QString>> unprotect(QString stored) override
    {
        QByteArray blob = QByteArray::fromBase64(stored.mid(int(qstrlen(kPrefix))).toLatin1());
        DATA_BLOB in{DWORD(blob.size()), reinterpret_cast<BYTE *>(blob.data())};
        DATA_BLOB out{};
        if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out))
            co_return std::nullopt;
        const QString token = QString::fromUtf8(reinterpret_cast<const char *>(out.pbData), int(out.cbData));
        SecureZeroMemory(out.pbData, out.cbData);
        LocalFree(out.pbData);
        co_return token;
    }

    QCoro::Task<void> remove() override { co_return; }

    bool isProtected(const QString &stored) const override
    {
        return stored.startsWith(QLatin1String(kPrefix));
    }
};

#else

struct LaterDeleter {
    void operator()(QObject *o) const
    {
        if (o)
            o->deleteLater();
    }
};

// Some back ends report failure from inside start(); a flag set before starting
// catches that case as well as a later finished().
QCoro::Task<void> runJob(QKeychain::Job *job)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(job, &QKeychain::Job::finished, job, [done] { *done = true; });
    job->start();
    if (!*done)
        co_await qCoro(job, &QKeychain::Job::finished);
}

// The desktop secret service. The preference file only keeps a marker.
class KeychainTokenProtector final : public TokenProtector {
public:
    static constexpr const char *kMarker = "keychain:pexo/auth_token";
    static constexpr const char *kService = "pexo";
    static constexpr const char *kKey = "auth_token";

    QCoro::Task<std::optional<QString>> protect(QString token) override
    {
        std::unique_ptr<QKeychain::WritePasswordJob, LaterDeleter> job(new QKeychain::WritePasswordJob(QString::fromLatin1(kService)));
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(QString::fromLatin1(kKey));
        job->setTextData(token);
        co_await runJob(job.get());
        if (job->error() != QKeychain::NoError) {
            qDebug().noquote() << "[StorageService] 系统密钥服务不可用，登录凭证仅保留到本次退出";
            co_return std::nullopt;
        }
        co_return QString::fromLatin1(kMarker);
    }

    QCoro::Task<std::optional<QString>> unprotect(QString) override
    {
        std::unique_ptr<QKeychain::ReadPasswordJob, LaterDeleter> job(new QKeychain::ReadPasswordJob(QString::fromLatin1(kService)));
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(QString::fromLatin1(kKey));
        co_await runJob(job.get());
        if (job->error() != QKeychain::NoError)
            co_return std::nullopt;
        co_return job->textData();
    }

    QCoro::Task<void> remove() override
    {
        std::unique_ptr<QKeychain::DeletePasswordJob, LaterDeleter> job(new QKeychain::DeletePasswordJob(QString::fromLatin1(kService)));
        job->setAutoDelete(false);
        job->setInsecureFallback(false);
        job->setKey(QString::fromLatin1(kKey));
        co_await runJob(job.get());
    }

    bool isProtected(const QString &stored) const override { return stored == QLatin1String(kMarker); }
};

#endif

} // namespace

std::unique_ptr<TokenProtector> makeDefaultTokenProtector()
{
#ifdef Q_OS_WIN
    return std::make_unique<DpapiTokenProtector>();
#else
#ifndef Q_OS_MACOS
    // Without a session bus no secret service can answer; asking would only wait.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return std::make_unique<MemoryOnlyTokenProtector>();
#endif
    return std::make_unique<KeychainTokenProtector>();
#endif
}
