#include "ui/window_fit.h"

#include <QEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

namespace {
bool isLarge(Qt::WindowStates states)
{
    return states & (Qt::WindowMaximized | Qt::WindowFullScreen);
}
} // namespace

WindowFit::WindowFit(QWidget *window, QSize design) : QObject(window), m_window(window), m_design(design)
{
    window->installEventFilter(this);
    watch(window->screen());
    watch(window->windowHandle());
    follow();
}

QRect WindowFit::area() const
{
    QScreen *s = m_window->screen();
    return s ? s->availableGeometry() : QRect(QPoint(0, 0), m_design);
}

QSize WindowFit::fittedSize() const
{
    return m_design.boundedTo(area().size());
}

bool WindowFit::large() const
{
    return isLarge(m_window->windowState()) || m_toldLarge || m_largeAsked;
}

void WindowFit::placeCentred()
{
    const QRect a = area();
    const QSize size = fittedSize();
    m_window->resize(size);
    m_window->move(a.x() + (a.width() - size.width()) / 2, a.y() + (a.height() - size.height()) / 2);
}

void WindowFit::asked(bool large)
{
    if (m_answers && !m_answers())
        m_toldLarge = large;
    else if (large && !m_toldLarge)
        // Only then does the platform send the request (Qt's Wayland client sends none for a
        // state equal to the one it was last told), so only then is an answer on its way.
        m_largeAsked = true;
    follow();
}

void WindowFit::told(bool large)
{
    // A normal state told while a large one is asked for is a change from before the request
    // that the window system tells only now: the answer is still to come.
    m_toldLarge = large;
    if (large)
        m_largeAsked = false;
    follow();
}

void WindowFit::follow()
{
    // Raised in the normal state, the minimum may grow the window: the window system has
    // told that state, so the surface is no longer maximised.
    m_window->setMinimumSize(large() ? QSize(0, 0) : fittedSize());
}

void WindowFit::followScreen()
{
    if (large())
        return;
    const QRect a = area();
    m_window->setMinimumSize(fittedSize());
    QRect g = m_window->geometry();
    g.setSize(g.size().boundedTo(a.size()));
    // Where the platform places windows (X): back inside the area.
    if (g.right() > a.right())
        g.moveRight(a.right());
    if (g.bottom() > a.bottom())
        g.moveBottom(a.bottom());
    if (g.left() < a.left())
        g.moveLeft(a.left());
    if (g.top() < a.top())
        g.moveTop(a.top());
    if (g != m_window->geometry())
        m_window->setGeometry(g);
}

void WindowFit::watch(QScreen *screen)
{
    if (screen == m_screen)
        return;
    disconnect(m_areaWatch);
    disconnect(m_geometryWatch);
    m_screen = screen;
    if (!screen)
        return;
    // A change of the scale changes the screen's geometry in logical pixels.
    m_areaWatch = connect(screen, &QScreen::availableGeometryChanged, this, [this] { followScreen(); });
    m_geometryWatch = connect(screen, &QScreen::geometryChanged, this, [this] { followScreen(); });
}

void WindowFit::watch(QWindow *handle)
{
    if (!handle || handle == m_handle)
        return;
    if (m_handle)
        m_handle->removeEventFilter(this);
    disconnect(m_screenWatch);
    m_handle = handle;
    // The native window hears what the window system tells of its state, every time.
    handle->installEventFilter(this);
    m_screenWatch = connect(handle, &QWindow::screenChanged, this, [this](QScreen *s) {
        watch(s);
        followScreen();
    });
    watch(handle->screen());
}

bool WindowFit::eventFilter(QObject *obj, QEvent *ev)
{
    if (obj == m_handle && ev->type() == QEvent::WindowStateChange && ev->spontaneous()) {
        told(isLarge(m_handle->windowStates()));
        return false;
    }
    if (obj != m_window)
        return false;
    if (ev->type() == QEvent::WindowStateChange) {
        // The client's own request; the window system's news came to the native window first.
        if (ev->spontaneous())
            follow();
        else
            asked(isLarge(m_window->windowState()));
    } else if (ev->type() == QEvent::Show) {
        // The native window exists from the first show on (and again after it was made anew).
        watch(m_window->windowHandle());
    }
    return false;
}
