// The framing of a link's bytes: requests, answers and WebSocket frames come out piece by piece
// the same however the bytes were split into reads, and broken framing is told as such.

#include "test_main.h"
#include "http_framing.h"

#include <QRandomGenerator>
#include <QTest>

using devserver::HttpFraming;
using Kind = HttpFraming::Piece::Kind;

namespace {

// Checks that HttpFraming cuts a stream into the same pieces whatever the read sizes are.
// framing_data() pairs raw bytes with the pieces they must give, framing() runs each row under
// several splits, and pieces() drives next() and writes the pieces down as short strings, so that
// a run compares as a string list. The names given to errors here are part of those strings and
// must match the expected lists. headFields() stands apart: it feeds one whole head and looks at
// its parsed fields.
QString errorName(HttpFraming::Error e)
{
    switch (e) {
    case HttpFraming::Error::None: return QStringLiteral("none");
    case HttpFraming::Error::HeadTooLarge: return QStringLiteral("head too large");
    case HttpFraming::Error::BadStartLine: return QStringLiteral("bad start line");
    case HttpFraming::Error::BadLength: return QStringLiteral("bad length");
    case HttpFraming::Error::BadTransferEncoding: return QStringLiteral("bad transfer encoding");
    case HttpFraming::Error::BadChunk: return QStringLiteral("bad chunk");
    case HttpFraming::Error::FrameTooLong: return QStringLiteral("frame too long");
    }
    // Reached only when e holds none of the values above. The switch has no default, so a compiler
    // that checks switches can point out an enumerator added later.
    return {};
}

// A body as text when it is printable, else by its size.
QString bodyText(const QByteArray &body)
{
    // An empty body counts as printable and gives "body ". One byte outside the range turns the
    // whole text into a size: 300 bytes with a zero among them read "body 300 B".
    const bool printable = std::all_of(body.begin(), body.end(),
                                       [](char c) { return (c >= 0x20 && c < 0x7f) || c == '\r' || c == '\n'; });
    return printable ? QStringLiteral("body ") + QString::fromLatin1(body)
                     : QStringLiteral("body %1 B").arg(body.size());
}

// What the framing made of `bytes` fed in reads of the given sizes (taken in turn), with
// neighbouring body pieces joined. A link that upgrades goes on with WebSocket frames.
QStringList pieces(HttpFraming::Role role, qint64 maxHead, const QByteArray &bytes, const QList<qsizetype> &reads)
{
    // One object takes the whole run, since what it keeps between calls, such as half a head, is
    // what the splits put to the test.
    HttpFraming framing(role, maxHead);
    QStringList out;
    QByteArray body;
    bool inBody = false;
    // Runs before anything but body is recorded and once at the end, so a body cut over ten reads
    // still gives one entry. The flag decides, not the size, so an empty body piece would show as
    // "body " instead of vanishing.
    const auto flush = [&] {
        if (inBody)
            out << bodyText(body);
        body.clear();
        inBody = false;
    };
    qsizetype at = 0;
    // The sizes go round: {7, 1} over 20 bytes gives reads of 7, 1, 7, 1 and 4, the last cut to
    // what is left.
    for (qsizetype k = 0; at < bytes.size(); ++k) {
        const qsizetype n = std::min(reads.at(k % reads.size()), bytes.size() - at);
        const QByteArrayView input(bytes.constData() + at, n);
        at += n;
        qsizetype used = 0;
        // One read can hold several pieces, so next() gets the unused rest until it answers More.
        // Once all is used it is still called with an empty rest, where a piece that needs no
        // further byte can come out.
        for (;;) {
            const HttpFraming::Piece p = framing.next(input.sliced(used));
            used += p.used;
            if (p.kind == Kind::Body) {
                body.append(p.data);
                inBody = true;
                continue;
            }
            if (p.kind == Kind::More) {
                if (used == input.size())
                    break;
                // Nothing more is taken: the link upgraded, or the framing failed before.
                flush();
                // Only a link of requests goes on after an upgrade. A link of answers ends as
                // "stopped" after a 101, which the row "a switch of protocols" expects.
                if (!framing.upgraded() || role != HttpFraming::Role::Requests) {
                    out << QStringLiteral("stopped");
                    return out;
                }
                // The rest of this read is kept, so frames right behind the head are parsed by the
                // following calls. If the head ended its read exactly, this point is reached with
                // the next read instead.
                framing.toWebSocket();
                out << QStringLiteral("upgrade");
                continue;
            }
            flush();
            switch (p.kind) {
            case Kind::Head:
                out << QStringLiteral("head ") + QString::fromLatin1(framing.head().startLine);
                break;
            case Kind::Chunk:
                out << QStringLiteral("chunk %1").arg(p.size);
                break;
            case Kind::End:
                out << QStringLiteral("end");
                break;
            case Kind::Frame:
                out << QStringLiteral("frame %1 %2 %3").arg(p.opcode).arg(p.masked ? "masked" : "unmasked").arg(p.size);
                break;
            case Kind::Error:
                out << QStringLiteral("error ") + errorName(p.error);
                // An error ends the run and the bytes behind it are not looked at, so an error is
                // the last entry of its list.
                return out;
            // Body and More were dealt with above.
            default:
                break;
            }
        }
    }
    flush();
    return out;
}

// Builds one final WebSocket frame with a payload of 'p'. The payload is not changed even when the
// mask bit and key are set, and the expected lists show the same 'p's: the framing must hand out
// payload as it came, without unmasking.
QByteArray frame(int opcode, qint64 length, bool masked)
{
    QByteArray f(1, char(0x80 | opcode));
    const char maskBit = masked ? char(0x80) : char(0);
    // Up to 125 the length sits in the second byte, up to 65535 in two bytes behind the marker
    // 126, above that in eight behind 127, high byte first. So 300 becomes 126, 0x01, 0x2c, and
    // 65536 becomes 127, 00 00 00 00 00 01 00 00.
    if (length < 126) {
        f.append(char(maskBit | char(length)));
    } else if (length < 65536) {
        f.append(char(maskBit | 126));
        f.append(char(length >> 8));
        f.append(char(length & 0xff));
    } else {
        f.append(char(maskBit | 127));
        for (int k = 7; k >= 0; --k)
            f.append(char((quint64(length) >> (8 * k)) & 0xff));
    }
    if (masked)
        f.append("\x01\x02\x03\x04", 4);
    return f + QByteArray(length, 'p');
}

} // namespace

