// Pictures prepared for sending: which need re-encoding, the size they get, EXIF orientation,
// transparency, formats, undecodable input and temporary names.

#include "test_main.h"
#include "image_fixtures.h"
#include "utils/clock.h"
#include "utils/image_processor.h"
#include "utils/scaled_image_read.h"
#include "utils/temp_files.h"

#include <QDir>
#include <QBuffer>
#include <QImageReader>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace image_fixtures;

// Inputs are written to one temporary folder and the processor's results go to another, so
// undecodableFails() can count results without its own input. Qt Test runs init() and cleanup()
// around every data row, so each row starts with empty folders.
class TestImageProcessor : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void targetSize_data();
    void targetSize();
    void needsProcessing_data();
    void needsProcessing();
    void processes_data();
    void processes();
    void transparentGetsWhiteBackground();
    void exifRotationIsApplied();
    void undecodableFails_data();
    void undecodableFails();
    void namesNeverCollide();
    void missingFileFailsWithItsError();
    void readAtASmallerSize_data();
    void readAtASmallerSize();

private:
    QString path(const QString &name) const { return m_dir->filePath(name); }
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_temp;
};

void TestImageProcessor::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_temp = std::make_unique<QTemporaryDir>();
    utils::setTempFolderOverride(m_temp->path());
}

// Qt Test calls this after a failed row too, so the override does not keep pointing at a folder
// that the next init() deletes.
void TestImageProcessor::cleanup() { utils::setTempFolderOverride(QString()); }

// The longer side is held to 2000 and the other follows in proportion: for 3000 x 1500 that is
// 1500 * 2000 / 3000 = 1000.
void TestImageProcessor::targetSize_data()
{
    QTest::addColumn<QSize>("in");
    QTest::addColumn<QSize>("out");
    QTest::newRow("wide") << QSize(3000, 1500) << QSize(2000, 1000);
    QTest::newRow("tall") << QSize(1500, 3000) << QSize(1000, 2000);
    // 10 * 2000 / 2001 is 9.995, so the short side has to be rounded; cutting off the fraction
    // would give 9.
    QTest::newRow("one over") << QSize(2001, 10) << QSize(2000, 10);
    QTest::newRow("square at the limit") << QSize(2000, 2000) << QSize(2000, 2000);
    QTest::newRow("square over, the height decides") << QSize(4000, 4000) << QSize(2000, 2000);
    // 1001 * 2000 / 4000 is exactly 500.5, where rounding half to even would give 500 instead.
    QTest::newRow("half rounds away from zero") << QSize(4000, 1001) << QSize(2000, 501);
    QTest::newRow("small stays") << QSize(10, 10) << QSize(10, 10);
}

void TestImageProcessor::targetSize()
{
    QFETCH(QSize, in);
    QFETCH(QSize, out);
    QCOMPARE(ImageProcessor::targetSize(in), out);
}

void TestImageProcessor::needsProcessing_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("needed");
    // 5242880 is 5 * 1024 * 1024, and the limit itself still passes; the next row adds the one
    // byte that tips it.
    QTest::newRow("jpeg at the limit") << "a.jpg" << qint64(5242880) << false;
    QTest::newRow("jpeg one byte over") << "b.jpg" << qint64(5242881) << true;
    QTest::newRow("small gif") << "c.gif" << qint64(100) << true;
    QTest::newRow("small bmp in capitals") << "d.BMP" << qint64(100) << true;
    QTest::newRow("tiff") << "e.tif" << qint64(100) << true;
    QTest::newRow("heic") << "f.heic" << qint64(100) << true;
    QTest::newRow("small png") << "g.png" << qint64(200 * 1024) << false;
    QTest::newRow("webp") << "h.webp" << qint64(100) << false;
}

void TestImageProcessor::needsProcessing()
{
    QFETCH(QString, name);
    QFETCH(qint64, size);
    QFETCH(bool, needed);
    // The content is a PNG whatever the suffix says. c.gif and h.webp get the same picture and the
    // same size of 100, yet different answers, so the suffix decides there, while a.jpg and b.jpg
    // differ in size.
    QVERIFY(writePadded(path(name), encode(halves(4, 4), "png"), size));
    QCOMPARE(QCoro::waitFor(ImageProcessor::needsProcessing(path(name))), needed);
    // A file that cannot be read counts as needing it.
    QCOMPARE(QCoro::waitFor(ImageProcessor::needsProcessing(path("missing-" + name))), true);
}

