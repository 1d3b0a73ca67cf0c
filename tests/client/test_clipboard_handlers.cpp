// Pasted pictures and documents become temporary copies that keep the user's file names;
// PNG data wins over file lists; documents above 5 MiB come back refused.

#include "test_main.h"
#include "image_fixtures.h"
#include "utils/clipboard_handlers.h"
#include "utils/clock.h"
#include "utils/temp_files.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QImageReader>
#include <QMimeData>
#include <QTemporaryDir>
#include <QUrl>
#include <QTest>

#include <qcoro/qcorotask.h>

using namespace image_fixtures;

namespace {
// Builds clipboard content that carries nothing but local file URLs, in the order given. The paths
// are not checked for existence, which lets a test offer files that were never written. The caller
// owns the result and has to keep it alive while a handler reads from it.
std::unique_ptr<QMimeData> filesData(const QStringList &paths)
{
    auto d = std::make_unique<QMimeData>();
    QList<QUrl> urls;
    for (const auto &p : paths)
        urls << QUrl::fromLocalFile(p);
    d->setUrls(urls);
    return d;
}
} // namespace

// Every test works on two fresh directories, one for the files a user would copy and one for what
// the handlers write. Keeping them apart lets a test tell a copy from its source by path and count
// what was left behind.
class TestClipboardHandlers : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void formattedSize_data();
    void formattedSize();
    void documentType_data();
    void documentType();
    void pngDataWinsOverFiles();
    void mixedFilesAreSplitAndNumbered();
    void documentLimit_data();
    void documentLimit();
    void upperCaseExtensionKept();
    void largeJpegIsReEncoded();
    void smallPngUsedAsCopy();
    void firstFileDecidesTheKind();
    void missingFilesAreSkipped();
    void systemClipboardIsRead();

private:
    // Only joins the name to the source directory; nothing is created until a test writes to the
    // path.
    QString path(const QString &name) const { return m_dir->filePath(name); }
    // QTemporaryDir deletes its contents on destruction, so replacing these pointers also removes
    // the previous test's files.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QTemporaryDir> m_temp;
};

// Qt Test runs this before each test function and each data row, so no row sees another's files.
// The override comes last because it needs the path of the new directory.
void TestClipboardHandlers::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_temp = std::make_unique<QTemporaryDir>();
    utils::setTempFolderOverride(m_temp->path());
}

void TestClipboardHandlers::cleanup() { utils::setTempFolderOverride(QString()); }

void TestClipboardHandlers::formattedSize_data()
{
    QTest::addColumn<qint64>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("bytes") << qint64(1023) << "1023 B";
    QTest::newRow("kilobytes") << qint64(2048) << "2.0 KB";
    // 1048575 / 1024 is 1023.999, which one decimal rounds up to 1024.0. The unit is chosen from
    // the byte count before rounding, so the text stays in KB.
    QTest::newRow("just under a megabyte") << qint64(1048575) << "1024.0 KB";
    QTest::newRow("megabytes") << qint64(3145728) << "3.00 MB";
}

void TestClipboardHandlers::formattedSize()
{
    QFETCH(qint64, bytes);
    QFETCH(QString, text);
    QCOMPARE(DocumentFile::formatSize(bytes), text);
}

void TestClipboardHandlers::documentType_data()
{
    // Types travel as plain ints, which QCOMPARE can print when a row fails. The upper-case WPS
    // row checks that the lookup does not depend on lower-case input.
    QTest::addColumn<QString>("ext");
    QTest::addColumn<int>("type");
    QTest::newRow("md") << "md" << int(DocumentType::text);
    QTest::newRow("WPS") << "WPS" << int(DocumentType::word);
    QTest::newRow("et") << "et" << int(DocumentType::excel);
    QTest::newRow("dps") << "dps" << int(DocumentType::powerpoint);
    QTest::newRow("pdf") << "pdf" << int(DocumentType::pdf);
    QTest::newRow("csv") << "csv" << int(DocumentType::csv);
    QTest::newRow("zip") << "zip" << int(DocumentType::unknown);
}

void TestClipboardHandlers::documentType()
{
    QFETCH(QString, ext);
    QFETCH(int, type);
    QCOMPARE(int(ClipboardDocumentHandler::getDocumentType(ext)), type);
}

