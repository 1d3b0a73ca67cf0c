#pragma once

// The layout of a message text of any length. Qt's document layout lays out a paragraph in one
// go (and its line breaking rescans a run without break points for every line): a paragraph of
// a million characters held the GUI thread for minutes. This one lays out each paragraph in
// pieces of at most kPieceLength characters, and after the first turn's worth goes on in later
// turns of the event loop, so no turn lays out much more than kTurnLength characters. A piece
// keeps the lines it laid out whole: its last line, which the piece's end may have cut short, is
// laid out again as the first line of the next piece, so the lines are the ones of the paragraph
// laid out in one go. The text itself may come in as it is laid out: a feed appends the next
// part to the document whenever the layout reached its end (filling a document with a long
// text in one go took longer than a frame too).
// A piece and a turn are bounded by what laying out costs, not by characters alone: an emoji of
// a colour font costs as much as kCostlyWeight other characters (Qt loads and decodes the
// emoji's bitmap each time it shapes one). Nothing here goes through a QTextCursor or the
// paragraph's own QTextLayout, which would take the whole paragraph apart on every change.
// A piece keeps what its lines measure; its shaped text (a QTextLayout, some kilobytes a line)
// only while it is drawn or hit, for the kLiveLayouts pieces used last, and is laid out again
// when it comes back: a long text's memory is its pieces' measures, not its glyphs.
// What is laid out so far is painted, hit and measured; a change of the document is laid out
// again from the piece it touched, one of the width from the top. For documents without frames,
// margins or indents, as message texts are.

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

class PiecedTextLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    // In characters of text; an emoji counts kCostlyWeight, and a piece kPieceCost more (a
    // paragraph of a few characters costs as much as some ten more of them).
    static constexpr int kPieceLength = 500;
    static constexpr int kTurnLength = 1000;
    static constexpr int kCostlyWeight = 100;
    static constexpr int kPieceCost = 10;
    static constexpr int kLiveLayouts = 256;

    // A stretch of the document drawn in another format (a selection).
    struct Highlight {
        int start = 0;
        int end = 0;
        QTextCharFormat format;
    };

    // Appends the next part of the text to the document; false once nothing is left.
    using Feed = std::function<bool()>;

    // What laying out the text costs, in characters.
    static int costOf(QStringView text);

    explicit PiecedTextLayout(QTextDocument *doc);
    ~PiecedTextLayout() override;

    // The rest of the text, appended as the layout reaches the document's end.
    void setFeed(Feed feed);
    // Everything the feed still holds appended now.
    void feedAll();
    // The whole text laid out now, in the caller's turn (for a short text to measure).
    void layoutAll();

    void draw(QPainter *painter, const PaintContext &context) override;
    // As draw, with highlights given as positions rather than cursors.
    void draw(QPainter *painter, const PaintContext &context, const QList<Highlight> &highlights);
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // The whole text is in the document and laid out.
    bool isComplete() const;
    // The widest line laid out so far, at its natural width; a wrapped line counts as the whole
    // width laid out.
    qreal idealWidth() const;
    // True once a line ended where the width ran out rather than where its paragraph did.
    bool hasWrapped() const;
    // The cost laid out in the longest turn since the last start from the top.
    int longestTurn() const { return m_longestTurn; }
    int pieceCount() const { return int(m_pieces.size()); }
    // The pieces holding their shaped text now.
    int liveLayoutCount() const;

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    struct Piece {
        int blockPosition = 0; // the document position of its paragraph
        int start = 0;         // where it starts in its paragraph
        int length = 0;        // the characters of the lines kept
        int laidLength = 0;    // the characters laid out, a cut line past the kept ones too
        bool endsBlock = false;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        qreal top = 0;
        qreal height = 0;
        int lines = 0; // the lines kept; the layout may hold one more, cut short
        qreal ideal = 0;
        bool wrapped = false;
        // Where its formats begin: the fragment and its place in the paragraph.
        QTextBlock::iterator fragment;
        int fragmentStart = 0;
        // The character before it that sets the script of what begins it (digits after Latin
        // letters are Latin, not of the Han that follows them), laid out as a first line of its
        // own; empty for a paragraph's first piece.
        QString context;
        // Null while not in use (layoutOf lays it out again).
        mutable std::unique_ptr<QTextLayout> layout;
        int end() const { return blockPosition + start + length + (endsBlock ? 1 : 0); }
        int firstLine() const { return context.isEmpty() ? 0 : 1; }
    };

    // Lays out a turn's worth if this turn has not yet; the first turn after a start is the
    // caller's own, so a short text is laid out whole before it is first measured.
    void ensureTurn() const;
    void layoutTurn();
    // Lays out the next piece; returns what it cost.
    int layoutPiece();
    bool feedMore();
    void scheduleTurn();
    // Goes on after the last piece kept.
    void resume();
    // The piece at a height, -1 below the last.
    int pieceAt(qreal y) const;
    QTextOption optionFor(const QTextBlock &block, Qt::LayoutDirection direction) const;
    QString textOf(int from, int to) const;
    // The paragraph's direction as Qt's layout finds it; what was read of it stays read.
    Qt::LayoutDirection directionOf(const QTextBlock &block);
    // The formats of a stretch of the paragraph, from a fragment at or before it on.
    static QList<QTextLayout::FormatRange> formatsFor(const QTextBlock &block, QTextBlock::iterator &fragment,
                                                      int &fragmentStart, int start, int end);
    // Laid out at the document's width, after the context (cleared when it cannot be a line of
    // its own).
    std::unique_ptr<QTextLayout> makeLayout(QString &context, const QString &text, QList<QTextLayout::FormatRange> formats,
                                            const QTextOption &option) const;
    // The nearest character before a position of the paragraph that belongs to a script, within
    // a piece's length; empty when none.
    QString contextOf(int position, int paragraphStart) const;
    // The piece's layout, laid out again if it was let go.
    QTextLayout *layoutOf(std::size_t index) const;
    void keepLive(int index) const;

    // A deque: a long text has many, and a vector of them moved whole as it grew.
    std::deque<Piece> m_pieces;
    // Where the next piece begins.
    QTextBlock m_block;
    int m_start = 0;
    qreal m_top = 0;
    // The paragraph being laid out: the fragment a piece last began in.
    int m_cachedBlock = -1;
    QTextBlock::iterator m_fragment;
    int m_fragmentStart = 0;
    // What the paragraph's last piece cost to hold two lines: where the next one starts.
    int m_pieceBudget = kPieceLength;
    // The paragraph whose direction was read: how far, and what its first strong character said.
    int m_directionBlock = -1;
    int m_directionRead = 0;
    bool m_directionFound = false;
    Qt::LayoutDirection m_direction = Qt::LeftToRight;
    Feed m_feed;
    bool m_fedAll = true;
    bool m_feeding = false;
    bool m_started = false;
    bool m_turnScheduled = false;
    // The pieces holding a layout, the one used last at the end.
    mutable std::vector<int> m_live;
    int m_longestTurn = 0;
    quint64 m_generation = 0;
};
