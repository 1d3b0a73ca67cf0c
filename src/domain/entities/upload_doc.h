#pragma once

#include "utils/ordered_json.h"

#include <QJsonValue>
#include <QString>

// An uploaded document as the backend describes it.
struct UploadDoc {
    QString url;
    QString name;
    QString md5;
    qint64 size = 0;

    static UploadDoc fromJson(const QJsonValue &json);
    // "url", "name", "size", "md5".
    OrderedJson toJson() const;
};
