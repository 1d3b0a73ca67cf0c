#pragma once

// A vertical list that creates row widgets only for the rows on screen (plus a margin)
// and remembers each row's measured height. Its position is held as a row and an offset
// into it, so rows inserted above the reading position never move what is on screen.

#include <QAbstractScrollArea>
#include <QPointer>

#include <functional>
#include <vector>

class VirtualRowList : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int kOverscan = 400;
    static constexpr int kScrollStep = 24;

    // Builds the widget of a row for the given row width (the list owns it).
    using Factory = std::function<QWidget *(int row, int width, QWidget *parent)>;
    // A guess of a row's height before it was ever built.
    using Estimate = std::function<int(int row, int width)>;

    explicit VirtualRowList(QWidget *parent = nullptr);

    void setFactory(Factory f) { m_factory = std::move(f); }
    void setEstimate(Estimate e) { m_estimate = std::move(e); }
    // Space left and right of every row and above the first.
    void setContentMargins(int left, int top, int right);

    int rowCount() const { return int(m_slots.size()); }
    void resetRows(int count);
    void insertRows(int at, int count) { spliceRows(at, 0, count); }
    void removeRows(int at, int count) { spliceRows(at, count, 0); }
    // Replaces removeCount rows at `at` by insertCount new ones in one step.
    void spliceRows(int at, int removeCount, int insertCount);
    // Rebuilds one row (its content changed).
    void refreshRow(int row);
    // Rebuilds every row on screen (for example when a highlight moves).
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
    void drop(int row);
    void syncScrollBar();
    int maxScrollY() const;

    Factory m_factory;
    Estimate m_estimate;
    int m_left = 0, m_top = 0, m_right = 0;
    std::vector<Slot> m_slots;
    int m_anchorRow = 0;
    int m_anchorOffset = 0;
    bool m_pinEnd = false;
    bool m_inLayout = false;
    bool m_relayoutQueued = false;
    int m_builtWidth = -1;
    mutable std::vector<qint64> m_prefix;
    // The first row whose prefix sum is stale (past the end: none).
    mutable int m_prefixDirtyFrom = 0;
    int m_lastY = 0;
};
