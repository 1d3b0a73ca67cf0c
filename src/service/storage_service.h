#pragma once

// The client's only persistent per-user state: the preference store holding the
// sign-in token (protected), the signed-in user, the device id, the sound switch,
// drafts and the composer's last folders. Reads are synchronous, writes complete
// when the store has taken the change. Before init() every read answers absent
// and every write does nothing but log that it was not stored.

#include "domain/entities/user.h"
#include "service/token_protector.h"

#include "utils/clock.h"

#include <QFuture>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QSettings;

class StorageService {
public:
    static constexpr const char *kAuthToken = "auth_token";
    static constexpr const char *kUserData = "user_data";
    static constexpr const char *kDeviceId = "device_id";
    static constexpr const char *kMute = "mute";
    static constexpr const char *kDraftPrefix = "draft_";
    static constexpr const char *kLastDocumentDirectory = "last_document_directory";
    static constexpr const char *kLastImageDirectory = "last_image_directory";

    static StorageService &instance();
    ~StorageService();

    // Opens the store in the application's config folder.
    QCoro::Task<void> init();
    // Opens the store at a given file (tests use a temporary folder).
    QCoro::Task<void> initAt(QString settingsFile);
    // Closes the store; reads answer absent again until the next init.
    void close();
    bool isInitialized() const;

    // Must be set before init() to take effect on the stored token.
    void setTokenProtector(std::unique_ptr<TokenProtector> protector);

    std::optional<QString> getToken() const;
    QCoro::Task<void> setToken(QString token);
    QCoro::Task<void> clearToken();

    QCoro::Task<void> setUser(User user);
    QCoro::Task<void> clearUser();

    QCoro::Task<void> saveLoginData(QString token, User user);
    QCoro::Task<void> clearLoginData();

    std::optional<QString> getDeviceId() const;
    QCoro::Task<void> setDeviceId(QString id);
    // The stored id when present and not empty; otherwise a new one, stored first.
    QCoro::Task<QString> getOrCreateDeviceId();
    // The id the requests carry: the stored one, or a new one, written at once on a worker
    // (the GUI thread writes nothing for it). Absent while the store is not open.
    std::optional<QString> deviceId();
    // 32 lower-case hex digits from a v4 UUID.
    static QString newDeviceId();

    QString getDraft(const QString &conversationId) const;
    // An empty text removes the draft.
    QCoro::Task<void> setDraft(QString conversationId, QString text);
    static QString draftKey(const QString &conversationId);

    QCoro::Task<void> setMute(bool mute);
    bool isMute() const;

    std::optional<QString> getString(const QString &key) const;
    QCoro::Task<void> setString(QString key, QString value);

    // Writes what is pending to the file now (writes of drafts and settings are gathered and
    // written at most kFlushDelayMs later; the sign-in data is written at once).
    void flush();
    bool hasPendingWrites() const { return m_flushTimer.isActive(); }
    static constexpr qint64 kFlushDelayMs = 500;

private:
    StorageService();
    enum class Write { Now, Gathered };
    // False, with a warning naming the key, while the store is not open.
    bool isOpenFor(const QString &key) const;
    void writeValue(const QString &key, const QVariant &value, Write when = Write::Now);
    void removeValue(const QString &key, Write when = Write::Now);
    void written(Write when);

    std::unique_ptr<QSettings> m_prefs;
    utils::Timer m_flushTimer;
    std::unique_ptr<TokenProtector> m_protector;
    std::optional<QString> m_token;
    quint64 m_tokenGeneration = 0;
    std::optional<QString> m_unsavedDeviceId;
    // Hands a new id not yet written to the store's cache, to be written with it.
    void takeUnsavedDeviceId();
    // What names this store to the token protector: its device id.
    QString tokenScope();
    QCoro::Task<void> moveSharedToken(QString token, QString shared, quint64 generation);
    void storeNewDeviceId(const QString &id);
    QFuture<void> m_deviceIdWrite;
};