// Offers both sources at once with pictures of different sizes, so the size of the result shows
// which one was used: 30x20 from the raw data, not 10x10 from the file.
void TestClipboardHandlers::pngDataWinsOverFiles()
{
    QVERIFY(write(path("photo.jpg"), encode(halves(10, 10), "jpg")));
    auto data = filesData({path("photo.jpg")});
    data->setData("image/png", encode(halves(30, 20), "png"));
    QVERIFY(ClipboardImageHandler::hasImage(data.get()));
    const QStringList files = QCoro::waitFor(ClipboardImageHandler::readImages(data.get()));
    QCOMPARE(files.size(), 1);
    // Raw image data brings no file name, so the handler makes one up with this prefix.
    QVERIFY(QFileInfo(files.first()).fileName().startsWith("clipboard_"));
    QVERIFY(files.first().endsWith(".png"));
    QCOMPARE(QImageReader(files.first()).size(), QSize(30, 20));
}

void TestClipboardHandlers::mixedFilesAreSplitAndNumbered()
{
    QVERIFY(write(path("notes.txt"), "hello"));
    QVERIFY(write(path("one.png"), encode(halves(8, 8), "png")));
    QVERIFY(write(path("two.jpg"), encode(halves(8, 8), "jpg")));
    auto data = filesData({path("notes.txt"), path("one.png"), path("two.jpg")});
    const QStringList images = QCoro::waitFor(ClipboardImageHandler::readImages(data.get()));
    QCOMPARE(images.size(), 2);
    QCOMPARE(QFileInfo(images[0]).fileName(), QStringLiteral("one.png"));
    QCOMPARE(QFileInfo(images[1]).fileName(), QStringLiteral("two.jpg"));
    // The number is on the folder, which leaves the file name untouched. It counts images only:
    // one.png is second in the clipboard list after notes.txt, yet gets _0.
    QVERIFY(QFileInfo(images[0]).absolutePath().endsWith("_0"));
    QVERIFY(QFileInfo(images[1]).absolutePath().endsWith("_1"));
    const QList<DocumentFile> docs = QCoro::waitFor(ClipboardDocumentHandler::readDocuments(data.get()));
    QCOMPARE(docs.size(), 1);
    QCOMPARE(docs[0].name, QStringLiteral("notes.txt"));
    QCOMPARE(QFileInfo(docs[0].file).fileName(), QStringLiteral("notes.txt"));
    QVERIFY(QFileInfo(docs[0].file).absolutePath().endsWith("_0"));
    QVERIFY(docs[0].file != path("notes.txt"));
    QCOMPARE(docs[0].extension, QStringLiteral("txt"));
    QCOMPARE(docs[0].size, qint64(5));
    QVERIFY(!docs[0].error);
    // The user's files are never touched.
    QVERIFY(QFile::exists(path("one.png")) && QFile::exists(path("notes.txt")));
}

void TestClipboardHandlers::documentLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("copied");
    // 5 * 1024 * 1024 = 5242880, and the limit itself is still accepted; one byte more is refused.
    QTest::newRow("exactly 5 MiB") << qint64(5242880) << true;
    QTest::newRow("one byte more") << qint64(5242881) << false;
}

