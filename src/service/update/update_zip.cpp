/*
 * Judges ZIP entry names and hands the unpacking itself to a plugin loaded by name. extract gives
 * the backend entryNameProblem as its name check, so the naming rules stay here. Both the check
 * and the backend answer with a text, where empty means no problem, and extract turns a non-empty
 * one into an AppException.
 */
#include "service/update/update_zip.h"

#include "service/optional_plugin.h"
#include "service/update/unzip_backend.h"
#include "utils/result.h"

#include <QDebug>
#include <QRegularExpression>

namespace update_zip {

namespace {

QString normalised(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return n;
}

} // namespace

QString entryNameProblem(const QString &rawName)
{
    const QString name = normalised(rawName);
    QString trimmed = name;
    // A directory entry such as "data/" would otherwise split into "data" and an empty segment and
    // be refused; "/" trims to nothing and counts as an empty name.
    while (trimmed.endsWith(QLatin1Char('/')))
        trimmed.chop(1);
    if (trimmed.isEmpty())
        return QStringLiteral("空的文件名");
    if (name.startsWith(QLatin1Char('/')))
        return QStringLiteral("绝对路径");
    static const QRegularExpression drive(QStringLiteral("^[A-Za-z]:"));
    if (drive.match(name).hasMatch())
        return QStringLiteral("盘符路径");
    // ':' also opens alternate data streams on Windows.
    if (name.contains(QLatin1Char(':')))
        return QStringLiteral("含有冒号");
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QStringLiteral("含有控制字符");
    }
    const QStringList segments = trimmed.split(QLatin1Char('/'));
    // Whole segments are compared, so "a..b" passes, while "a\..\b", normalised to "a/../b", is
    // refused.
    for (const QString &s : segments) {
        if (s == QLatin1String(".."))
            return QStringLiteral("含有 .. 路径段");
        if (s.isEmpty())
            return QStringLiteral("含有空路径段");
    }
    return {};
}

void extract(const QString &zipPath, const QString &targetDir, qint64 maxTotalBytes)
{
    QString why;
    auto *backend = qobject_cast<UnzipBackend *>(optional_plugin::load(QStringLiteral("pexo_unzip"), &why));
    if (!backend) {
        qWarning().noquote() << QStringLiteral("[UpdateService] 无法加载解压组件: ") + why;
        throw AppException(QStringLiteral("解压失败：缺少解压组件"));
    }
    const QString failure = backend->extract(zipPath, targetDir, maxTotalBytes, entryNameProblem);
    if (!failure.isEmpty())
        throw AppException(failure);
}

} // namespace update_zip
