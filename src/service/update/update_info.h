#pragma once

#include <QJsonObject>
#include <QString>

// A newer client version offered by the version endpoint.
struct UpdateInfo {
    QString version;
    qint64 buildNumber = 0;
    QString zipUrl;
    qint64 zipSize = 0;
    QString zipMd5;
    QString releaseNotes;
    bool forceUpdate = false;

    // The version folder's name: version "." build number.
    QString folderName() const { return version + QLatin1Char('.') + QString::number(buildNumber); }

    // Strict: a missing required key or a value of another type throws
    // AppException. The version must be a plain dotted version and the build
    // number a non-negative integer, since both end up in file paths.
    static UpdateInfo fromJson(const QJsonObject &json);

    bool operator==(const UpdateInfo &) const = default;
};

namespace update_manifest {

// "version" and "build_number" alone, with the same strictness as fromJson.
QString readVersion(const QJsonObject &json);
qint64 readBuildNumber(const QJsonObject &json);

} // namespace update_manifest