void TestImageProcessor::processes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::newRow("gif") << "a.gif" << tinyGif() << QSize(1, 1);
    if (QImageReader::supportedImageFormats().contains("webp"))
        QTest::newRow("large webp") << "b.webp" << encode(halves(2500, 1000), "webp", 50) << QSize(2000, 800);
    QTest::newRow("big png of 1000 x 1000") << "c.png" << encode(halves(1000, 1000), "png") << QSize(1000, 1000);
    QTest::newRow("tall bmp") << "d.bmp" << encode(halves(1500, 3000), "bmp") << QSize(1000, 2000);
}

void TestImageProcessor::processes()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QVERIFY(write(path(name), bytes));
    const ProcessResult r = QCoro::waitFor(ImageProcessor::processImage(path(name)));
    QVERIFY(r.success);
    // Each check returns from the test when it fails, so r.file is known to hold a path before it
    // is dereferenced.
    QVERIFY(r.file);
    QVERIFY(QFileInfo(*r.file).fileName().startsWith("processed_"));
    QVERIFY(r.file->endsWith(".jpg"));
    QImageReader out(*r.file);
    QCOMPARE(out.format(), QByteArray("jpeg"));
    QCOMPARE(out.size(), size);
    // The original stays untouched.
    QVERIFY(QFile::exists(path(name)));
}

void TestImageProcessor::transparentGetsWhiteBackground()
{
    QImage img(64, 64, QImage::Format_ARGB32);
    // Qt::transparent is black with alpha 0. JPEG has no alpha, so merely dropping it would leave
    // a black corner instead of a white one.
    img.fill(Qt::transparent);
    img.setPixelColor(32, 32, QColor(0, 0, 0, 255));
    const auto jpeg = ImageProcessor::transform(encode(img, "png"));
    QVERIFY(jpeg);
    const QImage back = QImage::fromData(*jpeg, "JPG");
    QCOMPARE(back.size(), QSize(64, 64));
    // The black dot at (32, 32) lies in another JPEG block, and the bound of 245 leaves room for
    // the loss of the encoding.
    const QColor corner = back.pixelColor(2, 2);
    QVERIFY2(corner.red() > 245 && corner.green() > 245 && corner.blue() > 245, qPrintable(corner.name()));
}

void TestImageProcessor::exifRotationIsApplied()
{
    // Stored 3000 x 1500 with "turn 90 degrees clockwise": it is seen 1500 x 3000.
    const QByteArray jpeg = withExifOrientation(encode(halves(3000, 1500), "jpg", 80), 6);
    // 6 * 1024 * 1024 is above the 5242880 bytes a JPEG may have, so the size alone makes it need
    // processing.
    QVERIFY(writePadded(path("rot.jpg"), jpeg, 6 * 1024 * 1024));
    QVERIFY(QCoro::waitFor(ImageProcessor::needsProcessing(path("rot.jpg"))));
    const ProcessResult r = QCoro::waitFor(ImageProcessor::processImage(path("rot.jpg")));
    QVERIFY(r.success);
    QImage out(*r.file);
    // The turn changes which side is the longer one: 1500 x 3000 shrinks to 1000 x 2000. Ignoring
    // the orientation would give 2000 x 1000.
    QCOMPARE(out.size(), QSize(1000, 2000));
    // The left (red) half is now on top.
    QVERIFY(out.pixelColor(500, 200).red() > 200);
    // A turn the other way would give the same size, so the colours tell the direction. Both
    // points lie well away from the seam at y = 1000.
    QVERIFY(out.pixelColor(500, 1800).blue() > 200);
}

void TestImageProcessor::undecodableFails_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("text") << QByteArray("this is not a picture");
    QTest::newRow("empty") << QByteArray();
    // 20 bytes hold the 8-byte signature, the length and type of the header chunk and the width,
    // so the data starts like a PNG and then ends inside its header.
    QTest::newRow("truncated png header") << encode(halves(50, 50), "png").left(20);
}

