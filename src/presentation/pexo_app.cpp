/*
 * Runs the frameless main window: it draws its own caption buttons, shows one page at a time
 * beneath them, and does the moving, resizing and maximising that a native frame would offer.
 * Maximise requests go through Qt's window state; changeEvent() then places the window where no
 * window manager does and publishes the state, which a subscription carries to the buttons.
 * Presses in the top strip can begin a move, while presses near the border are caught by an
 * application-wide filter before the page's widgets get them.
 */
#include "presentation/pexo_app.h"

#include "presentation/pexo_app_style.h"
#include "ui/layer_stack.h"
#include "ui/theme.h"
#include "ui/window_fit.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>

void pexoInitAssets()
{
    // The static's initialiser runs once per process, so calling this for every PexoApp registers
    // the resources a single time.
    static const bool done = [] {
        Q_INIT_RESOURCE(assets);
        return true;
    }();
    Q_UNUSED(done);
}

using namespace pexo_app_style;

CaptionButton::CaptionButton(Kind kind, std::function<void()> onTap, QWidget *parent)
    : QWidget(parent), m_kind(kind), m_onTap(std::move(onTap))
{
    setFixedSize(kWidth, kHeight);
}

void CaptionButton::setKind(Kind kind)
{
    if (m_kind == kind)
        return;
    m_kind = kind;
    update();
}

QColor CaptionButton::background() const
{
    if (!m_hovering)
        return Qt::transparent;
    // Both colours go through fromRgba() because the constructor taking a QRgb ignores alpha, and
    // kOtherHover would come out as solid black.
    return QColor::fromRgba(isClose() ? kCloseHover : kOtherHover);
}

QColor CaptionButton::glyphColor() const
{
    return isClose() && m_hovering ? theme::argb(theme::kWhite) : QColor::fromRgba(kGlyphColor);
}

void CaptionButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), background());
    const QColor c = glyphColor();
    // Moves the origin to the glyph's corner, so the shapes below use coordinates from 0 to 10. In
    // a 46 x 32 button that corner is at (18, 11).
    p.translate((width() - kGlyph) / 2.0, (height() - kGlyph) / 2.0);
    const qreal w = kGlyph;
    const qreal h = kGlyph;
    QPen pen(c, 1);
    pen.setCapStyle(Qt::FlatCap);
    pen.setJoinStyle(Qt::MiterJoin);
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    switch (m_kind) {
    case Kind::minimize:
        p.drawLine(QPointF(0, h / 2), QPointF(w, h / 2));
        break;
    case Kind::maximize:
        // The pen is centred on its path, so a square from 0.5 to 9.5 keeps the 1 px stroke within
        // the 10 px box.
        p.drawRect(QRectF(0.5, 0.5, w - 1, h - 1));
        break;
    case Kind::close:
        p.setRenderHint(QPainter::Antialiasing);
        p.drawLine(QPointF(0, 0), QPointF(w, h));
        p.drawLine(QPointF(w, 0), QPointF(0, h));
        break;
    case Kind::restore:
        p.drawRect(QRectF(2.5, 0.5, w - 3, h - 3));
        // The front square is filled before it is outlined, to hide the lines of the back square
        // that run behind it.
        p.fillRect(QRectF(0.5, 2.5, w - 3, h - 3), theme::argb(theme::kWhite));
        p.drawRect(QRectF(0.5, 2.5, w - 3, h - 3));
        break;
    }
}

void CaptionButton::enterEvent(QEnterEvent *)
{
    m_hovering = true;
    update();
}

void CaptionButton::leaveEvent(QEvent *)
{
    m_hovering = false;
    update();
}

void CaptionButton::mousePressEvent(QMouseEvent *ev)
{
    // QWidget's default would ignore the press and let it travel up to the window, where it could
    // count as a press on the page's top.
    ev->accept();
}

void CaptionButton::mouseReleaseEvent(QMouseEvent *ev)
{
    // A tap needs the left button released inside the button, so sliding off before letting go
    // cancels it.
    if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()) && m_onTap)
        m_onTap();
}

