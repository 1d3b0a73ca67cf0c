// A multipart body is looked through a block at a time: its parts are found wherever their
// delimiters fall against the blocks, and each part reads back as it was sent.

#include "test_main.h"
#include "multipart.h"

#include <QBuffer>
#include <QTest>

using devserver::MultipartPart;
using devserver::MultipartPartReader;
using devserver::parseMultipart;

namespace {

constexpr qint64 kBlock = 64 * 1024;
const QByteArray kType = "multipart/form-data; boundary=\"b-1\"";

QByteArray filled(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('a' + i % 23);
    return data;
}

QByteArray part(const QByteArray &disposition, const QByteArray &data)
{
    return "--b-1\r\nContent-Disposition: form-data; " + disposition + "\r\nContent-Type: text/plain\r\n\r\n" + data
        + "\r\n";
}

} // namespace

class TestMultipart : public QObject {
    Q_OBJECT

private slots:
    void parts_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QList<QByteArray>>("names");
        QTest::addColumn<QList<QByteArray>>("datas");   // empty: the body is not well formed
        const QByteArray field = part("name=\"kind\"", "doc");
        // A file of about a block: its closing delimiter, looked for from the file's start, starts
        // or ends on either side of the first block's end.
        for (qint64 shift : {-9, -7, -6, -3, -1, 0, 1}) {
            const QByteArray data = filled(kBlock + shift);
            QTest::addRow("delimiter at the block's end %+lld", shift)
                << part("name=\"file\"; filename=\"a.txt\"", data) + "--b-1--\r\n" << QList<QByteArray>{"file"}
                << QList<QByteArray>{data};
        }
        const QByteArray big = filled(3 * kBlock + 17);
        QTest::newRow("a field, then a file over several blocks")
            << "preamble\r\n" + field + part("name=\"file\"; filename*=utf-8''%E6%88%98.bin", big) + "--b-1--"
            << QList<QByteArray>{"kind", "file"} << QList<QByteArray>{"doc", big};
        QTest::newRow("a part holding a delimiter's start")
            << part("name=\"file\"", "x\r\n--b-0 y") + "--b-1--" << QList<QByteArray>{"file"}
            << QList<QByteArray>{"x\r\n--b-0 y"};
        QTest::newRow("no closing delimiter") << part("name=\"file\"", big) << QList<QByteArray>{} << QList<QByteArray>{};
        QTest::newRow("a part head past a block")
            << "--b-1\r\nX-Long: " + filled(kBlock + 10) + "\r\n\r\ndata\r\n--b-1--" << QList<QByteArray>{}
            << QList<QByteArray>{};
        QTest::newRow("no delimiter at all") << filled(2 * kBlock) << QList<QByteArray>{} << QList<QByteArray>{};
    }
    void parts()
    {
        QFETCH(QByteArray, body);
        QFETCH(QList<QByteArray>, names);
        QFETCH(QList<QByteArray>, datas);
        QBuffer device(&body);
        QVERIFY(device.open(QIODevice::ReadOnly));
        const auto parts = parseMultipart(kType, device);
        if (datas.isEmpty()) {
            QVERIFY(!parts);
            return;
        }
        QVERIFY(parts);
        QCOMPARE(parts->size(), names.size());
        for (qsizetype i = 0; i < parts->size(); ++i) {
            const MultipartPart &p = parts->at(i);
            QCOMPARE(p.name, names.at(i));
            QCOMPARE(p.size, datas.at(i).size());
            MultipartPartReader reader(device, p);
            QVERIFY(reader.readAll() == datas.at(i));
            // Read again from a place inside it, in small reads.
            QVERIFY(reader.seek(p.size / 2));
            QByteArray tail;
            while (!reader.atEnd())
                tail += reader.read(7);
            QVERIFY(tail == datas.at(i).mid(p.size / 2));
        }
        if (names.contains("file") && body.contains("filename*"))
            QCOMPARE(parts->last().fileName, QStringLiteral("战.bin"));
    }
};

PEXO_TEST_GUILESS_MAIN(TestMultipart)
#include "test_multipart.moc"
