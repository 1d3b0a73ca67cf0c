#include "presentation/chat/history/virtual_row_list.h"

#include <QApplication>
#include <QEvent>
#include <QLayout>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <optional>

namespace {
constexpr int kDefaultEstimate = 60;
// How far left of the viewport a pooled widget waits (vertical scrolls move it up and down
// with every other child, never into view).
constexpr int kParkGap = 64;

// The list's scroll bar, repainted with each row measured or added (the range changes): opaque,
// and painted a band of lines at a time.
class BandedScrollBar : public QScrollBar {
public:
    // Opaque: a repaint of the bar alone does not paint every widget under it first (the whole
    // window's stack of backgrounds, for a bar that moves with each message): some 0.3 ms of
    // the GUI thread per message received into a chat of 10,000 (perf over bench_client_scale
    // --x, README).
    BandedScrollBar(Qt::Orientation orientation, QWidget *parent) : QScrollBar(orientation, parent)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    bool event(QEvent *e) override
    {
        const bool done = QScrollBar::event(e);
        if (e->type() == QEvent::Polish || e->type() == QEvent::StyleChange)
            setAttribute(Qt::WA_OpaquePaintEvent); // a style's polish may take it back (Fusion clears it on scroll bars)
        return done;
    }
    // Qt's raster engine hands a gradient over more than 95 lines (the groove) to its thread pool
    // and waits for it, which costs more than the whole bar painted on this thread: the bar is
    // painted as Qt paints it, a band of lines at a time, each band clipped by the engine's
    // system clip (the painter Qt's paint opens takes the clip it finds). Only on a screen of one
    // device pixel per point: elsewhere the engine scales the clip it is given by its own
    // transform, which it does not tell. A message received into a chat of 1,000 cost the pool
    // threads some 0.4 ms more CPU without the bands (bench_client_scale --x, README).
    void paintEvent(QPaintEvent *e) override
    {
        QPaintEngine *engine = nullptr;
        QTransform toDevice;
        if (e->rect().height() >= kBand) {
            QPainter p(this);
            engine = p.paintEngine();
            toDevice = p.deviceTransform();
        }
        const QRegion whole = engine ? engine->systemClip() : QRegion();
        if (!engine || whole.isEmpty() || toDevice.isScaling() || toDevice.isRotating()) {
            QScrollBar::paintEvent(e);
            return;
        }
        const QRect area = e->rect();
        for (int top = area.top(); top <= area.bottom(); top += kBand) {
            const QRect band(area.left(), top, area.width(), std::min(kBand, area.bottom() - top + 1));
            engine->setSystemClip(whole.intersected(toDevice.mapRect(QRectF(band)).toAlignedRect()));
            QScrollBar::paintEvent(e);
        }
        engine->setSystemClip(whole);
    }

private:
    static constexpr int kBand = 64;
};
} // namespace

VirtualRowList::VirtualRowList(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBar(new BandedScrollBar(Qt::Vertical, this));
    verticalScrollBar()->setSingleStep(kScrollStep);
}

void VirtualRowList::setContentMargins(int left, int top, int right)
{
    m_left = left;
    m_top = top;
    m_right = right;
    markPrefixDirty(0);
    m_builtWidth = -1;
    relayout();
}

void VirtualRowList::setBackground(const QColor &color)
{
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Window, color);
    viewport()->setPalette(p);
    viewport()->setBackgroundRole(QPalette::Window);
    viewport()->setAutoFillBackground(true);
    m_opaque = color.alpha() == 255;
}

int VirtualRowList::heightOf(int row) const
{
    const Slot &s = m_slots[std::size_t(row)];
    if (s.height >= 0)
        return s.height;
    // Asked once per row: the prefix sums ask for every row after a change.
    if (s.guess < 0)
        s.guess = m_estimate ? std::max(0, m_estimate(row, m_builtWidth)) : kDefaultEstimate;
    return s.guess;
}

void VirtualRowList::markPrefixDirty(int fromRow) const
{
    m_prefixDirtyFrom = std::min(m_prefixDirtyFrom, std::max(0, fromRow));
}

void VirtualRowList::ensurePrefix() const
{
    // Only the sums after the first changed row are recomputed: a row measured or added
    // near the end costs little however long the list.
    const std::size_t n = m_slots.size();
    if (m_prefix.size() != n + 1) {
        // Sums up to the shorter length still hold; the last one of them is recomputed.
        const std::size_t valid = std::min(m_prefix.size(), n + 1);
        const int firstStale = valid == 0 ? 0 : int(valid - 1);
        m_prefixDirtyFrom = std::min(m_prefixDirtyFrom, firstStale);
        m_prefix.resize(n + 1);
    }
    if (std::size_t(m_prefixDirtyFrom) > n)
        return;
    std::size_t from = std::size_t(m_prefixDirtyFrom);
    qint64 sum = from == 0 ? 0 : m_prefix[from - 1] + heightOf(int(from - 1));
    for (std::size_t i = from; i < n; ++i) {
        m_prefix[i] = sum;
        sum += heightOf(int(i));
    }
    m_prefix[n] = sum;
    m_prefixDirtyFrom = std::numeric_limits<int>::max();
}

