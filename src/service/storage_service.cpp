#include "service/storage_service.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QUuid>
#include <QtConcurrent/QtConcurrentRun>

#include <qcoro/qcorofuture.h>

StorageService &StorageService::instance()
{
    static StorageService s;
    return s;
}

StorageService::StorageService() = default;
StorageService::~StorageService()
{
    m_deviceIdWrite.waitForFinished();
    // Written by the store's own destructor.
    if (m_prefs)
        takeUnsavedDeviceId();
}

void StorageService::setTokenProtector(std::unique_ptr<TokenProtector> protector)
{
    m_protector = std::move(protector);
}

QCoro::Task<void> StorageService::init()
{
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    co_await initAt(QDir(dir).filePath(QStringLiteral("preferences.ini")));
}

QCoro::Task<void> StorageService::initAt(QString settingsFile)
{
    qDebug().noquote() << "[StorageService] 初始化...";
    close();
    QDir().mkpath(QFileInfo(settingsFile).absolutePath());
    auto prefs = std::make_unique<QSettings>(settingsFile, QSettings::IniFormat);
    if (!m_protector)
        m_protector = makeDefaultTokenProtector();

    // The token is held in memory once read; the store keeps only its protected form.
    const quint64 generation = ++m_tokenGeneration;
    const QString stored = prefs->value(QLatin1String(kAuthToken)).toString();
    m_prefs = std::move(prefs);
    if (!stored.isEmpty()) {
        TokenProtector *protector = m_protector.get();
        if (protector->isProtected(stored)) {
            auto token = co_await protector->unprotect(stored);
            if (generation == m_tokenGeneration && m_prefs) {
                if (token && !token->isEmpty()) {
                    m_token = token;
                    if (protector->isShared(stored))
                        co_await moveSharedToken(*token, stored, generation);
                } else {
                    qDebug().noquote() << "[StorageService] 无法读取已保存的登录凭证";
                }
            }
        } else {
            // Found in clear: use it for this run and keep only the protected form.
            m_token = stored;
            auto protectedForm = co_await protector->protect(stored, tokenScope());
            if (generation == m_tokenGeneration && m_prefs) {
                if (protectedForm)
                    writeValue(QLatin1String(kAuthToken), *protectedForm);
                else
                    removeValue(QLatin1String(kAuthToken));
            }
        }
    }
    qDebug().noquote() << "[StorageService] 初始化完成";
}

QString StorageService::tokenScope()
{
    return deviceId().value_or(QString());
}

QCoro::Task<void> StorageService::moveSharedToken(QString token, QString shared, quint64 generation)
{
    // Kept by an older client under the one entry every store of the session shared: it is this
    // store's from now on, under its own name, and the shared entry goes, so no other store
    // signs in with it as well.
    TokenProtector *protector = m_protector.get();
    auto own = co_await protector->protect(token, tokenScope());
    if (generation != m_tokenGeneration || !m_prefs || !own)
        co_return; // kept where it was for a later start to move
    writeValue(QLatin1String(kAuthToken), *own);
    co_await protector->remove(shared);
}

void StorageService::close()
{
    m_deviceIdWrite.waitForFinished();
    m_flushTimer.stop();
    if (m_prefs) {
        takeUnsavedDeviceId();
        m_prefs->sync();
    }
    m_unsavedDeviceId.reset();
    m_prefs.reset();
    m_token.reset();
    ++m_tokenGeneration;
}

bool StorageService::isInitialized() const
{
    return bool(m_prefs);
}

bool StorageService::isOpenFor(const QString &key) const
{
    if (m_prefs)
        return true;
    // The change is lost; say so instead of dropping it silently.
    qWarning().noquote() << QStringLiteral("[StorageService] store not open, \"%1\" not written").arg(key);
    return false;
}

void StorageService::takeUnsavedDeviceId()
{
    if (m_unsavedDeviceId)
        m_prefs->setValue(QLatin1String(kDeviceId), *std::exchange(m_unsavedDeviceId, std::nullopt));
}

void StorageService::writeValue(const QString &key, const QVariant &value, Write when)
{
    if (!isOpenFor(key))
        return;
    takeUnsavedDeviceId();
    m_prefs->setValue(key, value);
    written(when);
}

void StorageService::removeValue(const QString &key, Write when)
{
    if (!isOpenFor(key))
        return;
    takeUnsavedDeviceId();
    m_prefs->remove(key);
    written(when);
}

void StorageService::written(Write when)
{
    if (when == Write::Now) {
        flush();
        return;
    }
    // Drafts change with every key press: one file write for a burst of them.
    if (!m_flushTimer.isActive())
        m_flushTimer.start(kFlushDelayMs, [this] { flush(); });
}

void StorageService::flush()
{
    m_flushTimer.stop();
    if (!m_prefs)
        return;
    m_prefs->sync();
    if (m_prefs->status() != QSettings::NoError)
        qWarning().noquote() << QStringLiteral("[StorageService] writing %1 failed").arg(m_prefs->fileName());
}

std::optional<QString> StorageService::getToken() const
{
    if (!m_prefs)
        return std::nullopt;
    return m_token;
}