void TestImageProcessor::undecodableFails()
{
    QFETCH(QByteArray, bytes);
    QVERIFY(write(path("bad.gif"), bytes));
    // Counting before and after shows that a failed run leaves no half-made result behind.
    const int before = int(QDir(m_temp->path()).entryList(QDir::Files).size());
    const ProcessResult r = QCoro::waitFor(ImageProcessor::processImage(path("bad.gif")));
    QVERIFY(!r.success);
    QVERIFY(!r.file);
    QCOMPARE(r.error.value_or(QString()), QStringLiteral("图片处理失败"));
    QCOMPARE(int(QDir(m_temp->path()).entryList(QDir::Files).size()), before);
}

void TestImageProcessor::namesNeverCollide()
{
    utils::ScopedFakeClock clock; // time stands still: every name carries the same millisecond
    QVERIFY(write(path("a.gif"), tinyGif()));
    QSet<QString> names;
    for (int i = 0; i < 3; ++i) {
        const ProcessResult r = QCoro::waitFor(ImageProcessor::processImage(path("a.gif")));
        QVERIFY(r.success);
        names.insert(*r.file);
    }
    QCOMPARE(names.size(), 3);
    // One of the names must be the plain one with just the time; how the others differ is left
    // open.
    QVERIFY(names.contains(m_temp->path() + "/processed_" + QString::number(clock.clock.nowMs()) + ".jpg"));
}

void TestImageProcessor::missingFileFailsWithItsError()
{
    const ProcessResult r = QCoro::waitFor(ImageProcessor::processImage(path("nothing.gif")));
    QVERIFY(!r.success);
    QVERIFY(r.error);
    QVERIFY(!r.error->isEmpty());
    QVERIFY(*r.error != QStringLiteral("图片处理失败"));
}

// A picture read at a smaller size, as the previews and the media loader read them: the size
// asked for (as shown, after the orientation), and a transparent picture's edges as light as
// its light shapes over a light background.
void TestImageProcessor::readAtASmallerSize_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("light");
    QImage lines(600, 400, QImage::Format_ARGB32);
    lines.fill(Qt::transparent);
    // The last line starts at 10 + 16 * 24 = 394 and ends at 396, inside the 400 rows. Scaled to a
    // quarter, a line is thinner than one pixel and blends with transparent neighbours, whose
    // hidden colour is black.
    for (int y = 10; y < lines.height(); y += 24)
        for (int x = 0; x < lines.width(); ++x)
            for (int dy = 0; dy < 3; ++dy)
                lines.setPixel(x, y + dy, qRgba(255, 255, 255, 255));
    QTest::newRow("white lines on nothing, PNG") << encode(lines, "png") << QSize(150, 100) << true;
    QImage white(600, 400, QImage::Format_RGB32);
    white.fill(Qt::white);
    QTest::newRow("opaque PNG") << encode(white, "png") << QSize(150, 100) << true;
    // Stored 400 x 200, shown 200 x 400, so a quarter of the shown size is 50 x 100.
    QTest::newRow("JPEG turned by its EXIF orientation")
        << withExifOrientation(encode(halves(400, 200), "jpg"), 6) << QSize(50, 100) << false;
    QTest::newRow("no size: as it is") << encode(white, "png") << QSize() << true;
}

void TestImageProcessor::readAtASmallerSize()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QSize, size);
    QFETCH(bool, light);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);
    const QImage image = utils::readScaled(reader, size);
    QVERIFY(!image.isNull());
    QCOMPARE(image.size(), size.isValid() ? size : QSize(600, 400));
    if (!light)
        return;
    QImage over(image.size(), QImage::Format_RGB32);
    // This background has a qGray of 245 and white has 255, so a correct blend stays between them.
    // A result below 240 means that the black of transparent pixels got into the edges.
    over.fill(QColor(0xF5, 0xF6, 0xF8));
    QPainter p(&over);
    p.drawImage(0, 0, image);
    p.end();
    int darkest = 255;
    for (int y = 0; y < over.height(); ++y)
        for (int x = 0; x < over.width(); ++x)
            darkest = std::min(darkest, qGray(over.pixel(x, y)));
    QVERIFY2(darkest >= 240, qPrintable(QString::number(darkest)));
}

PEXO_TEST_GUILESS_MAIN(TestImageProcessor)
#include "test_image_processor.moc"
