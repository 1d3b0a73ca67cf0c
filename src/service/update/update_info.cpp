/*
 * Turns the version endpoint's JSON object into an UpdateInfo, throwing AppException on bad input.
 * Each field goes through a small typed reader that names the offending key, and version and build
 * number get a further range or format check. Those two readers are also callable alone, so a
 * caller can compare versions before demanding the rest of the object.
 */
#include "service/update/update_info.h"

#include "service/update/update_version.h"
#include "utils/result.h"

#include <QJsonValue>

#include <cmath>

namespace {

[[noreturn]] void badKey(const char *key)
{
    throw AppException(QStringLiteral("数据解析失败: 字段 %1 缺失或类型错误").arg(QLatin1String(key)));
}

QString requireString(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isString())
        badKey(key);
    return v.toString();
}

qint64 requireInteger(const QJsonObject &json, const char *key)
{
    const QJsonValue v = json.value(QLatin1String(key));
    if (!v.isDouble())
        badKey(key);
    // JSON numbers arrive as doubles, so 12.0 passes as 12 while 12.5 is rejected because its
    // floor differs.
    const double d = v.toDouble();
    // Beyond 2^53 a double no longer holds every integer exactly.
    if (!std::isfinite(d) || std::floor(d) != d || std::fabs(d) > 9007199254740992.0)
        badKey(key);
    return qint64(d);
}

} // namespace

namespace update_manifest {

QString readVersion(const QJsonObject &json)
{
    const QString version = requireString(json, "version");
    if (!update_version::isSafeVersionText(version))
        throw AppException(QStringLiteral("版本号格式无效: ") + version);
    return version;
}

qint64 readBuildNumber(const QJsonObject &json)
{
    const qint64 build = requireInteger(json, "build_number");
    if (build < 0)
        throw AppException(QStringLiteral("构建号无效: ") + QString::number(build));
    return build;
}

} // namespace update_manifest

UpdateInfo UpdateInfo::fromJson(const QJsonObject &json)
{
    UpdateInfo info;
    info.version = update_manifest::readVersion(json);
    info.buildNumber = update_manifest::readBuildNumber(json);
    info.zipUrl = requireString(json, "zip_url");
    info.zipSize = requireInteger(json, "zip_size");
    if (info.zipSize < 0)
        badKey("zip_size");
    info.zipMd5 = requireString(json, "zip_md5");
    info.releaseNotes = requireString(json, "release_notes");
    const QJsonValue force = json.value(QLatin1String("force_update"));
    // The key may be absent, which leaves forceUpdate false, but an explicit null is not undefined
    // and throws.
    if (!force.isUndefined()) {
        if (!force.isBool())
            badKey("force_update");
        info.forceUpdate = force.toBool();
    }
    // Checked for its type only; the list is not kept in UpdateInfo.
    const QJsonValue changed = json.value(QLatin1String("changed_files"));
    if (!changed.isUndefined() && !changed.isArray())
        badKey("changed_files");
    return info;
}
