#pragma once

// What the keychain plug-in offers: the desktop secret service, loaded with its library when
// a stored sign-in is read or a new one kept, not at start.

#include <QString>
#include <QtPlugin>

#include <functional>
#include <optional>

class SecretStoreBackend {
public:
    virtual ~SecretStoreBackend() = default;
    // Each starts one job and calls done exactly once on the calling thread, possibly from
    // inside the call.
    virtual void writeSecret(const QString &service, const QString &key, const QString &text,
                             std::function<void(bool ok)> done) = 0;
    virtual void readSecret(const QString &service, const QString &key,
                            std::function<void(std::optional<QString> text)> done) = 0;
    virtual void removeSecret(const QString &service, const QString &key, std::function<void()> done) = 0;
};

#define PexoSecretStoreBackend_iid "pexo.SecretStoreBackend/1"
Q_DECLARE_INTERFACE(SecretStoreBackend, PexoSecretStoreBackend_iid)