WindowCaptionButtons::WindowCaptionButtons(QWidget *window, QWidget *parent) : QWidget(parent)
{
    setObjectName("captionButtons");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // The callbacks hold a QPointer, so a tap after the window is destroyed does nothing.
    QPointer<QWidget> win(window);
    m_min = new CaptionButton(CaptionButton::Kind::minimize, [win] {
        if (win)
            win->showMinimized();
    }, this);
    m_min->setObjectName("captionMinimize");
    m_max = new CaptionButton(CaptionButton::Kind::maximize, [this, win] {
        if (!win)
            return;
        // The window's change of state places it (PexoApp::changeEvent) and swaps the glyph.
        m_maximized ? win->showNormal() : win->showMaximized();
    }, this);
    m_max->setObjectName("captionMaximize");
    m_close = new CaptionButton(CaptionButton::Kind::close, [win] {
        if (win)
            win->close();
    }, this);
    m_close->setObjectName("captionClose");
    row->addWidget(m_min);
    row->addWidget(m_max);
    row->addWidget(m_close);
    setFixedSize(3 * CaptionButton::kWidth, CaptionButton::kHeight);
}

void WindowCaptionButtons::setMaximized(bool maximized)
{
    m_maximized = maximized;
    m_max->setKind(maximized ? CaptionButton::Kind::restore : CaptionButton::Kind::maximize);
}

PexoApp::PexoApp(Pages pages, QWidget *parent) : QWidget(parent), m_pages(std::move(pages))
{
    pexoInitAssets();
    setObjectName("pexoApp");
    m_blocs.setFeatures(m_pages.features);
    // Pages become children of this window, so PexoAppBlocs::of() finds the holders by walking up
    // from any widget in them.
    m_blocs.attachTo(this);
    setWindowTitle(QStringLiteral("Pexo Client"));
    setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
    m_fit = new WindowFit(this, QSize(kWidth, kHeight));
    resize(m_fit->fittedSize());
    setFont(theme::font(14));
    setMouseTracking(true);

    // Only the buttons are a widget above the page: the drag strip is whatever of the page's top
    // takes no press itself, so it never covers a control of the page.
    m_buttons = new WindowCaptionButtons(this, this);
    placeCaptionButtons();
    // Above every dialog and popup too: the window can be minimised, maximised and closed
    // whatever is open.
    ui::LayerStack::keepAbove(m_buttons);

    // The guard keeps a delivery that arrives after the window is gone from touching m_buttons.
    const utils::LifetimeGuard alive = utils::guard(this);
    m_subs += m_maximizedSubject.stream().listen([this, alive](bool maximized) {
        if (alive)
            m_buttons->setMaximized(maximized);
    });
    m_maximizedSubject.publish(isMaximized());

    // The page covers the window up to its border, so its widgets receive the presses there; only
    // a filter on the application sees them first.
    qApp->installEventFilter(this);
}

PexoApp::~PexoApp()
{
    // The order matters: no event or published state may reach a half-destroyed window, and the
    // page must go while m_blocs still exists. Left to QWidget's destructor, the page would be
    // deleted after the members of this class.
    qApp->removeEventFilter(this);
    m_subs.clear();
    delete m_page;
    m_page = nullptr;
}

void PexoApp::showPage(AppPage page)
{
    // m_current starts as home, so without m_hasPage a first request for home would be taken for a
    // repeat and show nothing.
    if (m_hasPage && page == m_current)
        return;
    std::function<QWidget *(PexoApp &)> make;
    switch (page) {
    case AppPage::login:
        make = m_pages.login;
        break;
    case AppPage::roleSelect:
        make = m_pages.roleSelect;
        break;
    case AppPage::locked:
        make = m_pages.locked;
        break;
    case AppPage::banned:
        make = m_pages.banned;
        break;
    case AppPage::home:
        make = m_pages.home;
        break;
    }
    // A page with no factory becomes a blank widget, so m_page is set after every call that gets
    // this far.
    QWidget *next = make ? make(*this) : new QWidget;
    next->setParent(this);
    next->setGeometry(rect());
    if (m_page) {
        // The old page is hidden at once but deleted later, because the call may come from one of
        // its own handlers.
        m_page->hide();
        m_page->deleteLater();
    }
    m_page = next;
    m_current = page;
    m_hasPage = true;
    // setParent() leaves a widget hidden, so the page has to be shown explicitly. As the newest
    // child it also lies above the caption buttons until they are raised again.
    m_page->show();
    placeCaptionButtons();
}

