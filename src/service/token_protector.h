#pragma once

// Keeps the sign-in token out of the preference file in clear. Windows uses the
// user's DPAPI key; elsewhere the desktop secret service through QtKeychain, and
// where none answers the token lives only for the running process.

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class TokenProtector {
public:
    virtual ~TokenProtector() = default;

    // Protects the token; answers the text to keep under "auth_token", or nullopt
    // when it cannot be protected (the token is then kept in memory only).
    virtual QCoro::Task<std::optional<QString>> protect(QString token) = 0;
    // The token behind a stored text that isProtected() recognised; nullopt on failure.
    virtual QCoro::Task<std::optional<QString>> unprotect(QString stored) = 0;
    // Drops any secret kept outside the preference file.
    virtual QCoro::Task<void> remove() = 0;
    // Whether a stored text is one of this protector's protected forms.
    virtual bool isProtected(const QString &stored) const = 0;
};

// Never stores anything: the token lasts for the running process.
class MemoryOnlyTokenProtector final : public TokenProtector {
public:
    QCoro::Task<std::optional<QString>> protect(QString token) override;
    QCoro::Task<std::optional<QString>> unprotect(QString stored) override;
    QCoro::Task<void> remove() override;
    bool isProtected(const QString &stored) const override;
};

// The platform's protector (DPAPI on Windows, the secret service elsewhere).
std::unique_ptr<TokenProtector> makeDefaultTokenProtector();