void TestClipboardHandlers::documentLimit()
{
    QFETCH(qint64, size);
    QFETCH(bool, copied);
    QVERIFY(writePadded(path("报价.pdf"), "%PDF", size));
    auto data = filesData({path("报价.pdf")});
    const QList<DocumentFile> docs = QCoro::waitFor(ClipboardDocumentHandler::readDocuments(data.get()));
    QCOMPARE(docs.size(), 1);
    QCOMPARE(docs[0].name, QStringLiteral("报价.pdf"));
    QCOMPARE(docs[0].size, size);
    if (copied) {
        QVERIFY(!docs[0].error);
        QVERIFY(docs[0].file.startsWith(m_temp->path()));
        QCOMPARE(QFileInfo(docs[0].file).fileName(), QStringLiteral("报价.pdf"));
    } else {
        // value_or makes a missing error fail the comparison instead of reading an empty optional.
        QCOMPARE(docs[0].error.value_or(QString()), QStringLiteral("文件大小超过 5MB"));
        // A refused document is still listed, with its real size, but points at the user's own
        // file because no copy was made. The temp directory must not even hold an empty folder.
        QCOMPARE(docs[0].file, path("报价.pdf"));
        QVERIFY(QDir(m_temp->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
}

void TestClipboardHandlers::upperCaseExtensionKept()
{
    QVERIFY(write(path("SHOT.PNG"), encode(halves(8, 8), "png")));
    auto data = filesData({path("SHOT.PNG")});
    QVERIFY(ClipboardImageHandler::hasImage(data.get()));
    const QStringList images = QCoro::waitFor(ClipboardImageHandler::readImages(data.get()));
    QCOMPARE(images.size(), 1);
    // endsWith is case-sensitive here, so a lower-cased copy would fail.
    QVERIFY(images[0].endsWith("SHOT.PNG"));
}

void TestClipboardHandlers::largeJpegIsReEncoded()
{
    // Padding takes a small 600x400 picture to 8 MiB, so the file size alone is what makes it
    // large. Re-encoding the pixels then brings it below 5242880 bytes.
    QVERIFY(writePadded(path("big.jpg"), encode(halves(600, 400), "jpg"), 8 * 1024 * 1024));
    auto data = filesData({path("big.jpg")});
    const QStringList images = QCoro::waitFor(ClipboardImageHandler::readImages(data.get()));
    QCOMPARE(images.size(), 1);
    QVERIFY(QFileInfo(images[0]).fileName().startsWith("processed_"));
    QVERIFY(QFileInfo(images[0]).size() < 5242880);
    // The unprocessed copy and its folder are gone; only the processed file is left.
    QCOMPARE(QDir(m_temp->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).size(), 1);
}

void TestClipboardHandlers::smallPngUsedAsCopy()
{
    QVERIFY(writePadded(path("small.png"), encode(halves(50, 50), "png"), 200 * 1024));
    auto data = filesData({path("small.png")});
    const QStringList images = QCoro::waitFor(ClipboardImageHandler::readImages(data.get()));
    QCOMPARE(images.size(), 1);
    QCOMPARE(QFileInfo(images[0]).fileName(), QStringLiteral("small.png"));
    QVERIFY(images[0].startsWith(m_temp->path()));
    // An unchanged length of 204800 bytes, padding included, shows the file was copied and not
    // re-encoded.
    QCOMPARE(QFileInfo(images[0]).size(), qint64(200 * 1024));
}

// The has-checks go by the first file, so a.docx hides the picture behind it. The read calls
// differ: in mixedFilesAreSplitAndNumbered they pick their own kind from the whole list, even when
// a text file leads.
void TestClipboardHandlers::firstFileDecidesTheKind()
{
    QVERIFY(write(path("a.docx"), "doc"));
    QVERIFY(write(path("b.png"), encode(halves(4, 4), "png")));
    auto data = filesData({path("a.docx"), path("b.png")});
    QVERIFY(!ClipboardImageHandler::hasImage(data.get()));
    QVERIFY(ClipboardDocumentHandler::hasDocument(data.get()));
}

// Neither path was ever written. Missing files yield no entry at all, unlike oversized documents,
// which come back with an error.
void TestClipboardHandlers::missingFilesAreSkipped()
{
    auto data = filesData({path("gone.png"), path("gone.txt")});
    QVERIFY(QCoro::waitFor(ClipboardImageHandler::readImages(data.get())).isEmpty());
    QVERIFY(QCoro::waitFor(ClipboardDocumentHandler::readDocuments(data.get())).isEmpty());
}

void TestClipboardHandlers::systemClipboardIsRead()
{
    QVERIFY(write(path("c.csv"), "a,b"));
    // QClipboard takes ownership of the mime data, hence release(); keeping the unique_ptr would
    // delete it twice.
    QGuiApplication::clipboard()->setMimeData(filesData({path("c.csv")}).release());
    QVERIFY(!QCoro::waitFor(ClipboardImageHandler::hasClipboardImage()));
    QVERIFY(QCoro::waitFor(ClipboardDocumentHandler::hasClipboardDocument()));
    const auto docs = QCoro::waitFor(ClipboardDocumentHandler::readClipboardDocuments());
    QCOMPARE(docs.size(), 1);
    QCOMPARE(docs[0].type(), DocumentType::csv);
    auto png = std::make_unique<QMimeData>();
    png->setData("image/png", encode(halves(5, 5), "png"));
    // This replaces the file list on the clipboard, so the image checks below see only the PNG
    // data.
    QGuiApplication::clipboard()->setMimeData(png.release());
    QVERIFY(QCoro::waitFor(ClipboardImageHandler::hasClipboardImage()));
    QCOMPARE(QCoro::waitFor(ClipboardImageHandler::readClipboardImages()).size(), 1);
}

PEXO_TEST_MAIN(TestClipboardHandlers)
#include "test_clipboard_handlers.moc"
