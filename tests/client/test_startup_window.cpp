// The sign-in window at start-up is painted once: not again when the activation moves the
// focus into the page, nor for the page's widgets that were shown with the window, nor for a
// text that lays itself out while it is painted. A large repaint of the backdrop, painted in a
// pool thread, has the pixels of the small repaints painted in place; the logo shipped as
// pixels is the PNG as the decoder reads it.

#include "test_main.h"
#include "app/startup.h"
#include "presentation/auth/auth_backdrop.h"
#include "presentation/auth/login_page.h"
#include "presentation/pexo_app.h"
#include "test_support.h"
#include "ui_fakes.h"

#include <QImageReader>
#include <QLabel>
#include <QtTest>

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

    void backdropPaintsTheSamePixelsWholeAndInTiles_data()
    {
        QTest::addColumn<QImage::Format>("format");
        QTest::newRow("opaque") << QImage::Format_RGB32;
        QTest::newRow("translucent") << QImage::Format_ARGB32_Premultiplied;
    }

    void backdropPaintsTheSamePixelsWholeAndInTiles()
    {
        QFETCH(QImage::Format, format);
        LoginPage page(std::make_unique<FakeSignInPort>());
        page.resize(PexoApp::kWidth, PexoApp::kHeight);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *backdrop = page.findChild<AuthBackdrop *>();

        QImage whole(backdrop->size(), format);
        whole.fill(Qt::black);
        backdrop->render(&whole);
        // Tiles far below the size painted in a pool thread, with edges through the card.
        constexpr int kTile = 100;
        QImage tiled(backdrop->size(), format);
        tiled.fill(Qt::black);
        for (int y = 0; y < backdrop->height(); y += kTile)
            for (int x = 0; x < backdrop->width(); x += kTile)
                backdrop->render(&tiled, QPoint(x, y), QRegion(x, y, kTile, kTile));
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
