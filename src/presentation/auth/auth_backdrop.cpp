#include "presentation/auth/auth_backdrop.h"

#include "presentation/auth/auth_style.h"
#include "ui/theme.h"
#include "ui/window_frame.h"

#include <QEvent>
#include <QGridLayout>
#include <QImage>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QScrollArea>
#include <QSemaphore>
#include <QThreadPool>
#include <QVBoxLayout>

#include <cmath>

#ifdef Q_OS_LINUX
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {
constexpr int kCardRadius = 20;
constexpr int kShadowBlur = 40;
constexpr int kShadowAlpha = 14;
constexpr int kShadowOffset = 10;
constexpr qreal kShapeAlpha = 0.08;
constexpr qreal kCircleRadius = 260;
constexpr qreal kSquareSide = 360;
constexpr qreal kSquareRadius = 72;
constexpr qreal kShapeStroke = 36;
// Repaints at least this large (in pixels) are painted in a pool thread.
constexpr int kPoolPaintArea = 256 * 256;

// The card's soft shadow as layered rounded rectangles (a blur effect would render the whole
// card offscreen and blur it before the first frame), then the white card itself: painted
// here rather than by a style sheet, which every widget on the card would otherwise inherit
// and be styled through.
void paintCard(QPainter &p, const QRect &card, const QRect &visible)
{
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF base = QRectF(card).translated(0, kShadowOffset);
    // The layers skip what the opaque card paints over in full (most of their pixels,
    // blended ten times on the first frame for nothing); only the edge they leave shows.
    const QRect inner = card.adjusted(1, 1, -1, -1);
    const QRegion covered = QRegion(inner.adjusted(kCardRadius, 0, -kCardRadius, 0))
        | QRegion(inner.adjusted(0, kCardRadius, 0, -kCardRadius));
    // Within the clip the painter has (a repaint in place must not reach past it).
    p.setClipRegion(QRegion(visible) - covered, Qt::IntersectClip);
    // Ten layers 2 px apart; the alpha falls off with the square of the distance.
    constexpr int kLayers = 10;
    const qreal spread = kShadowBlur / 2.0;
    auto strength = [spread](qreal d) {
        const qreal t = 1.0 - d / spread;
        return t * t;
    };
    const qreal step = spread / kLayers;
    for (int k = kLayers; k >= 1; --k) {
        const qreal alpha = kShadowAlpha * (strength((k - 1) * step) - strength(k * step));
        p.setBrush(theme::argb(theme::withAlpha(theme::kBlack, qMax(1, qRound(alpha)))));
        const qreal grow = k * step;
        p.drawRoundedRect(base.adjusted(-grow, -grow, grow, grow), kCardRadius + grow, kCardRadius + grow);
    }
    p.restore();
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setClipRect(visible, Qt::IntersectClip);
    p.setBrush(theme::argb(theme::kWhite));
    p.drawRoundedRect(QRectF(card), kCardRadius, kCardRadius);
    p.restore();
}

// Holds the card; the backdrop paints the card and its shadow under it.
class CardHolder : public QWidget {
public:
    using QWidget::QWidget;

    void setCard(QWidget *c)
    {
        card = c;
        card->installEventFilter(this);
    }

protected:
    // Qt repaints only the card's own rectangles when it moves or resizes; the shadow
    // around it must follow.
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        if (obj == card && (ev->type() == QEvent::Move || ev->type() == QEvent::Resize))
            update();
        return QWidget::eventFilter(obj, ev);
    }

private:
    QWidget *card = nullptr;
};

// What the backdrop paints, taken from the widgets on the GUI thread.
struct Scene {
    QSize size;
    QColor shape;
    QRect card;    // empty without a card
    QRect visible; // the part of the card's holder on screen
};

void paintScene(QPainter &p, const Scene &s)
{
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(QRect(QPoint(), s.size), theme::argb(auth_style::kBackground));
    QColor c = s.shape;
    c.setAlphaF(kShapeAlpha);
    // Circle outline at the top right, partly outside the window; filled as a ring, which
    // rasterises much faster than a wide stroke.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    const QPointF centre(s.size.width() - 60, 40);
    QPainterPath ring;
    ring.setFillRule(Qt::OddEvenFill);
    ring.addEllipse(centre, kCircleRadius + kShapeStroke / 2, kCircleRadius + kShapeStroke / 2);
    ring.addEllipse(centre, kCircleRadius - kShapeStroke / 2, kCircleRadius - kShapeStroke / 2);
    p.drawPath(ring);
    // Rounded square at the bottom left, turned a little.
    p.save();
    p.translate(40, s.size.height() - 20);
    p.rotate(-20);
    p.drawRoundedRect(QRectF(-kSquareSide / 2, -kSquareSide / 2, kSquareSide, kSquareSide), kSquareRadius,
                      kSquareRadius);
    p.restore();
    if (!s.card.isEmpty())
        paintCard(p, s.card, s.visible);
}

