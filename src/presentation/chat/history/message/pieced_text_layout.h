#pragma once

// The layout of a message text of any length. Qt's document layout lays out a paragraph in one
// go, and a paragraph of a million characters held the GUI thread for minutes; this one lays
// out each paragraph in pieces of at most kPieceLength characters, and after the first turn's
// worth goes on in later turns of the event loop, so no turn lays out more than about
// kTurnLength characters. A piece keeps the lines it laid out whole: its last line, which the
// piece's end may have cut short, is laid out again as the first line of the next piece, so the
// lines are the ones of the paragraph laid out in one go. What is laid out so far is painted,
// hit and measured; any change of the document or its width starts again from the top.

#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>
#include <vector>

class PiecedTextLayout : public QAbstractTextDocumentLayout {
    Q_OBJECT
public:
    static constexpr int kPieceLength = 1000;
    static constexpr int kTurnLength = 2000;

    explicit PiecedTextLayout(QTextDocument *doc);
    ~PiecedTextLayout() override;

    void draw(QPainter *painter, const PaintContext &context) override;
    int hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const override;
    int pageCount() const override { return 1; }
    QSizeF documentSize() const override;
    QRectF frameBoundingRect(QTextFrame *frame) const override;
    QRectF blockBoundingRect(const QTextBlock &block) const override;

    // Laid out to the end of the document.
    bool isComplete() const;
    // The widest line laid out so far, at its natural width; a wrapped line counts as the whole
    // width laid out.
    qreal idealWidth() const;
    // True once a line ended where the width ran out rather than where its paragraph did.
    bool hasWrapped() const { return m_wrapped; }
    // Characters laid out in the longest turn since the last start.
    int longestTurn() const { return m_longestTurn; }
    int pieceCount() const { return int(m_pieces.size()); }

protected:
    void documentChanged(int from, int charsRemoved, int charsAdded) override;

private:
    struct Piece {
        int blockPosition = 0; // the document position of its paragraph
        int start = 0;         // where it starts in its paragraph
        int length = 0;        // the characters of the lines kept
        bool endsBlock = false;
        qreal top = 0;
        qreal height = 0;
        int lines = 0;         // the lines kept; the layout may hold one more, cut short
        std::unique_ptr<QTextLayout> layout;
    };

    // Lays out a turn's worth if this turn has not yet; the first turn after a start is the
    // caller's own, so a short text is laid out whole before it is first measured.
    void ensureTurn() const;
    void layoutTurn();
    // Lays out the next piece; returns the characters it took.
    int layoutPiece();
    void scheduleTurn();
    void restart();
    const Piece *pieceAt(qreal y) const;
    QTextOption optionFor(const QTextBlock &block) const;
    QList<QTextLayout::FormatRange> formatsFor(int start, int end) const;

    std::vector<Piece> m_pieces;
    // Where the next piece begins.
    QTextBlock m_block;
    int m_start = 0;
    qreal m_top = 0;
    // The paragraph being laid out: its text and the formats of its fragments.
    QString m_blockText;
    QList<QTextLayout::FormatRange> m_blockFormats;
    qreal m_ideal = 0;
    bool m_wrapped = false;
    bool m_started = false;
    bool m_turnScheduled = false;
    int m_longestTurn = 0;
    quint64 m_generation = 0;
};
