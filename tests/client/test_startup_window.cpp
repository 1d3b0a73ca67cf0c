// The sign-in window at start-up is painted once: not again when the activation moves the
// focus into the page, nor for the page's widgets that were shown with the window, nor for a
// text that lays itself out while it is painted. A large repaint of the backdrop, painted in a
// pool thread, has the pixels of the small repaints painted on the GUI thread, and paints
// nothing outside its region; the logo shipped as pixels is the PNG as the decoder reads it.

#include "test_main.h"
#include "app/startup.h"
#include "presentation/auth/auth_backdrop.h"
#include "presentation/auth/login_page.h"
#include "presentation/pexo_app.h"
#include "test_support.h"
#include "ui_fakes.h"

#include <QImageReader>
#include <QLabel>
#include <QThreadPool>
#include <QTest>

namespace {

class PaintCounter : public QObject {
public:
    explicit PaintCounter(QWidget *w) : QObject(w) { w->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject *, QEvent *ev) override
    {
        if (ev->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

} // namespace

class TestStartupWindow : public QObject {
    Q_OBJECT
private slots:
    void signInWindowIsPaintedOnce()
    {
        PexoApp::Pages pages;
        pages.login = [](PexoApp &) -> QWidget * { return new LoginPage(std::make_unique<FakeSignInPort>()); };
        PexoApp window(std::move(pages));
        prepareWindow(window);
        // Before the event loop shows the window, as start-up does without a stored sign-in.
        window.showPage(AppPage::login);
        auto *backdrop = new PaintCounter(window.page()->findChild<AuthBackdrop *>());
        auto *agreement = new PaintCounter(window.page()->findChild<QWidget *>("agreementText"));

        QTRY_VERIFY_WITH_TIMEOUT(window.windowHandle(), 1000);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(backdrop->paints > 0, 1000);
        test_support::settle();
        QTest::qWait(50);
        test_support::settle();
        QVERIFY(window.focusWidget());
        QCOMPARE(backdrop->paints, 1);
        QCOMPARE(agreement->paints, 1);
    }

    // A large repaint is painted in place from a pool thread: through the painter's offset and
    // within its region, as the small repaints are painted on the GUI thread.
    void backdropPaintsTheSamePixelsWholeAndInTiles_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::addColumn<QPoint>("offset");  // of the backdrop in the target
        QTest::addColumn<QRect>("part");     // repainted, in the backdrop's coordinates; empty: all
        QTest::addColumn<int>("poolThreads"); // free pool threads; 0: as many as the pool has
        const QRect acrossCard(300, 150, 320, 300);
        QTest::newRow("opaque") << QImage::Format_RGB32 << QPoint() << QRect() << 0;
        QTest::newRow("translucent") << QImage::Format_ARGB32_Premultiplied << QPoint() << QRect() << 0;
        QTest::newRow("opaque, moved") << QImage::Format_RGB32 << QPoint(7, 5) << QRect() << 0;
        QTest::newRow("part across the card") << QImage::Format_RGB32 << QPoint(3, 11) << acrossCard << 0;
        QTest::newRow("translucent part") << QImage::Format_ARGB32_Premultiplied << QPoint() << acrossCard << 0;
        QTest::newRow("one pool thread") << QImage::Format_RGB32 << QPoint(3, 11) << QRect() << 1;
    }

    void backdropPaintsTheSamePixelsWholeAndInTiles()
    {
        QFETCH(QImage::Format, format);
        QFETCH(QPoint, offset);
        QFETCH(QRect, part);
        QFETCH(int, poolThreads);
        LoginPage page(std::make_unique<FakeSignInPort>());
        page.resize(PexoApp::kWidth, PexoApp::kHeight);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *backdrop = page.findChild<AuthBackdrop *>();
        if (part.isEmpty())
            part = backdrop->rect();
        const QSize margin(2 * offset.x(), 2 * offset.y());
        // Not black: the card's shadow is black and would not show where it must not be.
        const QColor untouched(0x20, 0xa0, 0x60);

        QImage whole(backdrop->size() + margin, format);
        whole.fill(untouched);
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        if (poolThreads > 0)
            pool->setMaxThreadCount(poolThreads);
        backdrop->render(&whole, offset + part.topLeft(), QRegion(part));
        pool->setMaxThreadCount(threads);
        // Tiles far below the size painted in a pool thread, with edges through the card.
        constexpr int kTile = 100;
        QImage tiled(backdrop->size() + margin, format);
        tiled.fill(untouched);
        for (int y = part.top(); y <= part.bottom(); y += kTile)
            for (int x = part.left(); x <= part.right(); x += kTile) {
                const QRect tile = QRect(x, y, kTile, kTile) & part;
                backdrop->render(&tiled, offset + tile.topLeft(), QRegion(tile));
            }
        QCOMPARE(whole, tiled);
    }

    void signInLogoIsTheDecodedPng()
    {
        LoginPage page(std::make_unique<FakeSignInPort>());
        auto *logo = page.findChild<QLabel *>("logo");
        QVERIFY(logo);
        QImageReader reader(QStringLiteral(":/images/pexo-logo-sign-in.png"), "png");
        const QImage decoded = reader.read();
        QVERIFY(!decoded.isNull());
        QCOMPARE(logo->pixmap().toImage(), QPixmap::fromImage(decoded).toImage());
    }
};

PEXO_TEST_MAIN(TestStartupWindow)
#include "test_startup_window.moc"