// The rows of a fresh backing store are faulted in page by page by the first fill, a trap
// each (costly under a hypervisor); asked for in one call they come for a fraction of that.
// The pixels are not touched.
void populateRows(const QImage &canvas, const QRect &rows)
{
#if defined(Q_OS_LINUX) && defined(MADV_POPULATE_WRITE)
    const QRect r = rows & canvas.rect();
    if (r.isEmpty())
        return;
    const auto page = static_cast<quintptr>(sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<quintptr>(canvas.constScanLine(r.top())) & ~(page - 1);
    const auto last = reinterpret_cast<quintptr>(canvas.constScanLine(r.bottom())) + canvas.bytesPerLine();
    madvise(reinterpret_cast<void *>(first), last - first, MADV_POPULATE_WRITE); // a failure only costs the faults
#else
    Q_UNUSED(canvas);
    Q_UNUSED(rows);
#endif
}

// Qt's raster engine cuts each large antialiased fill into parts for the global thread pool
// and waits for them, unless it already runs in one of its threads: the first frame started
// a thread per core and handed fills over hundreds of times. A large repaint is painted in
// pool threads instead, straight into the backing store's pixels while this thread waits: a
// picture of its own would be a second window-sized buffer to fault in and copy. False when
// it cannot be (the caller then paints itself).
bool paintInPoolThread(QPainter &p, const QRegion &region, const Scene &scene)
{
    QPaintEngine *engine = p.paintEngine();
    QPaintDevice *target = engine ? engine->paintDevice() : nullptr;
    if (!target || target->devType() != QInternal::Image)
        return false;
    const auto *device = static_cast<const QImage *>(target);
    const QImage::Format format = device->format();
    if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32_Premultiplied)
        return false;
    const QRect bounds = region.boundingRect();
    if (qint64(bounds.width()) * bounds.height() < kPoolPaintArea)
        return false;
    // Whole device pixels only: a fraction would put the widget between them.
    const QTransform toDevice = p.deviceTransform();
    const bool whole = toDevice.type() <= QTransform::TxScale && toDevice.m11() == toDevice.m22()
        && toDevice.m11() == std::floor(toDevice.m11()) && toDevice.dx() == std::floor(toDevice.dx())
        && toDevice.dy() == std::floor(toDevice.dy());
    if (!whole)
        return false;
    QRegion clip = toDevice.map(region);
    if (!engine->systemClip().isEmpty())
        clip &= engine->systemClip();
    // Two bands, each faulted in and painted by a pool thread of its own: the pages of a fresh
    // backing store come in faster side by side. A band that finds no free thread is painted by
    // the other band's thread, or here.
    const QRect box = clip.boundingRect();
    const int middle = box.top() + box.height() / 2;
    const QRegion bands[2] = {clip & QRect(box.left(), box.top(), box.width(), middle - box.top()),
                              clip & QRect(box.left(), middle, box.width(), box.bottom() + 1 - middle)};
    uchar *bits = const_cast<uchar *>(device->constBits()); // constBits: the device must not detach
    auto paintBand = [bits, device, format, &toDevice, &scene](const QRegion &band) {
        // The same pixels without a copy; a picture object per painter.
        QImage canvas(bits, device->width(), device->height(), device->bytesPerLine(), format);
        populateRows(canvas, band.boundingRect());
        QPainter painter(&canvas);
        painter.setClipRegion(band);
        painter.setTransform(toDevice);
        paintScene(painter, scene);
    };
    QSemaphore done;
    QThreadPool *pool = QThreadPool::globalInstance();
    const bool second = pool->tryStart([&paintBand, &bands, &done] {
        paintBand(bands[1]);
        done.release();
    });
    const bool first = pool->tryStart([&paintBand, &bands, &done, second] {
        paintBand(bands[0]);
        if (!second)
            paintBand(bands[1]);
        done.release();
    });
    if (!first && !second)
        return false;
    if (!first)
        paintBand(bands[0]);
    done.acquire(int(first) + int(second));
    return true;
}

} // namespace

AuthBackdrop::AuthBackdrop(QColor shapeColor, QWidget *parent) : QWidget(parent), m_shape(shapeColor)
{
    setAttribute(Qt::WA_StyledBackground, false);
    // It fills all of itself: the window under it need not be filled first.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

QVBoxLayout *AuthBackdrop::addCard(int width, bool fixedWidth, int padding)
{
    // The caption buttons own the top strip: the card scrolls, and its bar stands, below it.
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, window_frame::kCaptionHeight, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Not a stop of its own: the Tab order runs through the card's controls only (the area
    // still scrolls to the control that takes the focus).
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidgetResizable(true);
    scroll->viewport()->setAutoFillBackground(false);
    auto *holder = new CardHolder;
    holder->setAutoFillBackground(false);
    auto *grid = new QGridLayout(holder);
    // 48 px from the window's top and bottom edges, and centred in the window while it fits.
    grid->setContentsMargins(24, 48 - window_frame::kCaptionHeight, 24, 48);
    m_card = new QFrame(holder);
    m_card->setObjectName("authCard");
    if (fixedWidth) {
        m_card->setFixedWidth(width);
    } else {
        m_card->setMaximumWidth(width);
        m_card->setMinimumWidth(std::min(width, 320));
    }
    holder->setCard(m_card);
    grid->addWidget(m_card, 0, 0, Qt::AlignCenter);
    scroll->setWidget(holder);
    holder->setAutoFillBackground(false); // setWidget turns it on
    m_holder = holder;
    m_viewport = scroll->viewport();
    outer->addWidget(scroll);
    auto *col = new QVBoxLayout(m_card);
    col->setContentsMargins(padding, padding, padding, padding);
    col->setSpacing(0);
    return col;
}

void AuthBackdrop::paintEvent(QPaintEvent *ev)
{
    Scene scene{size(), m_shape, {}, {}};
    if (m_card && m_card->isVisibleTo(this)) {
        scene.card = QRect(m_card->mapTo(this, QPoint()), m_card->size());
        scene.visible = QRect(m_holder->mapTo(this, QPoint()), m_holder->size())
            & QRect(m_viewport->mapTo(this, QPoint()), m_viewport->size());
    }
    QPainter p(this);
    if (!paintInPoolThread(p, ev->region(), scene))
        paintScene(p, scene);
}

#include "moc_auth_backdrop.cpp"
