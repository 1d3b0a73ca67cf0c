#include "app/app_tray.h"

#include "presentation/pexo_app.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>

namespace {

// Without a tray, a close request of the window ends the client.
class CloseEndsClient : public QObject {
public:
    explicit CloseEndsClient(PexoApp *window) : QObject(window), m_window(window) {}

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (obj == m_window && ev->type() == QEvent::Close) {
            ev->accept();
            exitClient(m_window);
            return true;
        }
        return QObject::eventFilter(obj, ev);
    }

private:
    PexoApp *m_window;
};

} // namespace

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
    delete m_icon;
    delete m_menu;
}

bool AppTray::available() { return QSystemTrayIcon::isSystemTrayAvailable(); }

QString AppTray::iconPath()
{
    return QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("assets/tray_icon.ico"));
}

bool AppTray::init()
{
    if (!available())
        return false;
    m_icon = new QSystemTrayIcon;
    const QString path = iconPath();
    m_icon->setIcon(QFileInfo::exists(path) ? QIcon(path) : QIcon(QStringLiteral(":/images/pexo-logo.png")));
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
    if (m_clicks.press(utils::Clock::instance().nowMs()) && m_actions.showWindow)
        m_actions.showWindow();
}

void AppTray::onMenuItem(const QString &key)
{
    if (key == QLatin1String("show")) {
        if (m_actions.showWindow)
            m_actions.showWindow();
    } else if (key == QLatin1String("exit")) {
        if (m_icon)
            m_icon->hide();
        if (m_actions.exitClient)
            m_actions.exitClient();
    }
}

void showAndFocus(QWidget *window)
{
    window->show();
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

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

AppTray *initTray(PexoApp &window)
{
    QPointer<PexoApp> w(&window);
    auto *tray = new AppTray(AppTray::Actions{
                                 [w] {
                                     if (w)
                                         showAndFocus(w);
                                 },
                                 [w] { exitClient(w); },
                             },
                             &window);
    if (tray->init())
        return tray;
    delete tray;
    window.setPreventClose(false);
    window.installEventFilter(new CloseEndsClient(&window));
    return nullptr;
}

#include "moc_app_tray.cpp"