void PexoApp::setWindowManagerMaximizes(std::function<bool()> asked)
{
    // An unset function counts as yes here, just as in placeForState(). The lambda reads the
    // member whenever it is asked.
    m_windowManagerMaximizes = std::move(asked);
    // What carries out the maximise also tells the window's states.
    m_fit->setWindowSystemAnswers([this] { return !m_windowManagerMaximizes || m_windowManagerMaximizes(); });
}

void PexoApp::placeCentred()
{
    m_fit->placeCentred();
}

void PexoApp::toggleMaximized()
{
    isMaximized() ? showNormal() : showMaximized();
}

void PexoApp::closeEvent(QCloseEvent *ev)
{
    // A close event is accepted by default, so it must be ignored for the window to be merely
    // hidden. The caption's close button takes this path too.
    if (m_preventClose) {
        ev->ignore();
        hide();
        return;
    }
    QWidget::closeEvent(ev);
}

void PexoApp::changeEvent(QEvent *ev)
{
    if (ev->type() == QEvent::WindowStateChange) {
        placeForState();
        const bool maximized = isMaximized();
        // Minimising raises this event as well, so the value is published only when the maximised
        // state really differs.
        if (!m_maximizedSubject.hasValue() || m_maximizedSubject.value() != maximized)
            m_maximizedSubject.publish(maximized);
    }
    QWidget::changeEvent(ev);
}

void PexoApp::placeForState()
{
    const bool maximized = isMaximized();
    if (maximized && !m_selfMaximized) {
        // Without a window manager the request set the state flag and nothing more.
        if (!m_windowManagerMaximizes || m_windowManagerMaximizes())
            return;
        // The flag must be set before followAvailableGeometry(), which does nothing without it,
        // and the old geometry saved before that call overwrites it.
        m_selfMaximized = true;
        m_restoreGeometry = geometry();
        followAvailableGeometry();
        if (QScreen *s = screen())
            m_screenWatch = connect(s, &QScreen::availableGeometryChanged, this, [this] { followAvailableGeometry(); });
    } else if (!maximized && m_selfMaximized) {
        // The screen watch ends before the saved geometry returns, so a later change of the
        // available area no longer moves the restored window.
        m_selfMaximized = false;
        disconnect(m_screenWatch);
        setGeometry(m_restoreGeometry);
    }
}

void PexoApp::followAvailableGeometry()
{
    QScreen *s = screen();
    if (!s || !m_selfMaximized)
        return;
    // On the native window: QWidget::setGeometry() would drop the maximised state, silently.
    if (QWindow *native = windowHandle())
        native->setGeometry(s->availableGeometry());
    else
        setGeometry(s->availableGeometry());
}

void PexoApp::resizeEvent(QResizeEvent *ev)
{
    QWidget::resizeEvent(ev);
    if (m_page)
        m_page->setGeometry(rect());
    placeCaptionButtons();
}

void PexoApp::placeCaptionButtons()
{
    // At a width of 1080 the three 46 px buttons take 138 px and start at x = 942. Raising them
    // keeps them above the page.
    m_buttons->move(width() - m_buttons->width(), 0);
    m_buttons->raise();
}

bool PexoApp::inDragStrip(const QPoint &pos) const
{
    return pos.y() >= 0 && pos.y() < kCaptionHeight && pos.x() >= 0 && pos.x() < width() - m_buttons->width();
}

