#pragma once

#include "utils/result.h"

#include <QJsonObject>
#include <QString>

#include <qcoro/qcorotask.h>

// Multipart uploads; the result is the payload object.
class UploadApi {
public:
    static QCoro::Task<Result<QJsonObject>> uploadImage(QString filePath);
    static QCoro::Task<Result<QJsonObject>> uploadDoc(QString filePath);

private:
    static QCoro::Task<Result<QJsonObject>> upload(QString path, QString filePath);
};
