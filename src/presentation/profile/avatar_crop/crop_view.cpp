/*
 * Shows a picture with a square crop frame and lets the mouse move or resize it. The frame is
 * stored in picture pixels; scale() and imageRect() map it to the widget for painting and hit
 * testing, and mouse distances are divided by the same scale on the way back. A press stores the
 * drag mode and starting frame, moves derive a new frame from them, and the release ends the drag.
 * New frames pass through clampFrame, so they stay square and inside the picture.
 */
#include "presentation/profile/avatar_crop/crop_view.h"

#include "presentation/profile/avatar_crop/avatar_crop.h"
#include "ui/loading.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace {
constexpr qreal kLineWidth = 1;
constexpr qreal kHandleWidth = 3;
constexpr qreal kLoaderDot = 8;
constexpr qreal kLoaderGap = 4;
} // namespace

CropView::CropView(QWidget *parent) : QWidget(parent)
{
    setObjectName("cropView");
    // Without tracking, Qt sends move events only while a button is held, and the cursor could not
    // change on hover.
    setMouseTracking(true);
    auto *l = new QVBoxLayout(this);
    m_loading = new DotLoading(kLoaderDot, kLoaderGap, theme::argb(theme::kWhite), this);
    l->addWidget(m_loading, 0, Qt::AlignCenter);
}

// Starts over with an unturned picture and the initial frame. A null image empties the frame and
// brings the loading dots back.
void CropView::setImage(const QImage &image)
{
    m_image = image;
    m_turns = 0;
    m_frame = image.isNull() ? QRectF() : avatar_crop::initialFrame(image.size());
    m_loading->setVisible(image.isNull());
    update();
}

void CropView::rotateLeft()
{
    if (m_image.isNull())
        return;
    // rotateRect needs the size from before the turn, so it runs ahead of replacing m_image; the
    // clamp afterwards uses the new size.
    m_frame = avatar_crop::rotateRect(m_frame, m_image.size(), true);
    m_image = avatar_crop::rotated(m_image, -1);
    // Not reduced modulo 4: four left turns count as -4, although the picture is upright again.
    --m_turns;
    m_frame = avatar_crop::clampFrame(m_frame, m_image.size());
    update();
}

void CropView::rotateRight()
{
    if (m_image.isNull())
        return;
    m_frame = avatar_crop::rotateRect(m_frame, m_image.size(), false);
    m_image = avatar_crop::rotated(m_image, 1);
    ++m_turns;
    m_frame = avatar_crop::clampFrame(m_frame, m_image.size());
    update();
}

void CropView::setFrame(const QRectF &frame)
{
    if (m_image.isNull())
        return;
    m_frame = avatar_crop::clampFrame(frame, m_image.size());
    update();
}

qreal CropView::scale() const
{
    if (m_image.isNull())
        return 1;
    // The floor of 1 keeps the scale positive in a widget smaller than its padding, since
    // mouseMoveEvent divides by it.
    const qreal w = std::max(1, width() - 2 * kPadding);
    const qreal h = std::max(1, height() - 2 * kPadding);
    // The tighter direction wins, and small pictures are enlarged. A 1600 × 900 picture in an 840
    // × 640 widget gets min(800 / 1600, 600 / 900) = 0.5, so imageRect() is 800 × 450 at (20, 95).
    return std::min(w / m_image.width(), h / m_image.height());
}

