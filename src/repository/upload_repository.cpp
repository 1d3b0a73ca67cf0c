/*
 * Uploads files and decodes the JSON answers into records. The two *File methods await UploadApi
 * and keep the failure in the Result; uploadImage and uploadDoc build on them and reduce any
 * reported failure to an empty optional.
 */
#include "repository/upload_repository.h"

#include "api/upload_api.h"
#include "utils/json_reader.h"

#include <QDebug>

UploadRepository &UploadRepository::instance()
{
    static UploadRepository r;
    return r;
}

namespace {

template <class T>
Result<T> decodeUpload(const Result<QJsonObject> &result)
{
    // A failed upload is carried over to the new result type without decoding.
    if (result.isFailure())
        return result.template castFailure<T>();
    // fromJson may throw on an unexpected answer; caught here, it becomes a failed Result and the
    // detail goes only to the log.
    try {
        return Result<T>::success(T::fromJson(result.data()));
    } catch (const std::exception &e) {
        qDebug().noquote() << "[UploadRepository] 上传结果解析失败:" << e.what();
        return Result<T>::failure(QString());
    }
}

// Drops the failure's message, for callers that only need to know whether there is a record.
template <class T>
std::optional<T> recordOf(const Result<T> &result)
{
    if (result.isFailure())
        return std::nullopt;
    return result.data();
}

} // namespace

QCoro::Task<Result<UploadImage>> UploadRepository::uploadImageFile(QString filePath)
{
    co_return decodeUpload<UploadImage>(co_await UploadApi::uploadImage(std::move(filePath)));
}

QCoro::Task<Result<UploadDoc>> UploadRepository::uploadDocFile(QString filePath)
{
    co_return decodeUpload<UploadDoc>(co_await UploadApi::uploadDoc(std::move(filePath)));
}

QCoro::Task<std::optional<UploadImage>> UploadRepository::uploadImage(QString filePath)
{
    co_return recordOf(co_await uploadImageFile(std::move(filePath)));
}

QCoro::Task<std::optional<UploadDoc>> UploadRepository::uploadDoc(QString filePath)
{
    co_return recordOf(co_await uploadDocFile(std::move(filePath)));
}