int VirtualRowList::rowTop(int row) const
{
    ensurePrefix();
    return m_top + int(m_prefix[std::size_t(std::clamp(row, 0, rowCount()))]);
}

int VirtualRowList::contentHeight() const
{
    return rowTop(rowCount());
}

int VirtualRowList::maxScrollY() const
{
    return std::max(0, contentHeight() - viewport()->height());
}

int VirtualRowList::scrollY() const
{
    if (m_slots.empty())
        return 0;
    return rowTop(m_anchorRow) + m_anchorOffset;
}

void VirtualRowList::setAnchorFromY(int y)
{
    if (m_slots.empty()) {
        m_anchorRow = 0;
        m_anchorOffset = y;
        return;
    }
    ensurePrefix();
    const qint64 rel = qint64(y) - m_top;
    // The last row whose top is at or above y.
    auto it = std::upper_bound(m_prefix.begin(), m_prefix.end() - 1, rel);
    int row = int(it - m_prefix.begin()) - 1;
    row = std::clamp(row, 0, rowCount() - 1);
    m_anchorRow = row;
    m_anchorOffset = int(rel - m_prefix[std::size_t(row)]);
}

void VirtualRowList::build(int row, int width)
{
    Slot &s = m_slots[std::size_t(row)];
    if (s.widget && s.measured && !m_needsMeasure.contains(s.widget.data()))
        return;
    if (!s.widget) {
        const int kind = m_kindOf ? m_kindOf(row) : -1;
        QWidget *w = nullptr;
        if (kind >= 0 && m_rebind) {
            w = takePooled(kind);
            if (w && !m_rebind(w, row, width)) {
                w->deleteLater();
                w = nullptr;
            }
        }
        if (!w) {
            if (!m_factory)
                return;
            w = m_factory(row, width, viewport());
            if (!w)
                return;
            w->ensurePolished();
        }
        w->installEventFilter(this);
        s.widget = w;
        s.placed = false;
        ++m_builtCount;
        s.kind = kind;
    }
    QWidget *w = s.widget;
    m_needsMeasure.erase(w);
    if (w->layout()) {
        w->layout()->activate();
        // What the bind asked of the layout is done: its request, still queued, would only
        // lay the list out once more for the same height.
        QCoreApplication::removePostedEvents(w, QEvent::LayoutRequest);
        // A parked widget is shown: what its bind changed inside asked its inner layouts for a
        // later turn, after the row is placed and painted, which laid it out and painted it
        // again. They are done now, from the outside in, before it is measured.
        for (QWidget *inner : w->findChildren<QWidget *>()) {
            if (inner->layout() && inner->isVisibleTo(w)) {
                inner->layout()->activate();
                QCoreApplication::removePostedEvents(inner, QEvent::LayoutRequest);
            }
        }
    }
    int h = w->heightForWidth(width);
    if (h < 0)
        h = w->sizeHint().height();
    h = std::max({0, h, w->minimumHeight()});
    if (h != s.height)
        markPrefixDirty(row + 1);
    s.height = h;
    s.measured = true;
    if (m_measured)
        m_measured(row, width, h);
}

QWidget *VirtualRowList::takePooled(int kind)
{
    auto it = m_pool.find(kind);
    if (it == m_pool.end())
        return nullptr;
    auto &pool = it->second;
    while (!pool.empty()) {
        QPointer<QWidget> w = pool.back();
        pool.pop_back();
        if (w)
            return w;
    }
    return nullptr;
}

void VirtualRowList::drop(int row)
{
    Slot &s = m_slots[std::size_t(row)];
    if (!s.widget)
        return;
    QWidget *w = s.widget;
    s.widget = nullptr;
    m_builtCount = std::max(0, m_builtCount - 1);
    w->removeEventFilter(this);
    m_needsMeasure.erase(w);
    if (s.kind >= 0 && m_rebind) {
        auto &pool = m_pool[s.kind];
        if (int(pool.size()) < kPoolPerKind) {
            park(w);
            pool.push_back(w);
            return;
        }
    }
    w->hide();
    w->deleteLater();
}

