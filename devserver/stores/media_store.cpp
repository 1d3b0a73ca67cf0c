/*
 * Keeps files under one root folder and turns request paths back into files from it. Constructing
 * a store fixes the root and adds the agreement pages and the default picture where they do not
 * exist yet. An upload's given name goes through safeFileName and shortenFileName and is handed
 * back for display, while the file on disk gets a random name, which the returned URL carries.
 * serve takes the path segments of such a URL, checks them and picks the content type. The one
 * member is m_root, so nothing about an upload is remembered here beyond the file itself.
 */
#include "stores/media_store.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSaveFile>
#include <QUuid>

// Outside any namespace, as the resource's initialiser must be called.
static void initMediaDefaults()
{
    // Resources linked in from a static library do not register themselves; without this call the
    // ":/devserver/..." path might not open.
    Q_INIT_RESOURCE(media_defaults);
}

namespace devserver {

namespace {

// The media path the client gives a user or a group without a picture of its own.
const char kDefaultAvatar[] = "avatar/header_default.png";

// Longer names are cut in the middle, so their start and their extension stay.
constexpr int kMaxFileNameLength = 120;
// A longer "extension" is part of the name, not a file type.
constexpr int kMaxExtensionLength = 16;
// What an upload is copied and hashed through on its way into the folder.
constexpr qsizetype kCopyBlockBytes = 64 * 1024;

const char kAgreementPage[] =
    "<!DOCTYPE html><html lang=\"zh-CN\"><head><meta charset=\"utf-8\"><title>%1</title></head>"
    "<body><h1>%1</h1><p>本页面由本地开发服务器提供。</p></body></html>\n";

} // namespace

// The root is made absolute once, so a later change of the working directory does not move the
// store.
MediaStore::MediaStore(QString root) : m_root(QDir(root).absolutePath())
{
    QDir().mkpath(m_root);
    writeAgreementPages();
    writeDefaultAvatar();
}

// An existing picture is kept, so a replaced one survives a restart. A failure is only logged, and
// the store still works without the picture.
void MediaStore::writeDefaultAvatar()
{
    const QString path = m_root + QLatin1Char('/') + QLatin1String(kDefaultAvatar);
    if (QFileInfo::exists(path))
        return;
    initMediaDefaults();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile source(QStringLiteral(":/devserver/header_default.png"));
    QSaveFile file(path);
    // The source is opened first: if it is missing, no target is begun. Without commit(),
    // QSaveFile drops what was written.
    if (!source.open(QIODevice::ReadOnly) || !file.open(QIODevice::WriteOnly) || file.write(source.readAll()) < 0
        || !file.commit())
        qWarning().noquote() << "[devserver] cannot write the default avatar to" << path;
}

void MediaStore::writeAgreementPages()
{
    const QDir html(m_root + QStringLiteral("/html"));
    QDir().mkpath(html.path());
    const std::pair<const char *, const char *> pages[] = {
        {"user_agreement.html", "用户协议"},
        {"privacy_policy.html", "隐私政策"},
    };
    for (const auto &[file, title] : pages) {
        QFile f(html.filePath(QString::fromLatin1(file)));
        if (f.exists() || !f.open(QIODevice::WriteOnly))
            continue;
        // One arg() call fills both %1 places, the page title and the heading.
        f.write(QString::fromUtf8(kAgreementPage).arg(QString::fromUtf8(title)).toUtf8());
    }
}

// Takes the part after the last separator of either kind, drops control and format characters and
// colons, then leading dots: "C:\tmp\..a:b.png" becomes "ab.png". A name with nothing left becomes
// "file", so the result is not empty.
QString MediaStore::safeFileName(const QString &name)
{
    QString base = name;
    base.replace(QLatin1Char('\\'), QLatin1Char('/'));
    base = base.section(QLatin1Char('/'), -1);
    QString out;
    for (const QChar c : std::as_const(base)) {
        const auto cat = c.category();
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || cat == QChar::Other_Format || c == QLatin1Char(':'))
            continue;
        out += c;
    }
    out = out.trimmed();
    while (out.startsWith(QLatin1Char('.')))
        out.remove(0, 1);
    out = shortenFileName(out);
    return out.isEmpty() ? QStringLiteral("file") : out;
}

