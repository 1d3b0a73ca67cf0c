/*
 * Puts the client's icon in the system tray and decides how the window closes when there is no
 * tray. initTrayOffGuiThread probes for a tray and decodes the icon on a worker, then queues the
 * result to the GUI thread, where initTray builds an AppTray owned by the window. Icon clicks and
 * menu entries end in showAndFocus or exitClient. If no tray is found, goWithoutTray turns a close
 * request into the end of the client.
 */
#include "app/app_tray.h"

#include "presentation/pexo_app.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QImageReader>
#include <QMenu>
#include <QPixmap>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QThreadPool>

#include <algorithm>

#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
// Set on Unix systems other than macOS. It guards the D-Bus and X11 probes, and the platforms
// without it ask Qt on the GUI thread instead.
#define PEXO_DESKTOP_BUS 1
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>

#include "app/x11_screen.h"

#include <cstdlib>
#endif

namespace {

// Without a tray, a close request of the window ends the client.
class CloseEndsClient : public QObject {
public:
    // Being a child of the window, the filter is destroyed with it, so the raw m_window pointer
    // does not outlive its target.
    explicit CloseEndsClient(PexoApp *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (obj == m_window && ev->type() == QEvent::Close) {
            ev->accept();
            exitClient(m_window);
            // Returning true stops the event here, so the window's own close handling never sees
            // it.
            return true;
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    PexoApp *m_window;
};

void goWithoutTray(PexoApp &window)
{
    window.setPreventClose(false);
    window.installEventFilter(new CloseEndsClient(&window));
}

#ifdef PEXO_DESKTOP_BUS
// bus.call blocks until the answer arrives, which is why this belongs on a worker. No bus, no
// registered watcher and an error reply all count as no host.
bool statusNotifierHostAnswers()
{
    const QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (!bus.isConnected() || !bus.interface()->isServiceRegistered(watcher))
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall(watcher, QStringLiteral("/StatusNotifierWatcher"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
    const QDBusMessage answer = bus.call(get);
    // Properties.Get wraps its value in a D-Bus variant, so it is unwrapped before being read as a
    // bool.
    return answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
        && qvariant_cast<QDBusVariant>(answer.arguments().constFirst()).variant().toBool();
}

// An XEmbed tray announces itself by owning a selection named after the screen: for screen 0 that
// is _NET_SYSTEM_TRAY_S0. The reply may be null on an error, and it is the caller's to free.
bool xembedTrayAnswers(const XScreen &x)
{
    if (!x.connection)
        return false;
    const xcb_atom_t selection = x.atom(("_NET_SYSTEM_TRAY_S" + QByteArray::number(x.number)).constData());
    if (selection == XCB_ATOM_NONE)
        return false;
    xcb_get_selection_owner_reply_t *owner =
        xcb_get_selection_owner_reply(x.connection, xcb_get_selection_owner(x.connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}
#endif

} // namespace

// Presses at 1000, 1300 and 1500 ms return false, true, false: the second completes a pair and
// clears the stored time, so the third starts afresh. Presses exactly 500 ms apart do not pair;
// the later one becomes the new first press.
bool TrayClickTracker::press(qint64 nowMs)
{
    if (!m_lastPress || nowMs - *m_lastPress >= kDoubleClickMs) {
        m_lastPress = nowMs;
        return false;
    }
    m_lastPress.reset();
    return true;
}

AppTray::AppTray(Actions actions, QObject *parent) : QObject(parent), m_actions(std::move(actions)) {}

AppTray::~AppTray()
{
    // Neither object has a parent, and setContextMenu does not take ownership, so both are deleted
    // here. The icon goes first so that it never refers to a deleted menu. Both are null if init
    // found no tray.
    delete m_icon;
    delete m_menu;
}

bool AppTray::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString AppTray::iconPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/tray_icon.ico"));
}

// Returns QImage rather than QPixmap, which is tied to the GUI thread; init does the conversion
// there.
QList<QImage> AppTray::iconImages()
{
    const QString path = iconPath();
    QImageReader reader(QFileInfo::exists(path) ? path : QStringLiteral(":/images/pexo-logo.png"));
    QList<QImage> frames;
    // imageCount can be 0 when the format does not report a count, so at least one read is tried.
    // With three frames, the first is read directly and the reader jumps ahead twice. Frames that
    // fail to decode are left out, so the list may be empty.
    for (int i = 0, n = std::max(1, reader.imageCount()); i < n; ++i) {
        if (i > 0 && !reader.jumpToNextImage())
            break;
        QImage frame = reader.read();
        if (!frame.isNull())
            frames.append(std::move(frame));
    }
    return frames;
}

bool AppTray::init(Tray tray, const QList<QImage> &icon)
{
    // The check comes before anything is allocated, so a false return leaves no icon or menu
    // behind.
    if (tray == Tray::lookFor && !available())
        return false;
    m_icon = new QSystemTrayIcon;
    QIcon image;
    for (const QImage &frame : icon.isEmpty() ? iconImages() : icon)
        image.addPixmap(QPixmap::fromImage(frame));
    m_icon->setIcon(image);
    m_icon->setToolTip(QStringLiteral("璞梭"));

    m_menu = new QMenu;
    QAction *show = m_menu->addAction(QStringLiteral("显示"));
    QAction *exit = m_menu->addAction(QStringLiteral("退出"));
    connect(show, &QAction::triggered, this, [this] { onMenuItem(QStringLiteral("show")); });
    connect(exit, &QAction::triggered, this, [this] { onMenuItem(QStringLiteral("exit")); });
    m_icon->setContextMenu(m_menu);

    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Both presses of a double click arrive as triggers; the client pairs them itself.
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            onTrayIconMouseDown();
    });
    m_icon->show();
    return true;
}

void AppTray::onTrayIconMouseDown()
{
    // The press is evaluated first, so the tracker records it even when no showWindow action is
    // set.
    if (m_clicks.press(utils::Clock::instance().nowMs()) && m_actions.showWindow)
        m_actions.showWindow();
}

void AppTray::onMenuItem(const QString &key)
{
    if (key == QLatin1String("show")) {
        if (m_actions.showWindow)
            m_actions.showWindow();
    } else if (key == QLatin1String("exit")) {
        // The icon would otherwise stay visible until this object is destroyed, as exiting only
        // asks the event loops to end. It is null before init.
        if (m_icon)
            m_icon->hide();
        if (m_actions.exitClient)
            m_actions.exitClient();
    }
}

void showAndFocus(QWidget *window)
{
    window->show();
    // show() leaves a minimised window minimised. showNormal() is kept to that case because it
    // would also undo a maximised state.
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

// Accepts null, in which case only the event loops are ended. exit(0) returns to its caller, and
// the loops stop once control gets back to them.
void exitClient(PexoApp *window)
{
    if (window) {
        window->setPreventClose(false);
        const QWidgetList windows = QApplication::topLevelWidgets();
        for (QWidget *w : windows)
            if (w != window && w->isVisible())
                w->hide();
        window->hide();
    }
    QCoreApplication::exit(0);
}

AppTray *initTray(PexoApp &window, AppTray::Tray found, const QList<QImage> &icon)
{
    // The callbacks hold a QPointer, so after the window is gone showing does nothing and exiting
    // passes null.
    QPointer<PexoApp> w(&window);
    auto *tray = new AppTray(AppTray::Actions{
                                 [w] {
                                     if (w)
                                         showAndFocus(w);
                                 },
                                 [w] { exitClient(w); },
                             },
                             &window);
    if (tray->init(found, icon))
        return tray;
    delete tray;
    goWithoutTray(window);
    return nullptr;
}

void connectSessionBusAhead()
{
#ifdef PEXO_DESKTOP_BUS
    // Kept by Qt as the process's session bus; its users on the GUI thread find it made.
    QThreadPool::globalInstance()->start([] { QDBusConnection::sessionBus(); });
#endif
}

void initTrayOffGuiThread(PexoApp &window, std::function<void(AppTray *)> made)
{
    QPointer<PexoApp> w(&window);
    // Runs on the GUI thread, and only there is the window pointer tested, since the window could
    // vanish while the worker is busy.
    auto finish = [w, made = std::move(made)](bool trayAnswers, const QList<QImage> &icon) {
        if (!w)
            return;
        AppTray *tray = nullptr;
        if (trayAnswers)
            tray = initTray(*w, AppTray::Tray::found, icon);
        else
            goWithoutTray(*w);
        if (made)
            made(tray);
    };
#ifdef PEXO_DESKTOP_BUS
    const XScreen x = xScreen();
    QThreadPool::globalInstance()->start([x, finish] {
        // The X server is asked only if no StatusNotifier host answered, and the icon is decoded
        // only if either did.
        const bool answers = statusNotifierHostAnswers() || xembedTrayAnswers(x);
        const QList<QImage> icon = answers ? AppTray::iconImages() : QList<QImage>();
        QMetaObject::invokeMethod(qApp, [finish, answers, icon] { finish(answers, icon); }, Qt::QueuedConnection);
    });
#else
    // Queued rather than called directly, so here too made runs after this function has returned.
    QMetaObject::invokeMethod(qApp, [finish] { finish(AppTray::available(), {}); }, Qt::QueuedConnection);
#endif
}

#include "moc_app_tray.cpp"