QRectF CropView::imageRect() const
{
    if (m_image.isNull())
        return {};
    const qreal s = scale();
    const QSizeF shown(m_image.width() * s, m_image.height() * s);
    return QRectF((width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height());
}

QRectF CropView::frameOnScreen() const
{
    const QRectF img = imageRect();
    const qreal s = scale();
    return QRectF(img.left() + m_frame.left() * s, img.top() + m_frame.top() * s, m_frame.width() * s,
                  m_frame.height() * s);
}

void CropView::paintEvent(QPaintEvent *)
{
    if (m_image.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.setRenderHint(QPainter::Antialiasing);
    p.drawImage(imageRect(), m_image);

    const QRectF f = frameOnScreen();
    QPainterPath outside;
    outside.addRect(imageRect());
    outside.addRect(f);
    // Points inside both rectangles are crossed twice and stay unfilled, so only the picture
    // outside the frame is dimmed.
    outside.setFillRule(Qt::OddEvenFill);
    p.fillPath(outside, theme::argb(kDim));

    p.setPen(QPen(theme::argb(kLines), kLineWidth));
    p.setBrush(Qt::NoBrush);
    p.drawRect(f);
    for (int i = 1; i < 3; ++i) {
        const qreal x = f.left() + f.width() * i / 3;
        const qreal y = f.top() + f.height() * i / 3;
        p.drawLine(QPointF(x, f.top()), QPointF(x, f.bottom()));
        p.drawLine(QPointF(f.left(), y), QPointF(f.right(), y));
    }
    p.setPen(QPen(theme::argb(kLines), kHandleWidth, Qt::SolidLine, Qt::SquareCap));
    const qreal h = kHandle;
    for (const QPointF &c : {f.topLeft(), f.topRight(), f.bottomLeft(), f.bottomRight()}) {
        // Both arms point inward from their corner: rightward from the left edge, leftward from
        // the right, and likewise vertically.
        const qreal dx = c.x() == f.left() ? h : -h;
        const qreal dy = c.y() == f.top() ? h : -h;
        p.drawLine(c, c + QPointF(dx, 0));
        p.drawLine(c, c + QPointF(0, dy));
    }
}

CropView::Drag CropView::hit(const QPointF &pos) const
{
    const QRectF f = frameOnScreen();
    auto near = [&](const QPointF &c) {
        return std::abs(pos.x() - c.x()) <= kHandleHit && std::abs(pos.y() - c.y()) <= kHandleHit;
    };
    // Corners are tested before the inside, because their hit squares reach into the frame and
    // would otherwise start a move. If a tiny frame makes them overlap, the first match wins.
    if (near(f.topLeft()))
        return Drag::topLeft;
    if (near(f.topRight()))
        return Drag::topRight;
    if (near(f.bottomLeft()))
        return Drag::bottomLeft;
    if (near(f.bottomRight()))
        return Drag::bottomRight;
    if (f.contains(pos))
        return Drag::move;
    return Drag::none;
}

void CropView::mousePressEvent(QMouseEvent *ev)
{
    if (m_image.isNull() || ev->button() != Qt::LeftButton)
        return;
    m_drag = hit(ev->position());
    m_dragStart = ev->position();
    // Moves are measured from this snapshot rather than from the last frame, so clamping along the
    // way adds up no error.
    m_frameAtStart = m_frame;
}

void CropView::mouseMoveEvent(QMouseEvent *ev)
{
    if (m_drag == Drag::none) {
        const Drag over = hit(ev->position());
        setCursor(over == Drag::move                                               ? Qt::SizeAllCursor
                  : over == Drag::topLeft || over == Drag::bottomRight             ? Qt::SizeFDiagCursor
                  : over == Drag::topRight || over == Drag::bottomLeft             ? Qt::SizeBDiagCursor
                                                                                   : Qt::ArrowCursor);
        return;
    }
    const qreal s = scale();
    // Widget distance to picture pixels: at scale 0.5, dragging 30 px moves the frame by 60.
    const QPointF d = (ev->position() - m_dragStart) / s;
    QRectF f = m_frameAtStart;
    const qreal minSide = avatar_crop::minFrameSide(m_image.size());
    // Keeps the corner opposite the dragged one fixed and grows by the larger outward distance.
    // Dragging the top left of (100, 100, 200, 200) by (-30, -10) gives a delta of 30, the anchor
    // (300, 300) and the frame (70, 70, 230, 230).
    auto resize = [&](qreal delta, bool growLeft, bool growUp) {
        const qreal side = std::max(minSide, f.width() + delta);
        const QPointF anchor(growLeft ? f.right() : f.left(), growUp ? f.bottom() : f.top());
        f = QRectF(growLeft ? anchor.x() - side : anchor.x(), growUp ? anchor.y() - side : anchor.y(), side, side);
    };
    switch (m_drag) {
    case Drag::move:
        f.translate(d);
        break;
    case Drag::bottomRight:
        resize(std::max(d.x(), d.y()), false, false);
        break;
    case Drag::topLeft:
        resize(std::max(-d.x(), -d.y()), true, true);
        break;
    case Drag::topRight:
        resize(std::max(d.x(), -d.y()), false, true);
        break;
    case Drag::bottomLeft:
        resize(std::max(-d.x(), d.y()), true, false);
        break;
    case Drag::none:
        break;
    }
    // Resizing stops at the picture's edges instead of sliding the frame.
    const QSize is = m_image.size();
    // Returning keeps the last accepted frame. A move skips this check because setFrame slides it
    // back inside.
    if (m_drag != Drag::move && (f.left() < 0 || f.top() < 0 || f.right() > is.width() || f.bottom() > is.height()))
        return;
    setFrame(f);
}

void CropView::mouseReleaseEvent(QMouseEvent *)
{
    m_drag = Drag::none;
}