QCoro::Task<void> StorageService::setToken(QString token)
{
    if (!isOpenFor(QLatin1String(kAuthToken)))
        co_return;
    // Visible to the next request at once; the protected copy follows.
    m_token = token;
    const quint64 generation = ++m_tokenGeneration;
    TokenProtector *protector = m_protector.get();
    auto protectedForm = co_await protector->protect(token, tokenScope());
    if (generation != m_tokenGeneration || !m_prefs) {
        // A newer set or clear won; a clear leaves no secret of this one behind.
        if (protectedForm && m_prefs && !m_token && protector == m_protector.get())
            co_await protector->remove(*protectedForm);
        co_return;
    }
    if (protectedForm)
        writeValue(QLatin1String(kAuthToken), *protectedForm);
    else
        removeValue(QLatin1String(kAuthToken));
}

QCoro::Task<void> StorageService::clearToken()
{
    if (!isOpenFor(QLatin1String(kAuthToken)))
        co_return;
    m_token.reset();
    ++m_tokenGeneration;
    const QString stored = m_prefs->value(QLatin1String(kAuthToken)).toString();
    removeValue(QLatin1String(kAuthToken));
    // Only this store's own secret: one that all stores of the session shared may be another's.
    if (m_protector->isProtected(stored) && !m_protector->isShared(stored))
        co_await m_protector->remove(stored);
}

QCoro::Task<void> StorageService::setUser(User user)
{
    writeValue(QLatin1String(kUserData), QString::fromUtf8(user.toJson().toJson()));
    co_return;
}

QCoro::Task<void> StorageService::clearUser()
{
    removeValue(QLatin1String(kUserData));
    co_return;
}

QCoro::Task<void> StorageService::saveLoginData(QString token, User user)
{
    co_await setToken(std::move(token));
    co_await setUser(std::move(user));
}

QCoro::Task<void> StorageService::clearLoginData()
{
    co_await clearToken();
    co_await clearUser();
}

std::optional<QString> StorageService::getDeviceId() const
{
    if (m_prefs && m_unsavedDeviceId)
        return m_unsavedDeviceId;
    return getString(QLatin1String(kDeviceId));
}

std::optional<QString> StorageService::deviceId()
{
    if (!m_prefs)
        return std::nullopt;
    if (auto id = getDeviceId(); id && !id->isEmpty())
        return id;
    m_unsavedDeviceId = newDeviceId();
    storeNewDeviceId(*m_unsavedDeviceId);
    return m_unsavedDeviceId;
}

void StorageService::storeNewDeviceId(const QString &id)
{
    // Kept from the moment it is made, so a client killed before its next write signs with the
    // same id at its next start; on a worker, as the first request may come before the first
    // frame. The store's own cache takes it with its next write as before.
    const QString file = m_prefs->fileName();
    m_deviceIdWrite.waitForFinished();
    m_deviceIdWrite = QtConcurrent::run([file, id] {
        QSettings prefs(file, QSettings::IniFormat);
        prefs.setValue(QLatin1String(kDeviceId), id);
        prefs.sync();
        if (prefs.status() != QSettings::NoError)
            qWarning().noquote() << QStringLiteral("[StorageService] writing the device id to %1 failed").arg(file);
    });
}

QCoro::Task<void> StorageService::setDeviceId(QString id)
{
    writeValue(QLatin1String(kDeviceId), id);
    co_return;
}

QString StorageService::newDeviceId()
{
    return QUuid::createUuid().toString(QUuid::Id128).toLower();
}

QCoro::Task<QString> StorageService::getOrCreateDeviceId()
{
    if (auto id = getDeviceId(); id && !id->isEmpty()) {
        if (m_unsavedDeviceId)
            co_await setDeviceId(*id);
        co_return *id;
    }
    const QString id = newDeviceId();
    if (!isOpenFor(QLatin1String(kDeviceId)))
        co_return id;
    // Written on a worker (start-up asks for it before the first frame) and on disk before
    // it is handed out; the store's own cache takes it with its next write.
    m_unsavedDeviceId = id;
    storeNewDeviceId(id);
    co_await m_deviceIdWrite;
    co_return id;
}

QString StorageService::draftKey(const QString &conversationId)
{
    return QLatin1String(kDraftPrefix) + conversationId;
}

QString StorageService::getDraft(const QString &conversationId) const
{
    return getString(draftKey(conversationId)).value_or(QString());
}

QCoro::Task<void> StorageService::setDraft(QString conversationId, QString text)
{
    if (text.isEmpty())
        removeValue(draftKey(conversationId), Write::Gathered);
    else
        writeValue(draftKey(conversationId), text, Write::Gathered);
    co_return;
}

QCoro::Task<void> StorageService::setMute(bool mute)
{
    writeValue(QLatin1String(kMute), mute, Write::Gathered);
    co_return;
}

bool StorageService::isMute() const
{
    if (!m_prefs)
        return false;
    return m_prefs->value(QLatin1String(kMute), false).toBool();
}

std::optional<QString> StorageService::getString(const QString &key) const
{
    if (!m_prefs || !m_prefs->contains(key))
        return std::nullopt;
    return m_prefs->value(key).toString();
}

QCoro::Task<void> StorageService::setString(QString key, QString value)
{
    writeValue(key, value, Write::Gathered);
    co_return;
}
