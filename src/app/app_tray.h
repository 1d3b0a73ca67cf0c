#pragma once

// The tray icon with its menu "显示" / "退出"; two left presses less than
// 500 ms apart bring the window to the front.

#include "utils/clock.h"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QMenu;
class QSystemTrayIcon;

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
