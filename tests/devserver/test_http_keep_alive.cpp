// A keep-alive link as clients use it: after a body of any size, however it was split into
// writes, the next request on the link gets its own answer; and answers asked for together
// (pipelined) come whole and in order, to a prompt reader and to a slow one.

#include "test_main.h"
#include "devserver_fixture.h"
#include "raw_http.h"
#include "request_injections.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace devserver;
using test_support::DevServerFixture;
using test_support::RawLink;
using test_support::splitAnswers;
using test_support::waitFor;

namespace {

constexpr qint64 kMiB = 1024 * 1024;

// Byte i is (i * 13 + seed) % 251, so seed 5 starts 5, 18, 31. The run repeats every 251 bytes,
// which doesn't divide a block of a power of two: skipping 64 KiB shifts the pattern by 65536 %
// 251 = 25 bytes, so a lost or doubled block shows when bodies are compared. Neighbouring bytes
// always differ.
QByteArray patterned(qint64 size, int seed)
{
    // The buffer may start out unset because the loop writes each of its bytes.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 13 + seed) % 251);
    return data;
}

// A body that is no JSON object, or has no numeric code, gives -1, so it can't pass for the 0 that
// the tests take as success.
int envelopeCode(const QByteArray &body)
{
    return QJsonDocument::fromJson(body).object().value("code").toInt(-1);
}

// The splits of a request into writes: each list is taken in turn over and over.
QList<qsizetype> splitOf(const QString &name)
{
    if (name == QLatin1String("64 KiB writes"))
        return {64 * 1024};
    // One and seven bytes cut inside the request line; 65537 and 131071 lie one byte above 64 KiB
    // and one below 128 KiB, so the cuts keep off round block edges.
    if (name == QLatin1String("odd pieces"))
        return {1, 7, 4093, 65537, 3, 30011, 131071};
    // An empty list tells linkStaysSoundAfterAnUpload() to send the upload and the next request
    // together. Any unknown name lands here too, so a new kind of split needs its own branch
    // above.
    return {};
}

} // namespace

// Each data row runs against a fresh server and user made by init(). Requests are built as raw
// bytes and sent over a RawLink, whose received bytes gather in link.got; splitAnswers() then cuts
// these into whole answers and a rest. A sound link shows the expected number of whole answers, an
// empty rest and, where it is checked, no end of the connection.
class TestHttpKeepAlive : public QObject {
    Q_OBJECT

    std::unique_ptr<DevServerFixture> f;
    QString m_token;

    quint16 port() const { return f->server().port(); }

