#pragma once

#include "domain/entities/upload_doc.h"
#include "domain/entities/upload_image.h"
#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

// Upload results as records; none for any failure (never throws).
class UploadRepository {
public:
    static UploadRepository &instance();

    QCoro::Task<std::optional<UploadImage>> uploadImage(QString filePath);
    QCoro::Task<std::optional<UploadDoc>> uploadDoc(QString filePath);
    // The same, with the failure's message when there is one (the server's, or why the file
    // could not be read); a record that cannot be decoded fails without one.
    QCoro::Task<Result<UploadImage>> uploadImageFile(QString filePath);
    QCoro::Task<Result<UploadDoc>> uploadDocFile(QString filePath);

private:
    UploadRepository() = default;
};