class TestHttpFraming : public QObject {
    Q_OBJECT

private slots:
    void framing_data()
    {
        using Role = HttpFraming::Role;
        QTest::addColumn<int>("role");
        QTest::addColumn<qint64>("maxHead");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("expected");
        // The role goes in as an int and framing() casts it back. The head limit comes last with a
        // default, so only rows about the limit name one.
        const auto row = [](const char *name, Role role, const QByteArray &bytes, const QStringList &expected,
                            qint64 maxHead = 64 * 1024) {
            QTest::newRow(name) << int(role) << maxHead << bytes << expected;
        };
        const QByteArray get = "GET /a HTTP/1.1\r\nHost: x\r\n\r\n";

        row("request without a body", Role::Requests, get, {"head GET /a HTTP/1.1", "end"});
        row("pipelined, the second with a length", Role::Requests,
            get + "POST /b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello" + get,
            {"head GET /a HTTP/1.1", "end", "head POST /b HTTP/1.1", "body hello", "end", "head GET /a HTTP/1.1", "end"});
        // The 8 declared bytes are two line ends and "GET ", so searching the body for a blank
        // line or a method would cut it in the wrong place.
        row("a body holding a head's end", Role::Requests,
            "POST /b HTTP/1.1\r\nContent-Length: 8\r\n\r\n\r\n\r\nGET " + get,
            {"head POST /b HTTP/1.1", "body \r\n\r\nGET ", "end", "head GET /a HTTP/1.1", "end"});
        // The coding is matched whatever its case, the extension behind ';' is not part of the
        // size, and the trailer is swallowed without a piece of its own. The second space in "body
        // world" belongs to the chunk.
        row("chunked, with an extension and a trailer", Role::Requests,
            "POST /c HTTP/1.1\r\nTransfer-Encoding: Chunked\r\n\r\n5;x=y\r\nhello\r\n6\r\n world\r\n0\r\nX-T: 1\r\n\r\n" + get,
            {"head POST /c HTTP/1.1", "chunk 5", "body hello", "chunk 6", "body  world", "chunk 0", "end",
             "head GET /a HTTP/1.1", "end"});
        row("a blank line between requests", Role::Requests, get + "\r\n" + get,
            {"head GET /a HTTP/1.1", "end", "head GET /a HTTP/1.1", "end"});
        // The limit includes the closing blank line: 5 bytes of "GET /", 46 of 'a', 9 of "
        // HTTP/1.1" and 4 of line ends make 64. With 47 in the next row the head has 65 and fails.
        row("a head at its limit", Role::Requests, "GET /" + QByteArray(46, 'a') + " HTTP/1.1\r\n\r\n" + get,
            {"head GET /" + QString(46, 'a') + " HTTP/1.1", "end", "head GET /a HTTP/1.1", "end"}, 64);
        row("a head past its limit", Role::Requests, "GET /" + QByteArray(47, 'a') + " HTTP/1.1\r\n\r\n",
            {"error head too large"}, 64);
        // No blank line ever comes, so the limit has to hold for the bytes gathered so far, not
        // just for a finished head.
        row("a head that never ends", Role::Requests, "GET /a HTTP/1.1\r\n" + QByteArray(200, 'x'),
            {"error head too large"}, 64);
        row("no version", Role::Requests, "GET /a\r\nHost: x\r\n\r\n", {"error bad start line"});
        row("a space in the target", Role::Requests, "GET /a b HTTP/1.1\r\n\r\n", {"error bad start line"});
        row("a length with letters", Role::Requests, "POST /b HTTP/1.1\r\nContent-Length: 12abc\r\n\r\n",
            {"error bad length"});
        row("a negative length", Role::Requests, "POST /b HTTP/1.1\r\nContent-Length: -5\r\n\r\n", {"error bad length"});
        // That both values agree does not help: a repeated length is refused, and the names match
        // whatever their case.
        row("two lengths", Role::Requests, "POST /b HTTP/1.1\r\nContent-Length: 2\r\ncontent-length: 2\r\n\r\n{}",
            {"error bad length"});
        row("a length and chunks", Role::Requests,
            "POST /b HTTP/1.1\r\nContent-Length: 2\r\nTransfer-Encoding: chunked\r\n\r\n{}", {"error bad length"});
        row("another transfer coding", Role::Requests, "POST /b HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
            {"error bad transfer encoding"});
        // Chunk errors come after the head was handed out, unlike errors in a head, which take its
        // place.
        row("a chunk size that is no number", Role::Requests,
            "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n{}\r\n0\r\n\r\n",
            {"head POST /c HTTP/1.1", "error bad chunk"});
        row("a negative chunk size", Role::Requests,
            "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n-2\r\n{}\r\n0\r\n\r\n",
            {"head POST /c HTTP/1.1", "error bad chunk"});
        // After "ab" a line end is due and 'c' stands there instead; the two good bytes have been
        // reported by then.
        row("a chunk longer than its size", Role::Requests,
            "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
            {"head POST /c HTTP/1.1", "chunk 2", "body ab", "error bad chunk"});
        // The size line has a bound of its own: only 1101 bytes follow the head, far below the
        // default head limit.
        row("a chunk line that never ends", Role::Requests,
            "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1" + QByteArray(1100, ' '),
            {"head POST /c HTTP/1.1", "error bad chunk"});
        row("an upgrade, then frames", Role::Requests,
            "GET / HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n\r\n" + frame(1, 5, true) + frame(2, 300, true)
                + frame(1, 0, false),
            {"head GET / HTTP/1.1", "end", "upgrade", "frame 1 masked 5", "body ppppp", "frame 2 masked 300",
             "body " + QString(300, 'p'), "frame 1 unmasked 0"});

        row("answers with a length, an interim one and none", Role::Answers,
            "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nhi"
            "HTTP/1.1 204 No Content\r\n\r\nHTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n",
            {"head HTTP/1.1 100 Continue", "end", "head HTTP/1.1 200 OK", "body hi", "end", "head HTTP/1.1 204 No Content",
             "end", "head HTTP/1.1 404 Not Found", "end"});
        // A length is honoured even on a 204, or "{}" would be left in front of the next status
        // line. The 304 has no length and ends at once instead of running to the end of the link.
        row("a 204 written with a body all the same", Role::Answers,
            "HTTP/1.1 204 No Content\r\nContent-Length: 2\r\n\r\n{}HTTP/1.1 304 Not Modified\r\n\r\n",
            {"head HTTP/1.1 204 No Content", "body {}", "end", "head HTTP/1.1 304 Not Modified", "end"});
        row("a chunked answer", Role::Answers,
            "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx",
            {"head HTTP/1.1 200 OK", "chunk 3", "body abc", "chunk 0", "end", "head HTTP/1.1 200 OK", "body x", "end"});
        // With neither length nor chunks the body lasts until the link closes, so no "end" comes
        // and the blank line inside is plain data.
        row("an answer up to the end of the link", Role::Answers, "HTTP/1.0 200 OK\r\nX: y\r\n\r\nabc\r\n\r\n",
            {"head HTTP/1.0 200 OK", "body abc\r\n\r\n"});
        row("a switch of protocols", Role::Answers,
            "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n\r\n" + frame(1, 3, false),
            {"head HTTP/1.1 101 Switching Protocols", "end", "stopped"});
        row("no status", Role::Answers, "HTTP/1.1 OK\r\n\r\n", {"error bad start line"});

        row("frames of every length class", Role::WebSocket,
            frame(1, 0, true) + frame(1, 125, true) + frame(2, 126, true) + frame(2, 65535, false) + frame(2, 65536, true)
                + frame(9, 1, true),
            {"frame 1 masked 0", "frame 1 masked 125", "body " + QString(125, 'p'), "frame 2 masked 126",
             "body " + QString(126, 'p'), "frame 2 unmasked 65535", "body " + QString(65535, 'p'), "frame 2 masked 65536",
             "body " + QString(65536, 'p'), "frame 9 masked 1", "body p"});
        // The eight length bytes start with 0x80: the top bit is set, and the value would be
        // negative as a signed 64-bit size.
        row("a frame past any length", Role::WebSocket, QByteArray("\x82\xff\x80\x00\x00\x00\x00\x00\x00\x00\x01\x02\x03\x04", 14),
            {"error frame too long"});
    }
    // Every split of the same bytes into reads gives the same pieces.
    void framing()
    {
        QFETCH(int, role);
        QFETCH(qint64, maxHead);
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, expected);
        // Seven fixed splits, then four random ones below, make eleven runs of each row. Reads of
        // one byte stop at every possible place, inside line ends and length fields too.
        QList<QList<qsizetype>> splits = {{bytes.size()}, {1}, {2}, {3}, {7, 1}, {64}, {4093}};
        auto *random = QRandomGenerator::global();
        for (int k = 0; k < 4; ++k) {
            QList<qsizetype> reads;
            // The upper bound is exclusive, so the sizes run from 1 to 39.
            for (int i = 0; i < 16; ++i)
                reads << qsizetype(random->bounded(1, 40));
            splits << reads;
        }
        for (const auto &reads : std::as_const(splits)) {
            const QStringList got = pieces(HttpFraming::Role(role), maxHead, bytes, reads);
            QVERIFY2(got == expected, qPrintable(QStringLiteral("reads of %1: %2")
                                                     .arg(QString::number(reads.first()), got.join(QStringLiteral(" | ")))));
        }
    }

    void headFields_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<bool>("closes");
        QTest::addColumn<QByteArray>("length");
        QTest::newRow("close") << QByteArray("Connection: close\r\nContent-Length: 3\r\n") << true << QByteArray("3");
        QTest::newRow("close in a token list, another case") << QByteArray("connection: TE, Close\r\n") << true << QByteArray();
        // Neither the capitals of the name nor the spaces around 7 may matter for the value.
        QTest::newRow("keep-alive") << QByteArray("Connection: keep-alive\r\nCONTENT-LENGTH:  7 \r\n") << false
                                    << QByteArray("7");
        // Tokens are compared whole, not by how they begin.
        QTest::newRow("a token that only starts so") << QByteArray("Connection: closer\r\n") << false << QByteArray();
    }
    void headFields()
    {
        QFETCH(QByteArray, head);
        QFETCH(bool, closes);
        QFETCH(QByteArray, length);
        HttpFraming framing(HttpFraming::Role::Requests);
        const QByteArray bytes = "POST /a HTTP/1.1\r\n" + head + "\r\n";
        // The blank line completes the head, and it is reported although none of a declared body
        // has come.
        QCOMPARE(framing.next(bytes).kind, Kind::Head);
        QCOMPARE(framing.head().hasToken("connection", "close"), closes);
        QCOMPARE(framing.head().value("Content-Length"), length);
        // The raw head keeps the start line and the closing blank line, byte for byte.
        QCOMPARE(framing.rawHead(), bytes);
    }
};

PEXO_TEST_GUILESS_MAIN(TestHttpFraming)
#include "test_http_framing.moc"
