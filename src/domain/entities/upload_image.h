#pragma once

#include "utils/ordered_json.h"

#include <QJsonValue>
#include <QString>

// An uploaded image as the backend describes it.
struct UploadImage {
    QString url;
    QString name;
    qint64 width = 0;
    qint64 height = 0;
    qint64 size = 0;
    QString md5;

    static UploadImage fromJson(const QJsonValue &json);
    // "url", "name", "width", "height", "size", "md5".
    OrderedJson toJson() const;
};
