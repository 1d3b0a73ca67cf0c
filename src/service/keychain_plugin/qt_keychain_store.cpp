// The desktop secret service through QtKeychain, as a plug-in of the client.

#include "service/secret_store_backend.h"

#include <QObject>

#include <qt6keychain/keychain.h>

#include <memory>

namespace {

// Some back ends report failure from inside start(); done runs once either way.
template <class Job, class OnFinished>
void run(Job *job, const QString &key, OnFinished onFinished)
{
    // The job frees itself after it has finished, so onFinished must not keep the reference it is
    // given.
    job->setAutoDelete(true);
    // Without a secure store the job fails instead of saving the secret as plain text.
    job->setInsecureFallback(false);
    job->setKey(key);
    // Connected before start(), or a job that finishes inside it would go unheard.
    QObject::connect(job, &QKeychain::Job::finished, job, [job, onFinished] { onFinished(*job); });
    job->start();
}

} // namespace

class QtKeychainStore : public QObject, public SecretStoreBackend {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PexoSecretStoreBackend_iid)
    Q_INTERFACES(SecretStoreBackend)
public:
    void writeSecret(const QString &service, const QString &key, const QString &text,
                     std::function<void(bool ok)> done) override
    {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setTextData(text);
        run(job, key, [done](QKeychain::Job &j) { done(j.error() == QKeychain::NoError); });
    }

    void readSecret(const QString &service, const QString &key,
                    std::function<void(std::optional<QString> text)> done) override
    {
        // Any error, a missing entry included, becomes nullopt; a successful read of an empty text
        // still gives a value.
        run(new QKeychain::ReadPasswordJob(service), key, [done](QKeychain::ReadPasswordJob &j) {
            done(j.error() == QKeychain::NoError ? std::optional<QString>(j.textData()) : std::nullopt);
        });
    }

    void removeSecret(const QString &service, const QString &key, std::function<void()> done) override
    {
        // The outcome is dropped: done also runs when the deletion failed, for instance because
        // the key had no entry.
        run(new QKeychain::DeletePasswordJob(service), key, [done](QKeychain::Job &) { done(); });
    }
};

#include "qt_keychain_store.moc"
