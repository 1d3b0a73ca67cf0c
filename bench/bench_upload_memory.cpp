// Uploads of large files at once to pexo-devserver (a child process): ten of 300 MiB by default,
// each on a link of its own and written as a client writes it, in pieces as the link takes them.
// Prints the server's resident memory at rest before them and at its peak while they arrive and
// are stored (the kernel's high-water mark, and samples of the resident and anonymous memory read
// from /proc every 5 ms). Loopback only; bounded in count and time.
//
//   bench_upload_memory [--devserver path/to/pexo-devserver] [--uploads 10] [--mib 300]

#include "build_config.h"
#include "signature_verifier.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

constexpr qint64 kMiB = 1024 * 1024;
constexpr qint64 kPieceBytes = kMiB;        // what the client hands its socket at a time
// The limit is tested before a piece is written, so a link with just under 4 MiB waiting still
// takes one more. Close to 5 MiB can queue per upload, whatever the file's size.
constexpr qint64 kQueuedBytes = 4 * kMiB;   // and how much it lets wait there
constexpr int kSampleMs = 5;
constexpr int kCapMs = 600'000;

// Sockets, timers and the child's output are handled only while this loop runs, so every wait in
// the bench goes through it. The predicate is called on each pass and once more at the end, which
// lets a condition met at the cap still count; it must therefore bear being called again after it
// has turned true.
template <class Pred>
bool spinUntil(Pred pred, int capMs)
{
    QElapsedTimer t;
    t.start();
    while (!pred() && t.elapsed() < capMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
    return pred();
}

// A field of /proc/<pid>/status in KiB ("VmRSS", "VmHWM", "RssAnon"); -1 when unreadable.
qint64 statusKiB(qint64 pid, const QByteArray &field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field + ':'))
            return line.mid(field.size() + 1).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

double mib(qint64 kib)
{
    return double(kib) / 1024.0;
}

