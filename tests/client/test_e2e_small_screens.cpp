// The window on a screen smaller than its design size (1080 x 720), on a bare X server, with a
// window manager and in a Wayland compositor at scale 1 and 2 (tests/CMakeLists.txt runs the
// suite there, on small screens): it starts inside the screen's available area, at most as large
// as that area, which is also its minimum; maximised and restored again and again, by the
// caption's middle button and by a double click on the drag strip, it takes the size the window
// system gives it and stays inside the screen, and the client keeps running (a compositor ends
// a client whose maximised window has another size than the one it configured). On a bare X
// server the window follows a change of the work area.

#include "test_main.h"
#include "e2e_client.h"
#include "app/window_manager.h"
#include "app/x11_screen.h"
#include "presentation/pexo_app.h"

#include <QLoggingCategory>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <cstdlib>
#include <cstring>
#include <optional>

using namespace test_support;

namespace {

QString rectText(const QRect &r)
{
    return QStringLiteral("%1,%2 %3x%4").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
}

bool onWayland()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Sets the root window's work area, as a desktop's panels do (none: the property goes).
void setWorkArea(std::optional<QRect> area)
{
    const XScreen x = xScreen();
    const char *name = "_NET_WORKAREA";
    xcb_intern_atom_reply_t *reply =
        xcb_intern_atom_reply(x.connection, xcb_intern_atom(x.connection, false, quint16(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    if (area) {
        const quint32 value[4] = {quint32(area->x()), quint32(area->y()), quint32(area->width()), quint32(area->height())};
        xcb_change_property(x.connection, XCB_PROP_MODE_REPLACE, x.root(), atom, XCB_ATOM_CARDINAL, 32, 4, value);
    } else {
        xcb_delete_property(x.connection, x.root(), atom);
    }
    xcb_flush(x.connection);
}

// The window states the window system told the native window last (none where nothing tells).
class ToldStates : public QObject {
public:
    std::optional<Qt::WindowStates> last;

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (ev->type() == QEvent::WindowStateChange && ev->spontaneous())
            last = static_cast<QWindow *>(obj)->windowStates() & ~Qt::WindowActive;
        return false;
    }
};

} // namespace

class TestE2eSmallScreens : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    ToldStates m_told;

    E2eClient &c() { return *m_client; }
    // Whether the window system has told the state: a user sees the change only then. On a bare
    // X server nothing tells; the client carries out its requests itself.
    bool told(Qt::WindowStates states) const
    {
        const bool answers = QGuiApplication::platformName() != QLatin1String("xcb") || windowManagerMaximizes();
        return !answers || m_told.last == states;
    }
    PexoApp &win() { return c().window(); }

    QRect area() const { return m_client->window().screen()->availableGeometry(); }
    QSize fitted() const { return QSize(PexoApp::kWidth, PexoApp::kHeight).boundedTo(area().size()); }

    // Inside the screen: a Wayland client knows neither where its window is nor the
    // compositor's panels, only the output's size.
    bool inside() const
    {
        const PexoApp &w = m_client->window();
        if (onWayland())
            return w.screen()->geometry().size().expandedTo(w.size()) == w.screen()->geometry().size();
        return area().contains(w.frameGeometry());
    }

    QString describe() const
    {
        const PexoApp &w = m_client->window();
        return QStringLiteral("window %1 (minimum %2x%3, %4), available %5, screen %6")
            .arg(rectText(w.frameGeometry()))
            .arg(w.minimumWidth())
            .arg(w.minimumHeight())
            .arg(w.isMaximized() ? QStringLiteral("maximised") : QStringLiteral("normal"), rectText(area()),
                 rectText(w.screen()->geometry()));
    }

    // Where the drag strip shows nothing of the sign-in page that takes a press.
    QPoint stripPoint() const { return QPoint(m_client->window().width() / 4, PexoApp::kCaptionHeight / 2); }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QVERIFY(QTest::qWaitForWindowExposed(&win()));
        win().windowHandle()->installEventFilter(&m_told);
        qInfo().noquote() << describe();
    }

    void cleanupTestCase() { m_client.reset(); }

    // The window opens as large as the available area lets it, inside it, and can shrink to it.
    void opensInsideTheScreen()
    {
        QVERIFY2(waitUntil([&] { return win().size() == fitted() && inside(); }), qPrintable(describe()));
        QCOMPARE(win().minimumSize(), fitted());
    }

