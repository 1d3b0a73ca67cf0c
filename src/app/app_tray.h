#pragma once

// The tray icon with its menu "显示" / "退出"; two left presses less than
// 500 ms apart bring the window to the front.

#include "utils/clock.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class PexoApp;
class QMenu;
class QSystemTrayIcon;
class QWidget;

// Pairs left presses into double clicks: a third quick press starts a new pair.
class TrayClickTracker {
public:
    static constexpr qint64 kDoubleClickMs = 500;
    // True when this press completes a double click.
    bool press(qint64 nowMs);

private:
    std::optional<qint64> m_lastPress;
};

class AppTray : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> showWindow;  // show, then focus
        std::function<void()> exitClient;  // destroys the window and ends the client
    };

    explicit AppTray(Actions actions, QObject *parent = nullptr);
    ~AppTray() override;

    // Icon, tooltip "璞梭", menu; false when the desktop has no tray. A tray already found
    // is not looked for again (Qt's look waits for the bus).
    enum class Tray { lookFor, found };
    // icon: the frames of iconImages() when read ahead, else they are read here.
    bool init(Tray tray = Tray::lookFor, const QList<QImage> &icon = {});
    static bool available();
    // The tray icon file: the assets folder beside the executable.
    static QString iconPath();
    // Its frames, or the logo's without the file; on any thread.
    static QList<QImage> iconImages();

    void onTrayIconMouseDown();
    void onMenuItem(const QString &key);

private:
    Actions m_actions;
    TrayClickTracker m_clicks;
    QSystemTrayIcon *m_icon = nullptr;
    QMenu *m_menu = nullptr;
};

// Shows the window (restoring it when minimised), raises and focuses it.
void showAndFocus(QWidget *window);

// Ends the client whatever is open over the window: hides every window of the client and
// ends the event loops, nested ones included. A plain quit() first asks each window to
// close, and the window that hides itself to the tray or an update dialog that must not
// be dismissed would refuse it and keep the process running without a window.
void exitClient(PexoApp *window);

// The tray icon over window, with "显示" and "退出". Without a system tray a hidden window
// could never come back, so a close request then ends the client; null in that case.
AppTray *initTray(PexoApp &window, AppTray::Tray tray = AppTray::Tray::lookFor, const QList<QImage> &icon = {});

// Starts making the process's session-bus connection on a worker. Making it waits for the
// bus's answers (30-50 ms on a fresh bus), and the first user would otherwise be the
// accessibility bridge on the GUI thread, before the first frame.
void connectSessionBusAhead();

// initTray after a worker has looked for a desktop tray the way Qt looks (a StatusNotifier
// host on the session bus, else an XEmbed tray on the X screen) and read the icon: that look
// waits for answers of the bus and the X server, 30-50 ms on the GUI thread, and the icon's
// decoder is found by opening every image plug-in. Without a tray the client goes
// on as initTray leaves it then. made gets initTray's answer on the GUI thread; nothing runs
// when the window is gone by then.
void initTrayOffGuiThread(PexoApp &window, std::function<void(AppTray *)> made = {});
