// The avatar cropper: a picture read upright from its EXIF orientation, turned in quarter
// turns, cropped to the chosen square and written as a 200 × 200 JPEG.

#include "test_main.h"
#include "presentation/profile/avatar_crop/avatar_crop.h"
#include "presentation/profile/avatar_crop/crop_view.h"
#include "presentation/profile/avatar_crop/image_cropper_dialog.h"
#include "test_support.h"
#include "utils/clock.h"

#include <QBuffer>
#include <QDir>
#include <QImageReader>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QColor kRed(230, 20, 20), kGreen(20, 200, 20), kBlue(20, 20, 230), kYellow(230, 230, 20);

// A 300 × 200 JPEG with four coloured quarters, stored sideways: its EXIF orientation 6
// says "turn a quarter to the right to show it".
QByteArray sidewaysJpeg()
{
    QImage img(300, 200, QImage::Format_RGB32);
    QPainter p(&img);
    p.fillRect(0, 0, 150, 100, kRed);
    p.fillRect(150, 0, 150, 100, kGreen);
    p.fillRect(0, 100, 150, 100, kBlue);
    p.fillRect(150, 100, 150, 100, kYellow);
    p.end();
    QByteArray jpeg;
    QBuffer b(&jpeg);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPEG", 95);
    // APP1 "Exif" with one IFD entry: Orientation (0x0112), SHORT, 1, value 6.
    QByteArray tiff = QByteArray::fromHex("4d4d002a00000008" "0001" "011200030000000100060000" "00000000");
    QByteArray app1 = QByteArray("Exif\0\0", 6) + tiff;
    const int len = app1.size() + 2;
    QByteArray segment = QByteArray::fromHex("ffe1");
    segment.append(char(len >> 8)).append(char(len & 0xff)).append(app1);
    jpeg.insert(2, segment);
    return jpeg;
}

// The colour the square's middle is nearest to.
QString colourAt(const QImage &img, int x, int y)
{
    const QColor c = img.pixelColor(x, y);
    const std::pair<QString, QColor> all[] = {{"red", kRed}, {"green", kGreen}, {"blue", kBlue}, {"yellow", kYellow}};
    QString best;
    int bestDistance = INT_MAX;
    for (const auto &[name, ref] : all) {
        const int d = std::abs(c.red() - ref.red()) + std::abs(c.green() - ref.green()) + std::abs(c.blue() - ref.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = name;
        }
    }
    return best;
}

} // namespace

