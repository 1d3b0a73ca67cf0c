#pragma once

// The custom image and document messages: the file goes to the backend's upload endpoint,
// then its address travels in a custom message.

#include <im_result.h>
#include <im_types.h>

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class NimService;

// Raised only by the custom image and document senders.
class NimServiceException : public std::exception {
public:
    // reason: what the user may be told (the server's message), when there is one.
    explicit NimServiceException(QString message, QString reason = {})
        : m_message(std::move(message)), m_reason(std::move(reason)), m_text(toString().toUtf8())
    {
    }
    const QString &message() const { return m_message; }
    const QString &reason() const { return m_reason; }
    QString toString() const
    {
        return QStringLiteral("NimServiceException: ") + m_message
               + (m_reason.isEmpty() ? QString() : QStringLiteral(": ") + m_reason);
    }
    const char *what() const noexcept override { return m_text.constData(); }

private:
    QString m_message;
    QString m_reason;
    QByteArray m_text;
};

// What the backend's upload endpoints answered for one file.
struct NimUploadedFile {
    QString url;
    QString name;
    qint64 width = 0;
    qint64 height = 0;
    QString md5;
    qint64 size = 0;
};

// The backend uploads behind the custom image and document messages; none = upload failed (an
// upload may throw NimServiceException instead, with the reason the backend gave).
struct NimUploader {
    std::function<QCoro::Task<std::optional<NimUploadedFile>>(QString filePath)> uploadImage;
    std::function<QCoro::Task<std::optional<NimUploadedFile>>(QString filePath)> uploadDoc;
};

class NimFileMessageSender {
public:
    // The attachments, keys in their fixed order.
    static QString imageAttachmentJson(const NimUploadedFile &f);
    static QString docAttachmentJson(const NimUploadedFile &f);
    // Upload, then build and send the custom "image" / "doc" message through nim;
    // NimServiceException when the upload fails or the message cannot be built. Stops after
    // the upload when nim is gone (alive false).
    static QCoro::Task<im::Result<im::SendResult>> send(NimService &nim, std::shared_ptr<const bool> alive,
                                                         NimUploader uploader, QString conversationId, QString filePath,
                                                         bool image);
};