void VirtualRowList::park(QWidget *w)
{
    // A row holding the focus is hidden, so that Qt hands the focus on as it does for any
    // widget that goes away.
    QWidget *focus = QApplication::focusWidget();
    if (focus && (focus == w || w->isAncestorOf(focus))) {
        w->hide();
        return;
    }
    w->move(-w->width() - kParkGap, w->y());
}

void VirtualRowList::relayout()
{
    if (m_inLayout)
        return;
    m_inLayout = true;
    ++m_layouts;
    // The scroll bar comes and goes with the range, and the viewport's width with it: the range
    // goes first, so that rows are built at the width they keep, not built twice.
    if (verticalScrollBarPolicy() == Qt::ScrollBarAsNeeded && verticalScrollBar()->isVisibleTo(this) != (maxScrollY() > 0))
        syncScrollBar();
    const int viewH = viewport()->height();
    const int rowW = std::max(1, viewport()->width() - m_left - m_right);
    if (rowW != m_builtWidth) {
        for (int i = 0; i < rowCount(); ++i) {
            drop(i);
            m_slots[std::size_t(i)].measured = false;
            m_slots[std::size_t(i)].guess = -1;
        }
        m_builtWidth = rowW;
        markPrefixDirty(0);
    }
    const int n = rowCount();
    int first = 0, last = -1;
    if (n > 0) {
        m_anchorRow = std::clamp(m_anchorRow, 0, n - 1);
        if (m_pinEnd)
            setAnchorFromY(maxScrollY());
        for (int pass = 0; pass < 4; ++pass) {
            int pos = -m_anchorOffset;
            first = last = m_anchorRow;
            for (int r = m_anchorRow; r < n && pos < viewH + kOverscan; ++r) {
                build(r, rowW);
                pos += heightOf(r);
                last = r;
            }
            pos = -m_anchorOffset;
            for (int r = m_anchorRow - 1; r >= 0 && pos > -kOverscan; --r) {
                build(r, rowW);
                pos -= heightOf(r);
                first = r;
            }
            const int maxY = maxScrollY();
            const int y = scrollY();
            int want = y;
            if (m_pinEnd)
                want = maxY;
            want = std::clamp(want, 0, maxY);
            if (want == y)
                break;
            setAnchorFromY(want);
        }
        dropOutside(first, last);
        const int y = scrollY();
        if (m_opaque)
            scrollShownRows(first, last, y, rowW);
        for (int r = first; r <= last; ++r) {
            Slot &s = m_slots[std::size_t(r)];
            if (!s.widget)
                continue;
            s.widget->setGeometry(m_left, rowTop(r) - y, rowW, heightOf(r));
            s.placed = true;
            if (!s.widget->isVisible())
                s.widget->show();
        }
    }
    syncScrollBar();
    m_inLayout = false;
    const int y = scrollY();
    if (y != m_lastY) {
        m_lastY = y;
        emit scrolled();
    }
}

void VirtualRowList::dropOutside(int first, int last)
{
    // The rows built before lie next to the shown ones: the walk goes outwards from them and
    // stops once every built row is accounted for, not over a long list's every row.
    int left = m_builtCount;
    for (int r = first; r <= last; ++r)
        if (m_slots[std::size_t(r)].widget)
            --left;
    const int n = rowCount();
    int below = first - 1, above = last + 1;
    while (left > 0 && (below >= 0 || above < n)) {
        for (int r : {below--, above++}) {
            if (r < 0 || r >= n || !m_slots[std::size_t(r)].widget)
                continue;
            drop(r);
            --left;
        }
    }
    // Walked to both ends: the count is what was found.
    if (left > 0)
        m_builtCount -= left;
}

void VirtualRowList::scrollShownRows(int first, int last, int y, int rowW)
{
    // A message at the end moves every shown row up by its height: the viewport's pixels are
    // moved with them, instead of every row painted anew at its new place.
    std::optional<int> shift;
    for (int r = first; r <= last; ++r) {
        const Slot &s = m_slots[std::size_t(r)];
        if (!s.widget || !s.placed)
            continue;
        const QRect now = s.widget->geometry();
        const int dy = rowTop(r) - y - now.y();
        // Rows measured anew or moved apart: each is placed on its own.
        if ((shift && *shift != dy) || now.height() != heightOf(r))
            return;
        shift = dy;
    }
    if (!shift || *shift == 0 || std::abs(*shift) >= viewport()->height())
        return;
    // A row that comes into the view is placed first where the scroll brings it from, outside
    // the view: the scroll's exposed strip then paints it, with its children, once. Qt also
    // posts each newly shown widget an update of its own, which would paint it a second time.
    const QRect view = viewport()->rect();
    for (int r = first; r <= last; ++r) {
        const Slot &s = m_slots[std::size_t(r)];
        QWidget *w = s.widget;
        if (!w || s.placed)
            continue;
        const QRect from(m_left, rowTop(r) - y - *shift, rowW, heightOf(r));
        if (from.intersects(view))
            continue;
        w->setGeometry(from);
        if (w->isVisible())
            continue;
        w->show();
        QCoreApplication::removePostedEvents(w, QEvent::UpdateLater);
        for (QWidget *child : w->findChildren<QWidget *>())
            QCoreApplication::removePostedEvents(child, QEvent::UpdateLater);
    }
    viewport()->scroll(0, *shift);
}