// Presses reach PexoApp only when nothing of the page under the pointer took them.
void PexoApp::mousePressEvent(QMouseEvent *ev)
{
    m_moveGrab.reset();
    m_manualMove = false;
    if (ev->button() == Qt::LeftButton && inDragStrip(ev->position().toPoint())) {
        // Stores the pointer's offset from the window's corner: a window at (100, 50) pressed at
        // (300, 60) gives (200, 10). With the pointer at (320, 65), a manual move then puts the
        // window at (120, 55).
        m_moveGrab = ev->globalPosition().toPoint() - pos();
        ev->accept();
        return;
    }
    QWidget::mousePressEvent(ev);
}

// The move starts once the pointer travels: a system move taken on the press would swallow
// the second press of a double click.
void PexoApp::mouseMoveEvent(QMouseEvent *ev)
{
    if (!m_moveGrab || !(ev->buttons() & Qt::LeftButton)) {
        QWidget::mouseMoveEvent(ev);
        return;
    }
    const QPoint global = ev->globalPosition().toPoint();
    ev->accept();
    if (m_manualMove) {
        move(global - *m_moveGrab);
        return;
    }
    // The window has not moved yet, so its position plus the grab is the point of the press.
    const QPoint travelled = global - (pos() + *m_moveGrab);
    if (travelled.manhattanLength() < QApplication::startDragDistance())
        return;
    // Once the system has taken the move, this handler must not go on moving the window, so the
    // grab is dropped.
    if (windowHandle() && windowHandle()->startSystemMove()) {
        m_moveGrab.reset();
        return;
    }
    // Without a window manager that moves windows the client moves itself.
    m_manualMove = !isMaximized();
    // A maximised window stays put, but the grab remains, so the next pointer move tries the
    // system move again.
    if (m_manualMove)
        move(global - *m_moveGrab);
}

void PexoApp::mouseReleaseEvent(QMouseEvent *ev)
{
    const bool wasGrabbed = m_moveGrab.has_value();
    m_moveGrab.reset();
    m_manualMove = false;
    if (wasGrabbed && ev->button() == Qt::LeftButton) {
        ev->accept();
        return;
    }
    QWidget::mouseReleaseEvent(ev);
}

void PexoApp::mouseDoubleClickEvent(QMouseEvent *ev)
{
    if (ev->button() == Qt::LeftButton && inDragStrip(ev->position().toPoint())) {
        // Qt sends the second press as a double click, not as a press, so any grab is cleared here
        // before the window changes size.
        m_moveGrab.reset();
        m_manualMove = false;
        ev->accept();
        toggleMaximized();
        return;
    }
    QWidget::mouseDoubleClickEvent(ev);
}

Qt::Edges PexoApp::edgesAt(const QPoint &pos) const
{
    Qt::Edges edges;
    if (isMaximized())
        return edges;
    // The tests are independent so that a corner yields two edges: in a 1080 px wide window x from
    // 0 to 5 is left and from 1074 is right.
    if (pos.x() < kResizeEdge)
        edges |= Qt::LeftEdge;
    if (pos.x() >= width() - kResizeEdge)
        edges |= Qt::RightEdge;
    if (pos.y() < kResizeEdge)
        edges |= Qt::TopEdge;
    if (pos.y() >= height() - kResizeEdge)
        edges |= Qt::BottomEdge;
    return edges;
}

bool PexoApp::eventFilter(QObject *obj, QEvent *ev)
{
    // The frameless window's resize edges.
    if (ev->type() == QEvent::MouseButtonPress) {
        // The application's filter also sees objects that are not widgets, and widgets of other
        // windows; both pass through untouched.
        auto *w = qobject_cast<QWidget *>(obj);
        auto *me = static_cast<QMouseEvent *>(ev);
        if (w && w->window() == this && me->button() == Qt::LeftButton) {
            // The event's own position is relative to the widget that was pressed, so the global
            // one is mapped to this window.
            const Qt::Edges edges = edgesAt(mapFromGlobal(me->globalPosition().toPoint()));
            // The press is swallowed only if the system starts resizing; otherwise the control
            // under the pointer gets it as usual.
            if (edges && windowHandle() && windowHandle()->startSystemResize(edges))
                return true;
        }
    }
    return QWidget::eventFilter(obj, ev);
}


#include "moc_pexo_app.cpp"
