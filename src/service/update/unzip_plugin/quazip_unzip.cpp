// Unpacks update packages with QuaZip, as a plug-in of the client.

#include "service/update/unzip_backend.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QObject>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <vector>

namespace {

// 1 MiB, the most that one read takes into memory, however large the entry is.
constexpr qint64 kChunk = 1 << 20;

// Unix file type bits stored in the high half of the external attributes.
constexpr quint32 kTypeMask = 0170000;
constexpr quint32 kTypeRegular = 0100000;
constexpr quint32 kTypeDir = 0040000;

// Not derived from std::exception, so extract() needs a catch of its own for it.
struct Failure {
    QString why;
};

[[noreturn]] void fail(const QString &why)
{
    throw Failure{QStringLiteral("解压失败：") + why};
}

QString normalised(const QString &name)
{
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return n;
}

// What the first pass learned about one entry; the second pass finds it again by its position in
// the archive.
struct Entry {
    QString name; // normalised, without a trailing "/" for folders
    bool isDir = false;
    quint64 size = 0;
    QFile::Permissions permissions;
};

// Cleaning resolves ".." before the check: "a/../../x" under "/t" becomes "/x" and is refused. The
// slash in the compared prefix keeps "/t2/x" from counting as inside "/t", and a name that
// resolves to the root itself is refused too.
QString joinUnder(const QString &root, const QString &relative)
{
    const QString joined = QDir::cleanPath(root + QLatin1Char('/') + relative);
    if (!joined.startsWith(root + QLatin1Char('/')))
        fail(QStringLiteral("安装包含有非法路径: ") + relative);
    return joined;
}

// Works in two passes over the archive: the first checks names, types and declared sizes, the
// second writes. A failure in the second pass leaves the files written so far in targetDir.
void extractOrThrow(const QString &zipPath, const QString &targetDir, qint64 maxTotalBytes,
                    const std::function<QString(const QString &)> &entryNameProblem)
{
    QuaZip zip(zipPath);
    if (!zip.open(QuaZip::mdUnzip))
        fail(QStringLiteral("安装包格式无效"));

    // Check the whole directory first so that a bad package writes nothing.
    std::vector<Entry> entries;
    quint64 declared = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info))
            fail(QStringLiteral("安装包目录已损坏"));
        const QString problem = entryNameProblem(info.name);
        if (!problem.isEmpty())
            fail(QStringLiteral("安装包含有非法路径: %1 (%2)").arg(info.name, problem));
        const quint32 mode = info.externalAttr >> 16;
        // A mode of 0100644 gives 0100000, a regular file, and 0040755 gives 0040000, a folder.
        // Zero means that no Unix type was recorded, which is accepted below.
        const quint32 type = mode & kTypeMask;
        if (info.isSymbolicLink())
            fail(QStringLiteral("安装包含有链接: ") + info.name);
        const bool dirName = normalised(info.name).endsWith(QLatin1Char('/'));
        if (type != 0 && type != kTypeRegular && type != kTypeDir)
            fail(QStringLiteral("安装包含有特殊文件: ") + info.name);
        Entry e;
        e.name = normalised(info.name);
        while (e.name.endsWith(QLatin1Char('/')))
            e.name.chop(1);
        // Either sign is enough, as an archive without Unix modes marks a folder only by the
        // trailing slash.
        e.isDir = dirName || type == kTypeDir;
        e.size = e.isDir ? 0 : info.uncompressedSize;
        e.permissions = info.getPermissions();
        declared += e.size;
        if (declared > quint64(maxTotalBytes))
            fail(QStringLiteral("安装包解压后超过大小上限"));
        entries.push_back(std::move(e));
    }
    // goToNextFile() answers false both at the end and on an error; only the error code tells a
    // complete list from a broken one.
    if (zip.getZipError() != UNZ_OK)
        fail(QStringLiteral("安装包目录已损坏 (错误 %1)").arg(zip.getZipError()));

    // joinUnder() compares text prefixes, so the root has to be absolute and cleaned the same way
    // as the joined path.
    const QString root = QDir::cleanPath(QFileInfo(targetDir).absoluteFilePath());
    if (!QDir().mkpath(root))
        fail(QStringLiteral("无法创建目录 ") + root);

    qint64 written = 0;
    QByteArray buffer;
    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        if (index >= int(entries.size()))
            fail(QStringLiteral("安装包目录已改变"));
        const Entry &e = entries[size_t(index)];
        const QString target = joinUnder(root, e.name);
        if (e.isDir) {
            if (!QDir().mkpath(target))
                fail(QStringLiteral("无法创建目录 ") + target);
            // The loop header still advances index here, which keeps entries in step with the
            // archive.
            continue;
        }
        // A package may list a file without an entry for its folder.
        if (!QDir().mkpath(QFileInfo(target).absolutePath()))
            fail(QStringLiteral("无法创建目录 ") + QFileInfo(target).absolutePath());

        QuaZipFile in(&zip);
        if (!in.open(QIODevice::ReadOnly))
            fail(QStringLiteral("无法读取 %1 (错误 %2)").arg(e.name).arg(in.getZipError()));
        QFile out(target);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            fail(QStringLiteral("无法写入 ") + target);
        // Declared sizes can lie; count what really comes out.
        while (true) {
            buffer.resize(kChunk);
            const qint64 n = in.read(buffer.data(), kChunk);
            if (n < 0)
                fail(QStringLiteral("%1 已损坏").arg(e.name));
            if (n == 0)
                break;
            written += n;
            // The total runs over all entries, not per file, and is checked before the write, so
            // the bytes written stay within the limit.
            if (written > maxTotalBytes)
                fail(QStringLiteral("安装包解压后超过大小上限"));
            if (out.write(buffer.constData(), n) != n)
                fail(QStringLiteral("无法写入 ") + target);
        }
        in.close();
        // The checksum is verified when the entry is closed, so damage that still unpacks shows up
        // only after close().
        if (in.getZipError() != UNZ_OK)
            fail(QStringLiteral("%1 已损坏 (错误 %2)").arg(e.name).arg(in.getZipError()));
        out.close();
        // Keep the owner's read/write/execute bits from the package, nothing more.
        QFile::Permissions perms = e.permissions
            & (QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadUser | QFile::WriteUser
               | QFile::ExeUser | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // Without a read bit for the owner the new file keeps its default permissions. Otherwise
        // the owner's write bit is added and the mask above has dropped write for group and
        // others: 0555 and 0777 both end as 0755.
        if (perms & (QFile::ReadOwner | QFile::ReadUser))
            out.setPermissions(perms | QFile::WriteOwner | QFile::WriteUser);
    }
    zip.close();
}

} // namespace

// Turns what is thrown while unpacking, a Failure or a standard exception, into the returned text,
// so that callers of the plug-in only test for an empty string.
class QuaZipUnzip : public QObject, public UnzipBackend {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID PexoUnzipBackend_iid)
    Q_INTERFACES(UnzipBackend)
public:
    QString extract(const QString &zipPath, const QString &targetDir, qint64 maxTotalBytes,
                    const std::function<QString(const QString &)> &nameProblem) override
    {
        try {
            extractOrThrow(zipPath, targetDir, maxTotalBytes, nameProblem);
            return {};
        } catch (const Failure &f) {
            return f.why;
        } catch (const std::exception &e) {
            return QStringLiteral("解压失败：") + QString::fromUtf8(e.what());
        }
    }
};

#include "quazip_unzip.moc"