void VirtualRowList::syncScrollBar()
{
    const int maxY = m_slots.empty() ? 0 : maxScrollY();
    const int value = std::clamp(scrollY(), 0, maxY);
    QScrollBar *bar = verticalScrollBar();
    bar->setRange(0, maxY);
    bar->setPageStep(viewport()->height());
    bar->setValue(value);
}

void VirtualRowList::scheduleRelayout()
{
    if (m_relayoutQueued)
        return;
    m_relayoutQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_relayoutQueued = false;
        relayout();
    });
}

void VirtualRowList::resetRows(int count, bool atEnd)
{
    for (int i = 0; i < rowCount(); ++i)
        drop(i);
    m_slots.clear();
    m_slots.resize(std::size_t(std::max(0, count)));
    markPrefixDirty(0);
    m_pinEnd = atEnd && count > 0;
    m_anchorRow = 0;
    m_anchorOffset = -m_top;
    relayout();
}

void VirtualRowList::spliceRows(int at, int removeCount, int insertCount)
{
    at = std::clamp(at, 0, rowCount());
    removeCount = std::clamp(removeCount, 0, rowCount() - at);
    insertCount = std::max(0, insertCount);
    if (removeCount == 0 && insertCount == 0)
        return;
    const bool wasEmpty = m_slots.empty();
    for (int r = at; r < at + removeCount; ++r)
        drop(r);
    m_slots.erase(m_slots.begin() + at, m_slots.begin() + at + removeCount);
    if (m_anchorRow >= at + removeCount) {
        m_anchorRow -= removeCount;
    } else if (m_anchorRow >= at) {
        // The reading position was inside the replaced range: stay at its start.
        m_anchorRow = at;
        m_anchorOffset = std::min(m_anchorOffset, 0);
    }
    if (insertCount > 0) {
        m_slots.insert(m_slots.begin() + at, std::size_t(insertCount), Slot{});
        if (wasEmpty && removeCount == 0) {
            m_anchorRow = 0;
            m_anchorOffset = -m_top;
        } else if (at <= m_anchorRow && !(m_anchorRow == at && removeCount > 0)) {
            m_anchorRow += insertCount;
        }
    }
    markPrefixDirty(at + 1);
    relayout();
}

void VirtualRowList::refreshRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    drop(row);
    m_slots[std::size_t(row)].measured = false;
    relayout();
}

void VirtualRowList::refreshVisible()
{
    for (int r = 0; r < rowCount(); ++r) {
        if (m_slots[std::size_t(r)].widget) {
            drop(r);
            m_slots[std::size_t(r)].measured = false;
        }
    }
    relayout();
}

void VirtualRowList::scrollToEnd()
{
    m_pinEnd = true;
    relayout();
}

int VirtualRowList::distanceFromTop() const
{
    return scrollY();
}

int VirtualRowList::distanceFromEnd() const
{
    return std::max(0, maxScrollY() - scrollY());
}

QWidget *VirtualRowList::rowWidget(int row) const
{
    if (row < 0 || row >= rowCount())
        return nullptr;
    return m_slots[std::size_t(row)].widget;
}

int VirtualRowList::builtRowCount() const
{
    return int(std::count_if(m_slots.begin(), m_slots.end(), [](const Slot &s) { return bool(s.widget); }));
}

int VirtualRowList::rowTopInViewport(int row) const
{
    return rowTop(row) - scrollY();
}

void VirtualRowList::resizeEvent(QResizeEvent *e)
{
    QAbstractScrollArea::resizeEvent(e);
    relayout();
}

void VirtualRowList::scrollContentsBy(int, int)
{
    if (m_inLayout)
        return;
    const int y = verticalScrollBar()->value();
    setAnchorFromY(y);
    m_pinEnd = y >= verticalScrollBar()->maximum();
    // Each wheel notch that came in this turn moves the position; the rows follow once.
    scheduleRelayout();
}

bool VirtualRowList::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        if (auto *w = qobject_cast<QWidget *>(watched)) {
            m_needsMeasure.insert(w);
            scheduleRelayout();
        }
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

#include "moc_virtual_row_list.cpp"
