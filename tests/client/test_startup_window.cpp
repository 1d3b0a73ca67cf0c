// The sign-in window at start-up is painted once: not again when the activation moves the
// focus into the page, nor for the page's widgets that were shown with the window, nor for a
// text that lays itself out while it is painted.

#include "test_main.h"
#include "app/startup.h"
#include "presentation/auth/auth_backdrop.h"
#include "presentation/auth/login_page.h"
#include "presentation/pexo_app.h"
#include "test_support.h"
#include "ui_fakes.h"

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
};

PEXO_TEST_MAIN(TestStartupWindow)
#include "test_startup_window.moc"
