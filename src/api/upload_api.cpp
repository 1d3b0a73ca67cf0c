/*
 * Sends a local file as a one-part form; both public calls differ only in the endpoint they hand
 * to upload.
 */
#include "api/upload_api.h"

#include "api/http_client.h"

QCoro::Task<Result<QJsonObject>> UploadApi::uploadImage(QString filePath)
{
    return upload(QStringLiteral("/upload/image"), std::move(filePath));
}

QCoro::Task<Result<QJsonObject>> UploadApi::uploadDoc(QString filePath)
{
    return upload(QStringLiteral("/upload/doc"), std::move(filePath));
}

QCoro::Task<Result<QJsonObject>> UploadApi::upload(QString path, QString filePath)
{
    QString error;
    auto form = MultipartForm::fromFile(filePath, QStringLiteral("file"), &error);
    // An unreadable file ends the call here, before any request is made, with the reason appended
    // to the message.
    if (!form)
        co_return Failure{QStringLiteral("文件读取失败: ") + error, std::nullopt};
    co_return co_await HttpClient::instance().api().post<QJsonObject>(path, *form);
}