class TestImageCropper : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_file;
    QWidget m_window;

    ImageCropperDialog *openCropper()
    {
        auto *d = new ImageCropperDialog(m_file, &m_window);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->setOutputDir(m_dir.path());
        d->open();
        if (!QTest::qWaitFor([d] { return d->view()->hasImage(); }, 1000))
            qWarning("picture not loaded");
        return d;
    }

    QString finish(ImageCropperDialog *d)
    {
        auto *done = d->findChild<QPushButton *>("cropDone");
        QPointer<ImageCropperDialog> guard(d);
        auto result = std::make_shared<std::optional<QString>>();
        connect(d, &QDialog::accepted, this, [d, result] { *result = d->result(); });
        QTest::mouseClick(done, Qt::LeftButton);
        (void)QTest::qWaitFor([guard] { return !guard || !guard->isVisible(); }, 1000);
        return result->value_or(QString());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath("sideways.jpg");
        QFile f(m_file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(sidewaysJpeg());
        f.close();
        m_window.resize(800, 600);
        m_window.show();
    }

    void readsUprightWithInitialSquare()
    {
        const QImage upright = avatar_crop::loadUpright(m_file);
        QCOMPARE(upright.size(), QSize(200, 300));
        // Turned a quarter to the right: the stored lower-left quarter is now top-left.
        QCOMPARE(colourAt(upright, 50, 75), QString("blue"));
        QCOMPARE(colourAt(upright, 150, 75), QString("red"));
        const QRectF frame = avatar_crop::initialFrame(upright.size());
        QCOMPARE(frame.width(), frame.height());
        QCOMPARE(frame, QRectF(20, 70, 160, 160));
    }

    void framesStayInsideAndSquare_data()
    {
        QTest::addColumn<QRectF>("asked");
        QTest::addColumn<QRectF>("kept");
        QTest::newRow("inside") << QRectF(10, 10, 120, 120) << QRectF(10, 10, 120, 120);
        QTest::newRow("past the right edge") << QRectF(150, 10, 120, 120) << QRectF(80, 10, 120, 120);
        QTest::newRow("too small") << QRectF(10, 10, 40, 40) << QRectF(10, 10, 100, 100);
        QTest::newRow("too large") << QRectF(0, 0, 400, 400) << QRectF(0, 0, 200, 200);
        QTest::newRow("not square") << QRectF(0, 0, 150, 120) << QRectF(0, 0, 120, 120);
    }
    void framesStayInsideAndSquare()
    {
        QFETCH(QRectF, asked);
        QFETCH(QRectF, kept);
        QCOMPARE(avatar_crop::clampFrame(asked, QSize(200, 300)), kept);
    }

    void cropsTheChosenSquare()
    {
        auto *d = openCropper();
        d->view()->setFrame(QRectF(10, 10, 80, 80)); // inside the upright top-left quarter
        const QString path = finish(d);
        QVERIFY(path.startsWith(m_dir.path() + "/cropped_"));
        QVERIFY(path.endsWith(".jpg"));
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("jpeg"));
        const QImage out = reader.read();
        QCOMPARE(out.size(), QSize(200, 200));
        QCOMPARE(colourAt(out, 100, 100), QString("blue"));
    }

    void landscapeResultIsSquare()
    {
        QImage wide(1600, 900, QImage::Format_RGB32);
        wide.fill(kGreen);
        const QRectF frame = avatar_crop::initialFrame(wide.size());
        QCOMPARE(frame.width(), frame.height());
        const QByteArray jpeg = avatar_crop::toAvatarJpeg(avatar_crop::encodeArea(wide, frame));
        QCOMPARE(QImage::fromData(jpeg).size(), QSize(200, 200));
    }

    void turnsAddUp()
    {
        auto *d = openCropper();
        d->findChild<QPushButton *>("cropRotateLeft")->click();
        d->findChild<QPushButton *>("cropRotateLeft")->click();
        d->findChild<QPushButton *>("cropRotateRight")->click();
        QCOMPARE(d->view()->quarterTurns(), -1);
        QCOMPARE(d->view()->image().size(), QSize(300, 200));
        d->view()->setFrame(QRectF(10, 10, 80, 80));
        const QImage out(finish(d));
        // One quarter to the left: the upright top-right (red) comes to the top-left.
        QCOMPARE(colourAt(out, 100, 100), QString("red"));
    }

    void sameMillisecondReplaces()
    {
        utils::ScopedFakeClock clock;
        auto *a = openCropper();
        a->view()->setFrame(QRectF(10, 10, 80, 80));
        const QString first = finish(a);
        auto *b = openCropper();
        b->view()->setFrame(QRectF(110, 10, 80, 80));
        const QString second = finish(b);
        QCOMPARE(second, first);
        QCOMPARE(colourAt(QImage(second), 100, 100), QString("red"));
    }

    void cancelWritesNothing()
    {
        const QStringList before = QDir(m_dir.path()).entryList({"cropped_*"});
        auto *d = openCropper();
        QPointer<ImageCropperDialog> guard(d);
        d->findChild<QPushButton *>("cropCancel")->click();
        test_support::settle();
        QVERIFY(!guard || !guard->isVisible());
        QCOMPARE(QDir(m_dir.path()).entryList({"cropped_*"}), before);
    }

    void failuresAreReported()
    {
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, avatar_crop::toAvatarJpeg("not a picture"));
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, avatar_crop::encodeArea(QImage(), QRectF(0, 0, 10, 10)));
        // An unreadable file: the dialog says so and can only be cancelled.
        const QString bad = m_dir.filePath("bad.png");
        QFile f(bad);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("no picture");
        f.close();
        auto *d = new ImageCropperDialog(bad, &m_window);
        d->setAttribute(Qt::WA_DeleteOnClose);
        d->open();
        QTRY_COMPARE_WITH_TIMEOUT(d->noticeText(), QString("裁剪失败: Exception: Failed to decode image"), 1000);
        QVERIFY(!d->findChild<QPushButton *>("cropDone")->isEnabled());
        QVERIFY(d->findChild<QPushButton *>("cropCancel")->isEnabled());
        d->close();
    }
};

PEXO_TEST_MAIN(TestImageCropper)
#include "test_image_cropper.moc"
