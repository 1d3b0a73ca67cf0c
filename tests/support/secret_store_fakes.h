#pragma once

// One desktop session's secret service, shared by every preference store (every home) that
// runs on that session: entries by service and key, as the keychain plug-in reaches them.

#include "service/secret_store_backend.h"

#include <QHash>
#include <QString>

#include <utility>

namespace test_support {

class FakeSecretStore final : public SecretStoreBackend {
public:
    QHash<std::pair<QString, QString>, QString> entries;
    bool failWrites = false;

    void writeSecret(const QString &service, const QString &key, const QString &text,
                     std::function<void(bool ok)> done) override
    {
        if (!failWrites)
            entries.insert({service, key}, text);
        done(!failWrites);
    }
    void readSecret(const QString &service, const QString &key,
                    std::function<void(std::optional<QString> text)> done) override
    {
        const auto it = entries.constFind({service, key});
        done(it == entries.cend() ? std::nullopt : std::optional<QString>(*it));
    }
    void removeSecret(const QString &service, const QString &key, std::function<void()> done) override
    {
        entries.remove({service, key});
        done();
    }
};

} // namespace test_support
