/*
 * Uploads a file and sends its address as a custom IM message, with the attachment written as JSON
 * text. send() runs upload, message creation and sending strictly in turn, each step needing the
 * result of the one before. The JSON is built from a template instead of a QJsonObject, which
 * would sort its keys. Failures before sending are thrown, while a vanished NimService and the
 * outcome of sending come back as a Result.
 */
#include "api/nim/nim_file_message_sender.h"

#include "api/nim/nim_service.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A JSON string literal, escaped as the JSON writer does.
QString jsonString(const QString &s)
{
    // The string is wrapped in an array because a document's top level is an array or object.
    // Cutting the first and last byte of ["a\"b"] leaves the literal "a\"b", quotes included.
    const QByteArray arr = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(arr.mid(1, arr.size() - 2));
}

} // namespace

QString NimFileMessageSender::imageAttachmentJson(const NimUploadedFile &f)
{
    // One arg() call with all values matters: chained calls would also replace a marker such as %3
    // inside a file name. String values bring their own quotes, so the template has none around
    // them.
    return QStringLiteral(R"({"type":"image","action":"image","url":%1,"name":%2,"width":%3,"height":%4,"md5":%5,"size":%6})")
        .arg(jsonString(f.url), jsonString(f.name), QString::number(f.width), QString::number(f.height), jsonString(f.md5),
             QString::number(f.size));
}

QString NimFileMessageSender::docAttachmentJson(const NimUploadedFile &f)
{
    return QStringLiteral(R"({"type":"doc","action":"doc","url":%1,"name":%2,"md5":%3,"size":%4})")
        .arg(jsonString(f.url), jsonString(f.name), jsonString(f.md5), QString::number(f.size));
}

QCoro::Task<im::Result<im::SendResult>> NimFileMessageSender::send(NimService &nim, std::shared_ptr<const bool> alive,
                                                                    NimUploader uploader, QString conversationId,
                                                                    QString filePath, bool image)
{
    // Refers into uploader, which is a by-value parameter and so stays valid across the co_await.
    // An unset function leaves uploaded empty and ends in the same exception as a failed upload.
    const auto &upload = image ? uploader.uploadImage : uploader.uploadDoc;
    std::optional<NimUploadedFile> uploaded;
    if (upload)
        uploaded = co_await upload(filePath);
    if (!uploaded)
        throw NimServiceException(image ? QStringLiteral("upload image error") : QStringLiteral("upload file error"));
    // nim may be destroyed while the upload is awaited, so the flag is read before nim is touched.
    // The shared pointer keeps the flag itself readable.
    if (!*alive)
        co_return im::Result<im::SendResult>::fail(im::code::kNotInitialized, QStringLiteral("IM service gone"));

    const QString raw = image ? imageAttachmentJson(*uploaded) : docAttachmentJson(*uploaded);
    const QString summary = image ? QStringLiteral("[图片]") : QStringLiteral("[文件]");
    const auto created = co_await nim.createCustomMessage(summary, raw);
    if (!created.isSuccess() || !created.data)
        throw NimServiceException(QStringLiteral("createCustomMessage error, ") + QString::number(created.code) + QStringLiteral(", ")
                                  + created.errorDetails);
    // Asked again because creating the message was another suspension during which nim could go.
    if (!*alive)
        co_return im::Result<im::SendResult>::fail(im::code::kNotInitialized, QStringLiteral("IM service gone"));
    co_return co_await nim.sendMessage(conversationId, *created.data);
}
