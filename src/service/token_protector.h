#pragma once

// Keeps the sign-in token out of the preference file in clear. Windows uses the
// user's DPAPI key; elsewhere the desktop secret service through QtKeychain, and
// where none answers the token lives only for the running process.

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class TokenProtector {
public:
    virtual ~TokenProtector() = default;

    // Protects the token of the preference store that `scope` names (its device id: stores that
    // share one secret service keep apart); answers the text to keep under "auth_token", or
    // nullopt when it cannot be protected (the token is then kept in memory only).
    virtual QCoro::Task<std::optional<QString>> protect(QString token, QString scope) = 0;
    // The token behind a stored text that isProtected() recognised; nullopt on failure.
    virtual QCoro::Task<std::optional<QString>> unprotect(QString stored) = 0;
    // Drops the secret that a stored text names outside the preference file, if any.
    virtual QCoro::Task<void> remove(QString stored) = 0;
    // Whether a stored text is one of this protector's protected forms.
    virtual bool isProtected(const QString &stored) const = 0;
    // Whether a protected text names a secret that every store of the session shared (an older
    // form): it is used once, kept again under the store's own name, and its shared secret goes.
    virtual bool isShared(const QString &) const { return false; }
};

// Never stores anything: the token lasts for the running process.
class MemoryOnlyTokenProtector final : public TokenProtector {
public:
    QCoro::Task<std::optional<QString>> protect(QString token, QString scope) override;
    QCoro::Task<std::optional<QString>> unprotect(QString stored) override;
    QCoro::Task<void> remove(QString stored) override;
    bool isProtected(const QString &stored) const override;
};

// The platform's protector (DPAPI on Windows, the secret service elsewhere).
std::unique_ptr<TokenProtector> makeDefaultTokenProtector();

#ifndef Q_OS_WIN
class SecretStoreBackend;
// The secret service's protector over the given store (the keychain plug-in's in the client).
std::unique_ptr<TokenProtector> makeSecretServiceTokenProtector(std::function<SecretStoreBackend *()> store);
#endif
