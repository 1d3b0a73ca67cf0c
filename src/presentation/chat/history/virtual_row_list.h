#pragma once

// A vertical list that creates row widgets only for the rows on screen (plus a margin)
// and remembers each row's measured height. A row leaving the screen hands its widget to
// a pool of its kind, and a row of that kind entering takes it back and re-binds it, so
// scrolling builds no widget trees. Its position is held as a row and an offset
// into it, so rows inserted above the reading position never move what is on screen.
//
// Scrolling shows and hides no widget: a pooled widget stays shown, parked left of the
// viewport, and is moved into its place when it is taken again. A widget shown under the
// pointer makes Qt ask the window system where the pointer is (QCursor::pos, on X a round
// trip to the server), once per row coming into view; on a busy machine each round trip may
// wait for the X server to be scheduled, and a page of older rows coming in did several in
// one frame. A scroll only moves the reading position: the rows follow once per turn of the
// event loop, before the paint, however many wheel notches came in that turn.

#include <QAbstractScrollArea>
#include <QColor>
#include <QPointer>
#include <QScrollBar>

#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class VirtualRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kOverscan = 400;
    static constexpr int kScrollStep = 24;
    static constexpr int kPoolPerKind = 48;

    // Builds the widget of a row for the given row width (the list owns it).
    using Factory = std::function<QWidget *(int row, int width, QWidget *parent)>;
    // A guess of a row's height before it was ever built.
    using Estimate = std::function<int(int row, int width)>;
    // The kind of a row's widget; widgets of one kind are recycled among its rows (negative: never).
    using KindOf = std::function<int(int row)>;
    // Fills a recycled widget of the row's kind with that row; false: it cannot, a new one is built.
    using Rebind = std::function<bool(QWidget *widget, int row, int width)>;
    // Told each height a row measured, for a cache that outlives the rows.
    using Measured = std::function<void(int row, int width, int height)>;

    explicit VirtualRowList(QWidget *parent = nullptr);

    void setFactory(Factory f) { m_factory = std::move(f); }
    void setEstimate(Estimate e) { m_estimate = std::move(e); }
    void setRecycler(KindOf kind, Rebind rebind)
    {
        m_kindOf = std::move(kind);
        m_rebind = std::move(rebind);
    }
    void setMeasured(Measured m) { m_measured = std::move(m); }
    // Space left and right of every row and above the first.
    void setContentMargins(int left, int top, int right);
    // An opaque background for the rows: the rows then move by a scroll of the viewport's
    // pixels, and only the rows that come into view are painted.
    void setBackground(const QColor &color);

    int rowCount() const { return int(m_slots.size()); }
    // New rows; atEnd: shown from their end, as scrollToEnd() would, without placing the start first.
    void resetRows(int count, bool atEnd = false);
    void insertRows(int at, int count) { spliceRows(at, 0, count); }
    void removeRows(int at, int count) { spliceRows(at, count, 0); }
    // Replaces removeCount rows at `at` by insertCount new ones in one step.
    void spliceRows(int at, int removeCount, int insertCount);
    // Binds one row again (its content changed).
    void refreshRow(int row);
    // Binds every row on screen again (for example when the reader's look changes).
    void refreshVisible();

    // Jumps to the end and stays there while rows grow, until the user scrolls away.
    void scrollToEnd();
    bool isPinnedToEnd() const { return m_pinEnd; }
    // Pixels between the viewport's top and the content's top, and between its bottom and the end.
    int distanceFromTop() const;
    int distanceFromEnd() const;
    int contentHeight() const;

    // The built widget of a row, or null when it is off screen.
    QWidget *rowWidget(int row) const;
    int builtRowCount() const;
    // Position of a row's top in viewport coordinates (estimated when not built).
    int rowTopInViewport(int row) const;
    // Layouts of the shown rows so far (tests and benches).
    int layouts() const { return m_layouts; }

signals:
    // Every change of the scroll position, by the user or by a jump.
    void scrolled();

protected:
    void resizeEvent(QResizeEvent *e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Slot {
        int height = -1;        // last measured height, -1 when never measured
        bool measured = false;  // false: the height is from an earlier build or a guess
        QPointer<QWidget> widget;
        int kind = -1;
        bool placed = false;    // the widget stands where its row is (false: just bound to it)
        mutable int guess = -1; // the estimate, while never measured
    };

    int heightOf(int row) const;
    int rowTop(int row) const;
    void ensurePrefix() const;
    void markPrefixDirty(int fromRow) const;
    void setAnchorFromY(int y);
    int scrollY() const;
    void relayout();
    void scheduleRelayout();
    void build(int row, int width);
    void scrollShownRows(int first, int last, int y, int rowW);
    void dropOutside(int first, int last);
    void drop(int row);
    void park(QWidget *w);
    QWidget *takePooled(int kind);
    void syncScrollBar();
    int maxScrollY() const;

    Factory m_factory;
    Estimate m_estimate;
    KindOf m_kindOf;
    Rebind m_rebind;
    Measured m_measured;
    std::unordered_map<int, std::vector<QPointer<QWidget>>> m_pool;
    // Built rows that asked to lay out again since their last measure (a look-up per shown row
    // and relayout: a set, not a dynamic property).
    std::unordered_set<const QObject *> m_needsMeasure;
    int m_left = 0, m_top = 0, m_right = 0;
    std::vector<Slot> m_slots;
    int m_anchorRow = 0;
    int m_anchorOffset = 0;
    bool m_pinEnd = false;
    bool m_inLayout = false;
    bool m_opaque = false;
    // Rows holding a widget; at least the true number (a row's widget deleted elsewhere is
    // counted until a walk finds it gone).
    int m_builtCount = 0;
    bool m_relayoutQueued = false;
    int m_builtWidth = -1;
    mutable std::vector<qint64> m_prefix;
    // The first row whose prefix sum is stale (past the end: none).
    mutable int m_prefixDirtyFrom = 0;
    int m_lastY = 0;
    int m_layouts = 0;
};