// Builds a new query at each call, so uploads share neither nonce nor signature.
QByteArray signedQuery()
{
    devserver::QueryList params = {
        {QStringLiteral("_did"), QStringLiteral("0123456789abcdef0123456789abcdef")},
        {QStringLiteral("_cid"), QStringLiteral("windows")},
        {QStringLiteral("_v"), QStringLiteral("1.0.0.1")},
        {QStringLiteral("_ts"), QString::number(QDateTime::currentSecsSinceEpoch())},
        {QStringLiteral("_nonce"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
    };
    // The signature is computed over the five parameters above before it joins the list, so it
    // does not cover itself. It takes the raw values; percent-encoding happens only below, when
    // the query text is put together.
    params.append({QStringLiteral("_sign"),
                   devserver::SignatureVerifier::sign(params, QString::fromLatin1(build_config::kSignSalt))});
    QByteArray query;
    for (const auto &[k, v] : params)
        query += (query.isEmpty() ? "" : "&") + QUrl::toPercentEncoding(k) + '=' + QUrl::toPercentEncoding(v);
    return query;
}

// One upload on a link of its own: the multipart body is made as it is written, never held whole.
class Upload {
public:
    // Only begins the connection: the transfer itself advances through the socket's signals, so
    // the caller has to keep the event loop turning.
    Upload(quint16 port, const QByteArray &token, qint64 fileBytes, int index)
        : m_fileBytes(fileBytes), m_piece(kPieceBytes, Qt::Uninitialized)
    {
        // Fills the one piece that is sent again and again. Upload 1 starts with 7, 38, 69;
        // neighbouring bytes differ by 31 modulo 251, so the double dash that opens a boundary
        // line cannot occur in the file's content.
        for (qsizetype i = 0; i < m_piece.size(); ++i)
            m_piece[i] = char((i * 31 + index * 7) % 251);
        const QByteArray boundary = "benchBoundary" + QByteArray::number(index);
        m_preamble = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big"
            + QByteArray::number(index) + ".bin\"\r\nContent-Type: application/octet-stream\r\n\r\n";
        m_epilogue = "\r\n--" + boundary + "--\r\n";
        // The length is announced before any of the body exists, so it must equal exactly what is
        // written later: preamble, file bytes and epilogue. A change to one of these parts has to
        // show up in this sum.
        const qint64 length = m_preamble.size() + fileBytes + m_epilogue.size();
        m_head = "POST /api/v1/upload/doc?" + signedQuery() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + token + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
            + "\r\nContent-Length: " + QByteArray::number(length) + "\r\n\r\n";
        // The callbacks hold this object's address, so an Upload must stay where it was built;
        // main keeps each one behind a unique_ptr, and a growing vector moves only the pointers.
        QObject::connect(&m_socket, &QTcpSocket::readyRead, &m_socket, [this] { m_answer += m_socket.readAll(); });
        QObject::connect(&m_socket, &QTcpSocket::bytesWritten, &m_socket, [this] { more(); });
        QObject::connect(&m_socket, &QTcpSocket::connected, &m_socket, [this] {
            m_socket.write(m_head + m_preamble);
            more();
        });
        m_socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    }

    // A link that was refused or dropped counts as answered too, so one failure does not hold the
    // bench until the cap. Whether the upload succeeded is for storedSize() to tell.
    bool answered() const { return bodyLength() >= 0 || m_socket.state() == QAbstractSocket::UnconnectedState; }
    // The stored file's size as the server answered it; -1 for any other answer.
    qint64 storedSize() const
    {
        const qint64 length = bodyLength();
        const QJsonObject o = QJsonDocument::fromJson(m_answer.mid(m_answer.indexOf("\r\n\r\n") + 4, length)).object();
        // The -1 default makes a body without a numeric code, or one that is not a JSON object,
        // count as a failure instead of passing as code 0.
        if (length < 0 || o.value(QStringLiteral("code")).toInt(-1) != 0)
            return -1;
        return qint64(o.value(QStringLiteral("data")).toObject().value(QStringLiteral("size")).toDouble());
    }
    // What came after the answer, unasked for.
    qint64 extraBytes() const
    {
        const qint64 length = bodyLength();
        return length < 0 ? 0 : m_answer.size() - (m_answer.indexOf("\r\n\r\n") + 4 + length);
    }
    QByteArray answerText() const
    {
        return m_answer.left(m_answer.indexOf("\r\n")) + " " + m_answer.mid(m_answer.indexOf("\r\n\r\n") + 4).left(200);
    }

private:
    // The answer's body length once all of it came; -1 before.
    qint64 bodyLength() const
    {
        const qsizetype end = m_answer.indexOf("\r\n\r\n");
        if (end < 0)
            return -1;
        const QRegularExpression field(QStringLiteral("(?i)content-length:\\s*(\\d+)"));
        const auto m = field.match(QString::fromLatin1(m_answer.left(end)));
        const qint64 length = m.hasMatch() ? m.captured(1).toLongLong() : -1;
        return length >= 0 && m_answer.size() - end - 4 >= length ? length : -1;
    }

    // Tops the socket up to its limit and returns; bytesWritten calls it again as data drains. A
    // 300 MiB file goes out as 300 writes of the same piece. The epilogue follows the write that
    // completes the file, and later calls no longer enter the loop, so it is sent once. This
    // relies on a file of at least one byte, which main's lower clamp gives.
    void more()
    {
        while (m_sent < m_fileBytes && m_socket.bytesToWrite() < kQueuedBytes) {
            const qint64 n = std::min(kPieceBytes, m_fileBytes - m_sent);
            m_socket.write(m_piece.constData(), n);
            m_sent += n;
            if (m_sent == m_fileBytes)
                m_socket.write(m_epilogue);
        }
    }

    QTcpSocket m_socket;
    qint64 m_fileBytes;
    // Bytes handed to the socket, which runs ahead of what the server has received.
    qint64 m_sent = 0;
    QByteArray m_piece, m_head, m_preamble, m_epilogue, m_answer;
};

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser cli;
    const QCommandLineOption programOpt(QStringLiteral("devserver"), QStringLiteral("pexo-devserver to run"),
                                        QStringLiteral("path"),
                                        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("../devserver/pexo-devserver")));
    const QCommandLineOption uploadsOpt(QStringLiteral("uploads"), QStringLiteral("uploads at once"), QStringLiteral("n"),
                                        QStringLiteral("10"));
    const QCommandLineOption mibOpt(QStringLiteral("mib"), QStringLiteral("size of each file in MiB"), QStringLiteral("n"),
                                    QStringLiteral("300"));
    cli.addOptions({programOpt, uploadsOpt, mibOpt});
    cli.addHelpOption();
    cli.process(app);
    // Text that is not a number converts to 0 and is raised to 1, so a mistyped option runs a
    // small bench instead of stopping it.
    const int uploads = std::clamp(cli.value(uploadsOpt).toInt(), 1, 50);
    const qint64 fileBytes = std::clamp<qint64>(cli.value(mibOpt).toLongLong(), 1, 2048) * kMiB;

    // The server's spool and its uploads folder both go to this folder, removed at the end.
    QTemporaryDir work;
    // The spool folder has to exist before the server starts with TMPDIR pointing at it.
    QDir(work.path()).mkpath(QStringLiteral("spool"));
    // Declared after the temporary folder and so destroyed before it: on an early return QProcess
    // kills the server first, and only then is the folder removed.
    QProcess server;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), work.filePath(QStringLiteral("spool")));
    server.setProcessEnvironment(env);
    server.setProcessChannelMode(QProcess::SeparateChannels);
    // Nobody reads the server's error output here, so it is discarded instead of collecting in
    // this process.
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(cli.value(programOpt), {QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--uploads"),
                                         work.filePath(QStringLiteral("uploads"))});
    quint16 port = 0;
    QByteArray out;
    spinUntil(
        [&] {
            out += server.readAllStandardOutput();
            const auto m = QRegularExpression(QStringLiteral("listening on http://127\\.0\\.0\\.1:(\\d+)"))
                               .match(QString::fromLatin1(out));
            port = m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
            return port != 0 || server.state() == QProcess::NotRunning;
        },
        15000);
    if (port == 0) {
        std::fprintf(stderr, "pexo-devserver did not start (%s)\n", qPrintable(cli.value(programOpt)));
        return 1;
    }
    const qint64 pid = server.processId();

    // A user to upload as; the request also wakes the server's request path once before the rest figure.
    QByteArray token;
    {
        // Connection: close makes the server end the link after its answer, so the wait below can
        // take the unconnected state as the end of the answer.
        QTcpSocket link;
        link.connectToHost(QStringLiteral("127.0.0.1"), port);
        const QByteArray body = R"({"phone":"13800007777","nickname":"bench","role":0,"password":"bench123456"})";
        link.write("POST /_dev/users/create HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                   "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        QByteArray answer;
        spinUntil(
            [&] {
                answer += link.readAll();
                return link.state() == QAbstractSocket::UnconnectedState;
            },
            5000);
        answer += link.readAll();
        // Any missing step, from a malformed body to an absent field, falls through to an empty
        // token, which the next test reports with the start of the raw answer.
        token = QJsonDocument::fromJson(answer.mid(answer.indexOf("\r\n\r\n") + 4))
                    .object().value(QStringLiteral("data")).toObject().value(QStringLiteral("token")).toString().toLatin1();
        if (token.isEmpty()) {
            std::fprintf(stderr, "no user: %s\n", answer.left(300).constData());
            return 1;
        }
    }
    QElapsedTimer rest;
    rest.start();
    // A plain pause of 300 ms that keeps handling events; the 1000 ms cap is not what ends it.
    spinUntil([&] { return rest.elapsed() >= 300; }, 1000);
    const qint64 idleRss = statusKiB(pid, "VmRSS");
    const qint64 idleAnon = statusKiB(pid, "RssAnon");
    // The mark counts from the server's start, so it can already exceed the resident figure here.
    // Printing it shows whether the final peak was reached before the uploads.
    const qint64 idleHwm = statusKiB(pid, "VmHWM");

    qint64 peakRss = idleRss, peakAnon = idleAnon;
    QTimer sampler;
    // The sampler shares the event loop with the uploads, so a long callback delays a sample and a
    // short spike can fall between two. For resident memory the kernel's mark closes that gap; the
    // anonymous peak rests on samples alone. An unreadable status gives -1, which the maximum
    // ignores.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        peakRss = std::max(peakRss, statusKiB(pid, "VmRSS"));
        peakAnon = std::max(peakAnon, statusKiB(pid, "RssAnon"));
    });
    sampler.start(kSampleMs);

    QElapsedTimer clock;
    clock.start();
    std::vector<std::unique_ptr<Upload>> links;
    for (int i = 0; i < uploads; ++i)
        links.push_back(std::make_unique<Upload>(port, token, fileBytes, i));
    const bool done = spinUntil(
        [&] {
            return std::all_of(links.begin(), links.end(), [](const auto &u) { return u->answered(); });
        },
        kCapMs);
    const qint64 elapsed = clock.elapsed();
    sampler.stop();
    peakRss = std::max(peakRss, statusKiB(pid, "VmRSS"));
    const qint64 hwm = statusKiB(pid, "VmHWM");

    int stored = 0;
    qint64 extra = 0;
    // An upload counts as stored only when the size the server reports equals the size sent.
    for (const auto &u : links) {
        extra += u->extraBytes();
        if (u->storedSize() == fileBytes)
            ++stored;
        else
            std::printf("  an upload was answered: %s\n", u->answerText().constData());
    }
    std::printf("%d uploads of %lld MiB at once: %d stored whole in %.1f s%s\n", uploads, fileBytes / kMiB, stored,
                elapsed / 1000.0, done ? "" : " (not all answered: stopped at the cap)");
    if (extra > 0)
        std::printf("  %lld bytes came after the answers, unasked for\n", extra);
    std::printf("devserver resident memory at rest:  %8.1f MiB (anonymous %.1f MiB, high-water mark %.1f MiB)\n",
                mib(idleRss), mib(idleAnon), mib(idleHwm));
    std::printf("devserver peak resident memory:     %8.1f MiB (high-water mark; sampled every %d ms: %.1f MiB)\n",
                mib(hwm), kSampleMs, mib(peakRss));
    std::printf("devserver peak anonymous memory:    %8.1f MiB (sampled)\n", mib(peakAnon));
    std::printf("rise over rest:                     %8.1f MiB (high-water mark), %.1f MiB anonymous\n",
                mib(hwm - idleRss), mib(peakAnon - idleAnon));
    links.clear();
    // The wait lets the killed server be gone before the folder with its files is removed.
    server.kill();
    server.waitForFinished(5000);
    // The exit code reflects only whether every upload was stored; the memory figures do not
    // affect it.
    return stored == uploads ? 0 : 1;
}
