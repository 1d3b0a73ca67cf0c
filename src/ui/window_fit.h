#pragma once

// Keeps a top-level window fitted to its screen. In the normal state its minimum is its design
// size, or the available area of its screen where that is smaller, and follows the screen, its
// scale and its work area; a window larger than a changed area shrinks into it.
//
// From a request to maximise the window (or to show it full screen) until the window system has
// answered it and then told that the window is in the normal state again, the window has no
// minimum: it takes the size the window system configures. A Wayland compositor ends a client
// whose maximised surface differs from that size, may configure less than the available area Qt
// knows (a client is not told of the compositor's panels), and its answers come in their own time,
// the states told after the sizes: a minimum raised before the answer to the last request would
// bend a maximised size it configures later. A request for a large state made while the window
// system still tells one is not sent at all, so it waits for no answer.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWindow>

#include <functional>

class QScreen;
class QWidget;

class WindowFit : public QObject {
public:
    WindowFit(QWidget *window, QSize design);

    // Whether the window system answers the window's changes of state (asked at each request;
    // unset: it does). Where nothing does (a bare X server), a request is the state.
    void setWindowSystemAnswers(std::function<bool()> answers) { m_answers = std::move(answers); }

    // The design size within the available area of the window's screen.
    QSize fittedSize() const;
    // The window at its fitted size, centred in that area.
    void placeCentred();

protected:
    bool eventFilter(QObject *obj, QEvent *ev) override;

private:
    QRect area() const;
    bool large() const;
    void asked(bool large);
    void told(bool large);
    // Lifts or sets the minimum after what the client asked and the window system told.
    void follow();
    void followScreen();
    void watch(QScreen *screen);
    void watch(QWindow *handle);

    QWidget *m_window;
    QSize m_design;
    std::function<bool()> m_answers;
    // What the window system told last, and a request for a large state it has not yet answered.
    bool m_toldLarge = false;
    bool m_largeAsked = false;
    QPointer<QScreen> m_screen;
    QPointer<QWindow> m_handle;
    QMetaObject::Connection m_areaWatch;
    QMetaObject::Connection m_geometryWatch;
    QMetaObject::Connection m_screenWatch;
};
