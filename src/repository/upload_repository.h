#pragma once

#include "domain/entities/upload_doc.h"
#include "domain/entities/upload_image.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Upload results as records; none for any failure (never throws).
class UploadRepository {
public:
    static UploadRepository &instance();

    QCoro::Task<std::optional<UploadImage>> uploadImage(QString filePath);
    QCoro::Task<std::optional<UploadDoc>> uploadDoc(QString filePath);

private:
    UploadRepository() = default;
};
