#include "service/token_protector.h"

#include <QByteArray>
#include <QDebug>
#include <QtGlobal>

#ifdef Q_OS_WIN
#include <windows.h>
#include <dpapi.h>
#else
#include "service/optional_plugin.h"
#include "service/secret_store_backend.h"
#include "utils/completer.h"

#include <QRegularExpression>

#include <utility>
#endif

QCoro::Task<std::optional<QString>> MemoryOnlyTokenProtector::protect(QString, QString)
{
    co_return std::nullopt;
}

QCoro::Task<std::optional<QString>> MemoryOnlyTokenProtector::unprotect(QString)
{
    co_return std::nullopt;
}

QCoro::Task<void> MemoryOnlyTokenProtector::remove(QString)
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

    // The blob lives in the store's own file: nothing is shared between stores.
    QCoro::Task<std::optional<QString>> protect(QString token, QString) override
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

    QCoro::Task<void> remove(QString) override { co_return; }

    bool isProtected(const QString &stored) const override
    {
        return stored.startsWith(QLatin1String(kPrefix));
    }
};

#else

// The secret service's library comes with a plug-in loaded on first use; without it the
// token lives only for the running process, as without a secret service.
SecretStoreBackend *secretStore()
{
    QString why;
    auto *store = qobject_cast<SecretStoreBackend *>(optional_plugin::load(QStringLiteral("pexo_keychain"), &why));
    if (!store) {
        static bool told = false;
        if (!std::exchange(told, true))
            qDebug().noquote() << QStringLiteral("[StorageService] 无法加载系统密钥服务: ") + why;
    }
    return store;
}

// The desktop secret service. The preference file only keeps a marker naming the entry, one
// entry per preference store ("auth_token/" and its device id): several homes on one desktop
// session share the service. Older clients kept every store's token under "auth_token".
class KeychainTokenProtector final : public TokenProtector {
public:
    explicit KeychainTokenProtector(std::function<SecretStoreBackend *()> store) : m_store(std::move(store)) {}

    static constexpr const char *kMarkerPrefix = "keychain:pexo/";
    static constexpr const char *kService = "pexo";
    static constexpr const char *kSharedKey = "auth_token";

    QCoro::Task<std::optional<QString>> protect(QString token, QString scope) override
    {
        const QString key = keyFor(scope);
        bool ok = false;
        SecretStoreBackend *store = key.isEmpty() ? nullptr : m_store();
        if (store) {
            utils::Completer<bool> written;
            store->writeSecret(QString::fromLatin1(kService), key, token,
                               [written](bool done) mutable { written.complete(done); });
            ok = co_await written;
        }
        if (!ok) {
            qDebug().noquote() << "[StorageService] 系统密钥服务不可用，登录凭证仅保留到本次退出";
            co_return std::nullopt;
        }
        co_return QString::fromLatin1(kMarkerPrefix) + key;
    }

    QCoro::Task<std::optional<QString>> unprotect(QString stored) override
    {
        const QString key = keyOf(stored);
        SecretStoreBackend *store = key.isEmpty() ? nullptr : m_store();
        if (!store)
            co_return std::nullopt;
        utils::Completer<std::optional<QString>> read;
        store->readSecret(QString::fromLatin1(kService), key,
                          [read](std::optional<QString> text) mutable { read.complete(std::move(text)); });
        const std::optional<QString> text = co_await read;
        co_return text;
    }

    QCoro::Task<void> remove(QString stored) override
    {
        const QString key = keyOf(stored);
        SecretStoreBackend *store = key.isEmpty() ? nullptr : m_store();
        if (!store)
            co_return;
        utils::Completer<bool> removed;
        store->removeSecret(QString::fromLatin1(kService), key, [removed]() mutable { removed.complete(true); });
        co_await removed;
    }

    bool isProtected(const QString &stored) const override { return !keyOf(stored).isEmpty(); }

    bool isShared(const QString &stored) const override { return keyOf(stored) == QLatin1String(kSharedKey); }

private:
    static QString keyFor(const QString &scope)
    {
        static const QRegularExpression plain(QStringLiteral("^[0-9A-Za-z_-]{1,64}$"));
        if (!plain.match(scope).hasMatch())
            return {};
        return QLatin1String(kSharedKey) + QLatin1Char('/') + scope;
    }

    // The entry a marker names: the shared one, or one of a store; empty for anything else.
    static QString keyOf(const QString &stored)
    {
        if (!stored.startsWith(QLatin1String(kMarkerPrefix)))
            return {};
        const QString key = stored.mid(qsizetype(qstrlen(kMarkerPrefix)));
        if (key == QLatin1String(kSharedKey))
            return key;
        const QString prefix = QLatin1String(kSharedKey) + QLatin1Char('/');
        return key.startsWith(prefix) && keyFor(key.mid(prefix.size())) == key ? key : QString();
    }

    std::function<SecretStoreBackend *()> m_store;
};

#endif

} // namespace

#ifndef Q_OS_WIN
std::unique_ptr<TokenProtector> makeSecretServiceTokenProtector(std::function<SecretStoreBackend *()> store)
{
    return std::make_unique<KeychainTokenProtector>(std::move(store));
}
#endif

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
    return makeSecretServiceTokenProtector(secretStore);
#endif
}
