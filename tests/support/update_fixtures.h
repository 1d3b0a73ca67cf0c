/*
 * Builds the three things an update needs: a package from makeZip, a PackageServer that hands it
 * out over HTTP, and an InstallRoot with the folders to install into. A test registers the package
 * under a name, gives the code under test url(name) and the root and temp paths, and then checks
 * versionFolders, currentJson and outsideEntries. The server answers from the Qt event loop of its
 * thread, so that loop has to run while a download is in progress.
 */
#pragma once

// Small fixtures for the update tests and the install benchmark: ZIP packages
// made on the fly, a loopback package server and a temporary install root.

#include "service/update/update_layout.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QHostAddress>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QTemporaryDir>

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

namespace update_fixtures {

struct ZipItem {
    QString name;
    QByteArray data;
    quint32 unixMode = 0; // 0: a plain file (or folder for names ending in "/")
};

// Returns an empty array if the archive or an entry cannot be opened.
inline QByteArray makeZip(const QList<ZipItem> &items, int level = Z_DEFAULT_COMPRESSION)
{
    QBuffer buffer;
    buffer.open(QIODevice::ReadWrite);
    QuaZip zip(&buffer);
    if (!zip.open(QuaZip::mdCreate))
        return {};
    for (const ZipItem &item : items) {
        QuaZipNewInfo info(item.name);
        const bool dir = item.name.endsWith(QLatin1Char('/'));
        // A given unixMode replaces the default entirely, so it must carry the file type bits too:
        // 0100755 is a regular file, 0040755 a folder, 0120777 a symbolic link.
        const quint32 mode = item.unixMode ? item.unixMode : (dir ? 0040755u : 0100755u);
        // ZIP keeps Unix modes in the upper 16 bits of the external attributes: 0100755 is 0x81ED
        // and is stored as 0x81ED0000.
        info.externalAttr = mode << 16;
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, Z_DEFLATED, level))
            return {};
        file.write(item.data);
        file.close();
    }
    // Closing writes the central directory, so the buffer is a complete archive only after this.
    zip.close();
    return buffer.data();
}

inline QString md5Hex(const QByteArray &bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

inline QString clientName()
{
    return QString::fromLatin1(update_layout::kClientName);
}

// Serves /pkg/<name> from memory on 127.0.0.1.
class PackageServer {
public:
    struct Answer {
        QByteArray body;
        int status = 200;
        QByteArray location; // set: a redirect
    };

    PackageServer()
    {
        m_server.route(QStringLiteral("/pkg/<arg>"), [this](const QString &name) {
            // Looked up on each request, so answers can be changed while the server runs. A name
            // never registered gets a 404.
            const Answer a = m_answers.value(name, Answer{QByteArray("missing"), 404, {}});
            QHttpServerResponse response(QByteArrayLiteral("application/zip"), a.body,
                                         QHttpServerResponder::StatusCode(a.status));
            if (!a.location.isEmpty())
                response.setHeader(QByteArrayLiteral("Location"), a.location);
            return response;
        });
        // Port 0 lets the system pick a free one, which keeps parallel test processes from
        // colliding.
        m_port = m_server.listen(QHostAddress::LocalHost, 0);
    }

    // serve, redirect and fail share one table, so the latest call for a name wins.
    void serve(const QString &name, const QByteArray &body) { m_answers.insert(name, Answer{body, 200, {}}); }
    void redirect(const QString &name, const QByteArray &location) { m_answers.insert(name, Answer{{}, 302, location}); }
    void fail(const QString &name, int status) { m_answers.insert(name, Answer{QByteArray("nope"), status, {}}); }

    quint16 port() const { return m_port; }
    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/pkg/%2").arg(m_port).arg(name);
    }

private:
    QHttpServer m_server;
    QHash<QString, Answer> m_answers;
    quint16 m_port = 0;
};

// <tmp>/root is the install root, <tmp>/temp receives the downloaded package;
// nothing else may appear in <tmp>.
struct InstallRoot {
    // Deletes the whole tree when the fixture is destroyed, so paths taken from it must not be
    // used afterwards.
    QTemporaryDir tmp;
    QString root;
    QString temp;

    InstallRoot()
    {
        root = tmp.path() + QStringLiteral("/root");
        temp = tmp.path() + QStringLiteral("/temp");
        QDir().mkpath(root + QStringLiteral("/versions"));
        QDir().mkpath(temp);
    }

    QString versionDir(const QString &name) const { return root + QStringLiteral("/versions/") + name; }

    // A version folder holding a client program; returns that program's path.
    QString addVersion(const QString &name) const
    {
        QDir().mkpath(versionDir(name));
        const QString exe = versionDir(name) + QLatin1Char('/') + clientName();
        QFile f(exe);
        f.open(QIODevice::WriteOnly);
        // The content names the version, so a test can tell which client it finds at a path.
        f.write("client " + name.toUtf8());
        return exe;
    }

    QStringList versionFolders() const
    {
        // Hidden folders are included, so a leftover with a leading dot shows up too. The order is
        // by text: "1.10.0" comes before "1.9.0".
        return QDir(root + QStringLiteral("/versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden,
                                                                 QDir::Name);
    }

    // A missing file and an empty one both give an empty array.
    QByteArray currentJson() const
    {
        QFile f(root + QStringLiteral("/current.json"));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    void writeCurrentJson(const QByteArray &text) const
    {
        QFile f(root + QStringLiteral("/current.json"));
        // Opening for writing alone truncates, so the old text is replaced as a whole.
        f.open(QIODevice::WriteOnly);
        f.write(text);
    }

    // Everything under <tmp> except the install root's own content.
    QStringList outsideEntries() const
    {
        QStringList out;
        const QStringList top = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
        for (const QString &n : top) {
            if (n != QLatin1String("root") && n != QLatin1String("temp"))
                out << n;
        }
        // Entries in temp count as outside: a package left there is reported as "temp/pkg.zip",
        // while a stray file next to root appears under its bare name. Neither listing descends
        // into subfolders.
        for (const QString &n : QDir(temp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
            out << QStringLiteral("temp/") + n;
        return out;
    }
};

} // namespace update_fixtures