    // Ten times maximised and restored: the window system's size each time, inside the screen,
    // and restored the window as it was (where the client places it; a compositor chooses the
    // restored size itself) with its minimum back.
    void maximisesAndRestoresAgainAndAgain_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("caption button") << true;
        QTest::newRow("double click on the strip") << false;
    }

    void maximisesAndRestoresAgainAndAgain()
    {
        QFETCH(bool, byButton);
        const QRect normal = win().frameGeometry();
        CaptionButton *middle = win().captionButtons()->maximizeButton();
        const auto act = [&] {
            if (byButton) {
                const QPoint p = middle->mapTo(&win(), middle->rect().center());
                QTest::mousePress(win().windowHandle(), Qt::LeftButton, {}, p);
                QTest::qWait(0);
                QTest::mouseRelease(win().windowHandle(), Qt::LeftButton, {}, p);
            } else {
                QTest::mouseDClick(win().windowHandle(), Qt::LeftButton, {}, stripPoint());
            }
        };
        const auto maximised = [&] {
            if (!win().isMaximized() || middle->kind() != CaptionButton::Kind::restore || !inside()
                || !told(Qt::WindowMaximized))
                return false;
            // Where the client knows the window system's size: the whole available area.
            return onWayland() || win().frameGeometry() == area();
        };
        const auto restored = [&] {
            return !win().isMaximized() && middle->kind() == CaptionButton::Kind::maximize && inside()
                   && told(Qt::WindowNoState)
                   && (onWayland() ? win().size().expandedTo(fitted()) == win().size() : win().frameGeometry() == normal)
                   && win().minimumSize() == fitted();
        };
        QVERIFY2(!win().isMaximized() && middle->kind() == CaptionButton::Kind::maximize, qPrintable(describe()));
        // Each change of state is a round trip to the window manager or compositor, if any.
        const int wait = 5 * kWaitMs;
        for (int round = 1; round <= 10; ++round) {
            act();
            QVERIFY2(waitUntil(maximised, wait), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(describe())));
            act();
            QVERIFY2(waitUntil(restored, wait), qPrintable(QStringLiteral("round %1: %2").arg(round).arg(describe())));
        }
        // Still connected and drawing: the window takes a repaint.
        win().update();
        QTest::qWait(50);
        QVERIFY(win().isVisible());
    }

    // Clicked faster than the window system answers, the middle button ends nothing either: the
    // window settles in the state the window system tells, inside the screen.
    void quickClicksEndNothing()
    {
        CaptionButton *middle = win().captionButtons()->maximizeButton();
        const QPoint p = middle->mapTo(&win(), middle->rect().center());
        for (int click = 0; click < 20; ++click) {
            QTest::mouseClick(win().windowHandle(), Qt::LeftButton, {}, p);
            QTest::qWait(0);
        }
        const auto settled = [&] {
            const bool maximised = win().isMaximized();
            return told(maximised ? Qt::WindowMaximized : Qt::WindowNoState) && inside()
                   && (middle->kind() == CaptionButton::Kind::restore) == maximised;
        };
        const auto minimumBack = [&] { return win().minimumSize() == fitted(); };
        QVERIFY2(waitUntil(settled, 5 * kWaitMs), qPrintable(describe()));
        // Requests quicker than the window system's answers end in either state; from there on
        // all is as before.
        if (!win().isMaximized()) {
            QTest::mouseClick(win().windowHandle(), Qt::LeftButton, {}, p);
            QVERIFY2(waitUntil([&] { return win().isMaximized() && settled(); }, 5 * kWaitMs), qPrintable(describe()));
        }
        QTest::mouseClick(win().windowHandle(), Qt::LeftButton, {}, p);
        QVERIFY2(waitUntil([&] { return !win().isMaximized() && settled() && minimumBack(); }, 5 * kWaitMs),
                 qPrintable(describe()));
    }

    // On a bare X server the work area is whatever the root window says: when it shrinks the
    // window's minimum follows and the window fits into it; when it grows back so does the minimum.
    void followsTheWorkArea()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb") || windowManagerMaximizes())
            QSKIP("a window manager keeps the work area itself; a Wayland client has none");
        const QRect screen = win().screen()->geometry();
        const QRect smaller = screen.adjusted(40, 30, -60, -50);
        setWorkArea(smaller);
        QVERIFY2(waitUntil([&] { return area() == smaller; }), qPrintable(describe()));
        QVERIFY2(waitUntil([&] {
                     return win().minimumSize() == fitted() && win().size() == fitted() && smaller.contains(win().frameGeometry());
                 }),
                 qPrintable(describe()));
        setWorkArea(std::nullopt);
        QVERIFY2(waitUntil([&] { return area() == screen; }), qPrintable(describe()));
        QVERIFY2(waitUntil([&] { return win().minimumSize() == fitted() && inside(); }), qPrintable(describe()));
    }
};

PEXO_TEST_MAIN(TestE2eSmallScreens)
#include "test_e2e_small_screens.moc"
