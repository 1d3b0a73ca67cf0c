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
std::optional<T> decodeUpload(const Result<QJsonObject> &result)
{
    if (result.isFailure())
        return std::nullopt;
    try {
        return T::fromJson(result.data());
    } catch (const std::exception &e) {
        qDebug().noquote() << "[UploadRepository] 上传结果解析失败:" << e.what();
        return std::nullopt;
    }
}

} // namespace

QCoro::Task<std::optional<UploadImage>> UploadRepository::uploadImage(QString filePath)
{
    const auto result = co_await UploadApi::uploadImage(std::move(filePath));
    co_return decodeUpload<UploadImage>(result);
}

QCoro::Task<std::optional<UploadDoc>> UploadRepository::uploadDoc(QString filePath)
{
    const auto result = co_await UploadApi::uploadDoc(std::move(filePath));
    co_return decodeUpload<UploadDoc>(result);
}
