#pragma once

// The tray icon with its menu "显示" / "退出"; two left presses less than
// 500 ms apart bring the window to the front.

#include "utils/clock.h"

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

    // Icon, tooltip "璞梭", menu; false when the desktop has no tray.
    bool init();
    static bool available();
    // The tray icon file: the assets folder beside the executable.
    static QString iconPath();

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
AppTray *initTray(PexoApp &window);