// A name of 200 characters ending in ".png" has a stem of 196 and room for 120 - 4 - 1 = 115: 76
// from its start, the ellipsis, 39 from its end, then ".png", 120 in all.
QString MediaStore::shortenFileName(const QString &name)
{
    if (name.size() <= kMaxFileNameLength)
        return name;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot at the very start does not begin an extension, and a lone dot at the end is not one
    // either. The lengths here include the dot, hence the + 1 below.
    const qsizetype extLength = dot > 0 ? name.size() - dot : 0;
    const QString ext = extLength > 1 && extLength <= kMaxExtensionLength + 1 ? name.mid(dot) : QString();
    const QString stem = name.left(name.size() - ext.size());
    const QString ellipsis = QStringLiteral("…");
    const qsizetype room = kMaxFileNameLength - ext.size() - ellipsis.size();
    qsizetype head = room * 2 / 3;
    // Neither cut may leave half of a surrogate pair.
    if (head > 0 && stem.at(head - 1).isHighSurrogate())
        --head;
    qsizetype tailStart = stem.size() - (room - room * 2 / 3);
    if (tailStart < stem.size() && stem.at(tailStart).isLowSurrogate())
        ++tailStart;
    return stem.left(head) + ellipsis + stem.mid(tailStart) + ext;
}

std::optional<MediaStore::Stored> MediaStore::store(const QString &category, const QByteArray &bytes,
                                                     const QString &originalName)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return store(category, buffer, originalName);
}

// `category` goes into the path and the URL as given, so callers must pass a plain folder name.
// The suffix is taken from the cleaned name and kept only if it is short and alphanumeric, as
// serve derives the content type from it.
std::optional<MediaStore::Stored> MediaStore::store(const QString &category, QIODevice &source,
                                                     const QString &originalName)
{
    const QString name = safeFileName(originalName);
    QString suffix = QFileInfo(name).suffix().toLower();
    static const QRegularExpression safeSuffix(QStringLiteral("^[a-z0-9]{1,10}$"));
    if (!safeSuffix.match(suffix).hasMatch())
        suffix.clear();
    const QString dir = m_root + QLatin1Char('/') + category;
    if (!QDir().mkpath(dir))
        return std::nullopt;
    const QString fileName = QUuid::createUuid().toString(QUuid::Id128) + (suffix.isEmpty() ? QString()
                                                                                            : QLatin1Char('.') + suffix);
    // The data goes to a temporary file that takes the final name at commit(), so the early
    // returns below leave no partial upload behind.
    QSaveFile file(dir + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::WriteOnly))
        return std::nullopt;
    QCryptographicHash md5(QCryptographicHash::Md5);
    QByteArray block(kCopyBlockBytes, Qt::Uninitialized);
    qint64 size = 0;
    for (;;) {
        const qint64 n = source.read(block.data(), block.size());
        if (n < 0)
            return std::nullopt;
        // Zero counts as the end, so `source` must not return it merely because data has yet to
        // arrive.
        if (n == 0)
            break;
        const QByteArrayView bytes(block.constData(), n);
        if (file.write(bytes.data(), n) != n)
            return std::nullopt;
        md5.addData(bytes);
        size += n;
    }
    if (!file.commit())
        return std::nullopt;
    Stored s;
    s.url = QStringLiteral("/uploads/%1/%2").arg(category, fileName);
    s.name = name;
    s.size = size;
    s.md5 = QString::fromLatin1(md5.result().toHex());
    s.filePath = file.fileName();
    return s;
}

ApiReply MediaStore::serve(const QStringList &segments) const
{
    const ApiReply notFound = ApiReply::error(404, QStringLiteral("请求的资源不存在"), 404);
    if (segments.isEmpty())
        return notFound;
    for (const QString &seg : segments) {
        if (seg.isEmpty() || seg == QLatin1String(".") || seg == QLatin1String("..") || seg.contains(QLatin1Char('/'))
            || seg.contains(QLatin1Char('\\')) || seg.contains(QChar(0)))
            return notFound;
    }
    const QFileInfo info(m_root + QLatin1Char('/') + segments.join(QLatin1Char('/')));
    // Both paths are compared with symbolic links resolved. The added slash keeps a sibling such
    // as "uploads2" from passing as "uploads"; a file that does not exist has an empty canonical
    // path.
    const QString canonicalRoot = QFileInfo(m_root).canonicalFilePath();
    const QString canonical = info.canonicalFilePath();
    if (canonical.isEmpty() || !canonical.startsWith(canonicalRoot + QLatin1Char('/')) || !info.isFile())
        return notFound;
    if (!QFileInfo(canonical).isReadable())
        return notFound;
    static const QMimeDatabase mimes;
    QByteArray type = mimes.mimeTypeForFile(info, QMimeDatabase::MatchExtension).name().toLatin1();
    // Uploaded files share the origin of the API: nothing uploaded may run as a page or a script.
    static const QList<QByteArray> active = {"text/html", "application/xhtml+xml", "image/svg+xml", "text/xml",
                                             "application/xml", "application/javascript", "text/javascript"};
    // The agreement pages in "html" must open as pages. Elsewhere an .svg, for example, goes out
    // as plain bytes, and so gets no charset below.
    if (segments.first() != QLatin1String("html") && active.contains(type))
        type = "application/octet-stream";
    if (type.startsWith("text/"))
        type += "; charset=utf-8";
    return ApiReply::file(canonical, type);
}

} // namespace devserver