    QByteArray target(const QString &path) const
    {
        test_support::RequestOptions o;
        o.token = m_token;
        // A request line to the server itself carries only the path and query, so the scheme and
        // host are cut from the signed URL.
        return f->signedUrl(path, o).toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority);
    }

    // Builds a whole POST with a single multipart part. The delimiter can't turn up inside the
    // file, since it opens with two equal bytes and patterned() never puts equal bytes side by
    // side.
    QByteArray upload(const QByteArray &file, bool chunked) const
    {
        const QByteArray boundary = "keepAliveBoundary";
        const QByteArray body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.bin\"\r\n"
                                "Content-Type: application/octet-stream\r\n\r\n" + file + "\r\n--" + boundary + "--\r\n";
        QByteArray framed;
        if (chunked) {
            // Chunks of an odd size, so that their lines fall anywhere in the writes.
            for (qsizetype at = 0; at < body.size(); at += 70001) {
                // mid() stops at the end of the body, so the last chunk is shorter. Its size line
                // is taken from the real length in hex: a full chunk of 70001 bytes starts with
                // "11171".
                const QByteArray chunk = body.mid(at, 70001);
                framed += QByteArray::number(chunk.size(), 16) + "\r\n" + chunk + "\r\n";
            }
            // The chunk of size zero ends the body. Without it the server would have to read the
            // next request on the link as more chunk data.
            framed += "0\r\n\r\n";
        }
        // The request carries either Transfer-Encoding or Content-Length, never both. The length
        // counts the whole multipart body, with its delimiters and part headers, not just the
        // file.
        return "POST " + target(QStringLiteral("/upload/doc")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + m_token.toUtf8() + "\r\nContent-Type: multipart/form-data; boundary=" + boundary + "\r\n"
            + (chunked ? QByteArray("Transfer-Encoding: chunked\r\n\r\n") + framed
                       : "Content-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
    }

    // No Connection header is sent: an HTTP/1.1 link stays open by default, and these tests rely
    // on that.
    QByteArray userMe() const
    {
        return "GET " + target(QStringLiteral("/user/me")) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer "
            + m_token.toUtf8() + "\r\n\r\n";
    }

    static QByteArray get(const QByteArray &path) { return "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"; }

    // An uploaded file's path below the server.
    QByteArray stored(const QByteArray &bytes)
    {
        test_support::RequestOptions o;
        o.token = m_token;
        // The file is stored through the fixture, so the RawLink under test carries nothing before
        // the pipelined requests. A reply without a url gives an empty path.
        const auto r = f->upload(QStringLiteral("/upload/doc"), bytes, QStringLiteral("big.bin"), o);
        return r.data().toObject().value("url").toString().toUtf8();
    }

private slots:
    void init()
    {
        f = std::make_unique<DevServerFixture>();
        QVERIFY(f->started());
        m_token = f->createUser(QStringLiteral("13800006666")).token;
    }
    void cleanup() { f.reset(); }

    void linkStaysSoundAfterAnUpload_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("split");
        QTest::addColumn<bool>("chunked");
        const qint64 sizes[] = {1000, 100'000, 200'000, kMiB, 5 * kMiB + 3};
        const char *splits[] = {"one write with the next request", "64 KiB writes", "odd pieces"};
        // Five sizes by three splits make 15 rows; the two chunked ones follow by hand.
        for (qint64 size : sizes) {
            for (const char *split : splits)
                QTest::addRow("%lld B, %s", size, split) << size << QString::fromLatin1(split) << false;
        }
        QTest::newRow("200000 B chunked, odd pieces") << qint64(200'000) << QStringLiteral("odd pieces") << true;
        QTest::newRow("1 MiB chunked, with the next request")
            << kMiB << QStringLiteral("one write with the next request") << true;
    }
    // The upload's answer, nothing else until the next request, and then that request's own answer.
    void linkStaysSoundAfterAnUpload()
    {
        QFETCH(qint64, size);
        QFETCH(QString, split);
        QFETCH(bool, chunked);
        const QByteArray file = patterned(size, 5);
        RawLink link(port());
        QVERIFY(link.connected());
        const bool together = splitOf(split).isEmpty();
        link.sendInPieces(together ? upload(file, chunked) + userMe() : upload(file, chunked), splitOf(split));
        // Here n counts all answers since the link opened, so the second wait asks for 2, not 1
        // more. It also returns true when the link ends early, so the count has to be checked
        // again afterwards.
        const auto answered = [&](int n) {
            return waitFor([&] {
                link.read();
                return test_support::answerBounds(link.got).size() >= n || link.ended;
            }, 5000);
        };
        QVERIFY(answered(1));
        QVERIFY2(splitAnswers(link.got).whole.size() >= 1, link.got.left(300).constData());
        const auto first = splitAnswers(link.got).whole.at(0);
        QCOMPARE(first.status, 200);
        QCOMPARE(envelopeCode(first.body), 0);
        // The size the server reports must be that of the file alone, which shows that the
        // multipart wrapping was taken off and no byte was lost between writes.
        QCOMPARE(qint64(QJsonDocument::fromJson(first.body).object().value("data").toObject().value("size").toDouble()),
                 size);
        QVERIFY2(!first.head.toLower().contains("connection: close"), first.head.constData());
        if (!together) {
            // Nothing comes that was not asked for, and the link stays.
            waitFor([&] {
                // On a sound link this wait runs its full 100 ms, and its result is not used. Its
                // work is to read, so that stray bytes reach link.got before the check below.
                link.read();
                return link.ended;
            }, 100);
            QVERIFY2(splitAnswers(link.got).rest.isEmpty() && splitAnswers(link.got).whole.size() == 1,
                     link.got.mid(first.head.size() + first.body.size()).left(300).constData());
            QVERIFY(!link.ended);
            link.sendInPieces(userMe(), {});
        }
        QVERIFY(answered(2));
        // link.got is split again from its start, so the upload's answer is still at 0 and the
        // answer to userMe() is at 1.
        const auto answers = splitAnswers(link.got);
        QVERIFY2(answers.whole.size() == 2, answers.rest.left(300).constData());
        QCOMPARE(answers.whole.at(1).status, 200);
        QCOMPARE(envelopeCode(answers.whole.at(1).body), 0);
        QVERIFY(answers.rest.isEmpty());
        QVERIFY(!link.ended);
    }

    void pipelinedAnswersComeWholeAndInOrder_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("next");
        for (qint64 size : {qint64(300 * 1024), kMiB + 5}) {
            for (const char *next : {"an API call", "a 404", "the same file"})
                QTest::addRow("%lld B file, then %s", size, next) << size << QString::fromLatin1(next);
        }
    }
    // A file over one piece of the server's stream, with the next request in the same write.
    void pipelinedAnswersComeWholeAndInOrder()
    {
        QFETCH(qint64, size);
        QFETCH(QString, next);
        const QByteArray file = patterned(size, 11);
        const QByteArray path = stored(file);
        QVERIFY(path.startsWith("/uploads/"));
        const QByteArray second = next == QLatin1String("an API call") ? userMe()
                                  : next == QLatin1String("a 404")     ? get("/uploads/docs/none.bin")
                                                                        : get(path);
        RawLink link(port());
        QVERIFY(link.connected());
        // All three requests leave in one write. The last, small one shows that the link is still
        // in step after the second answer, whatever kind that was.
        link.send(get(path) + second + get("/_dev/app_version"));
        waitFor([&] {
            link.pump();
            link.read();
            return test_support::answerBounds(link.got).size() >= 3 || link.ended;
        }, 5000);
        // The wait's result is dropped on purpose of the check below: after a timeout or an early
        // end, its message tells how many answers came whole and how the rest begins.
        const auto answers = splitAnswers(link.got);
        QVERIFY2(answers.whole.size() == 3, qPrintable(QStringLiteral("%1 whole answers, then: %2")
                                                           .arg(answers.whole.size())
                                                           .arg(QString::fromLatin1(answers.rest.left(120).toPercentEncoding(" /:")))));
        QCOMPARE(answers.whole.at(0).status, 200);
        // Comparing the content, and not just the length, catches a piece of another answer
        // written into the middle of the file.
        QVERIFY(answers.whole.at(0).body == file);
        if (next == QLatin1String("an API call")) {
            QCOMPARE(answers.whole.at(1).status, 200);
            QCOMPARE(envelopeCode(answers.whole.at(1).body), 0);
        } else if (next == QLatin1String("a 404")) {
            QCOMPARE(answers.whole.at(1).status, 404);
        } else {
            QVERIFY(answers.whole.at(1).body == file);
        }
        QCOMPARE(answers.whole.at(2).status, 200);
        QVERIFY(answers.rest.isEmpty());
    }

    void slowSteadyReaderGetsEveryAnswer_data()
    {
        QTest::addColumn<bool>("files");
        QTest::newRow("files") << true;
        QTest::newRow("API answers") << false;
    }
    // Twenty answers of 1.5 MB asked for at once, read a little at a time.
    void slowSteadyReaderGetsEveryAnswer()
    {
        QFETCH(bool, files);
        constexpr int kAnswers = 20;
        // Twenty of these make 30,000,000 bytes; at 64 KiB a turn the reader needs at least 458
        // turns within the 5 seconds below.
        const QByteArray body = patterned(1'500'000, 3);
        QByteArray request;
        if (files) {
            request = get(stored(body));
        } else {
            // The injected body stands in for the normal answer, and times covers all twenty
            // requests, since each answer is compared with body below.
            Injection big;
            big.path = QStringLiteral("/app/version");
            big.body = body;
            big.times = kAnswers;
            f->server().injections().add(big);
            request = get("/api/v1/app/version");
        }
        RawLink link(port(), 16 * 1024);
        QVERIFY(link.connected());
        link.send(request.repeated(kAnswers));
        waitFor([&] {
            link.pump();
            // At most 64 KiB a turn through a small receive buffer: steady, within the server's time
            // limits, and far slower than the server writes, so that its answers wait for the reader.
            link.read(64 * 1024);
            return test_support::answerBounds(link.got).size() >= kAnswers || link.ended;
        }, 5000);
        const auto answers = splitAnswers(link.got);
        QVERIFY2(answers.whole.size() == kAnswers, qPrintable(QStringLiteral("%1 whole answers, then: %2")
                                                                  .arg(answers.whole.size())
                                                                  .arg(QString::fromLatin1(answers.rest.left(120).toPercentEncoding(" /:")))));
        // One lost or repeated byte would shift the pattern, so every answer is compared in full.
        for (const auto &a : answers.whole) {
            QCOMPARE(a.status, 200);
            QVERIFY(a.body == body);
        }
        QVERIFY(answers.rest.isEmpty());
        QVERIFY(!link.ended);
    }
};

PEXO_TEST_GUILESS_MAIN(TestHttpKeepAlive)
#include "test_http_keep_alive.moc"
