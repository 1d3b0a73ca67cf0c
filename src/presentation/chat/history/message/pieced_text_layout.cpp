#include "presentation/chat/history/message/pieced_text_layout.h"

#include <QPainter>
#include <QStyle>
#include <QTextDocument>
#include <QTextFragment>
#include <QtMath>

#include <algorithm>
#include <climits>

namespace {
// As wide as a line without a width may get (Qt's own bound for a line's width).
constexpr qreal kUnboundedWidth = qreal(INT_MAX / 256);
} // namespace

PiecedTextLayout::PiecedTextLayout(QTextDocument *doc) : QAbstractTextDocumentLayout(doc)
{
    restart();
}

PiecedTextLayout::~PiecedTextLayout() = default;

void PiecedTextLayout::documentChanged(int, int, int)
{
    restart();
}

void PiecedTextLayout::restart()
{
    m_pieces.clear();
    m_block = document()->begin();
    m_start = 0;
    m_top = 0;
    m_blockText.clear();
    m_blockFormats.clear();
    m_ideal = 0;
    m_wrapped = false;
    m_started = false;
    m_longestTurn = 0;
    ++m_generation;
}

bool PiecedTextLayout::isComplete() const
{
    ensureTurn();
    return !m_block.isValid();
}

qreal PiecedTextLayout::idealWidth() const
{
    ensureTurn();
    return m_wrapped ? std::max(m_ideal, document()->textWidth()) : m_ideal;
}

void PiecedTextLayout::ensureTurn() const
{
    if (!m_started) {
        auto *self = const_cast<PiecedTextLayout *>(this);
        self->m_started = true;
        self->layoutTurn();
    }
}

void PiecedTextLayout::layoutTurn()
{
    int laid = 0;
    while (laid < kTurnLength && m_block.isValid())
        laid += layoutPiece();
    m_longestTurn = std::max(m_longestTurn, laid);
    if (m_block.isValid())
        scheduleTurn();
}

void PiecedTextLayout::scheduleTurn()
{
    if (m_turnScheduled)
        return;
    m_turnScheduled = true;
    const quint64 generation = m_generation;
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            m_turnScheduled = false;
            // A start since then lays out its first turn when it is first asked.
            if (generation != m_generation) {
                if (m_started && m_block.isValid())
                    scheduleTurn();
                return;
            }
            if (!m_block.isValid())
                return;
            const qreal top = m_top;
            layoutTurn();
            emit documentSizeChanged(documentSize());
            emit update(QRectF(0, top, kUnboundedWidth, m_top - top));
        },
        Qt::QueuedConnection);
}

QTextOption PiecedTextLayout::optionFor(const QTextBlock &block) const
{
    // As Qt's document layout sets up a paragraph's layout.
    const QTextBlockFormat format = block.blockFormat();
    const Qt::LayoutDirection direction = block.textDirection();
    QTextOption option = document()->defaultTextOption();
    option.setTextDirection(direction);
    option.setTabs(format.tabPositions());
    Qt::Alignment align = option.alignment();
    if (format.hasProperty(QTextFormat::BlockAlignment))
        align = format.alignment();
    option.setAlignment(QStyle::visualAlignment(direction, align));
    if (format.nonBreakableLines() || document()->textWidth() < 0)
        option.setWrapMode(QTextOption::ManualWrap);
    return option;
}

QList<QTextLayout::FormatRange> PiecedTextLayout::formatsFor(int start, int end) const
{
    QList<QTextLayout::FormatRange> out;
    auto it = std::partition_point(m_blockFormats.begin(), m_blockFormats.end(),
                                   [start](const QTextLayout::FormatRange &r) { return r.start + r.length <= start; });
    for (; it != m_blockFormats.end() && it->start < end; ++it) {
        QTextLayout::FormatRange r = *it;
        const int from = std::max(r.start, start);
        const int to = std::min(r.start + r.length, end);
        r.start = from - start;
        r.length = to - from;
        out.append(r);
    }
    return out;
}

int PiecedTextLayout::layoutPiece()
{
    if (!m_block.isValid())
        return 0;
    if (m_start == 0) {
        // Read once per paragraph: a long one is laid out in many pieces.
        m_blockText = m_block.text();
        m_blockFormats.clear();
        for (QTextBlock::iterator it = m_block.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.isValid())
                m_blockFormats.append({f.position() - m_block.position(), f.length(), f.charFormat()});
        }
    }
    const QTextOption option = optionFor(m_block);
    const qreal width = document()->textWidth() >= 0 ? document()->textWidth() : kUnboundedWidth;
    const int blockLength = int(m_blockText.size());
    Piece piece;
    piece.blockPosition = m_block.position();
    piece.start = m_start;
    piece.top = m_top;
    int take = kPieceLength;
    int laid = 0;
    while (true) {
        const int end = std::min(blockLength, m_start + take);
        auto layout = std::make_unique<QTextLayout>(m_blockText.mid(m_start, end - m_start), document()->defaultFont());
        layout->setTextOption(option);
        layout->setFormats(formatsFor(m_start, end));
        layout->setCacheEnabled(true);
        layout->beginLayout();
        qreal y = 0;
        for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(width);
            line.setPosition(QPointF(0, y));
            // As Qt's document layout steps from line to line: whole pixels.
            y += qCeil(line.ascent() + line.descent() + line.leading());
        }
        layout->endLayout();
        laid += end - m_start;
        const int lines = layout->lineCount();
        if (end == blockLength || lines > 1) {
            piece.endsBlock = end == blockLength;
            piece.lines = piece.endsBlock ? lines : lines - 1;
            piece.length = piece.endsBlock ? end - m_start : layout->lineAt(lines - 1).textStart();
            piece.layout = std::move(layout);
            break;
        }
        // One line longer than the piece: take more of the paragraph.
        take *= 2;
    }
    for (int i = 0; i < piece.lines; ++i) {
        const QTextLine line = piece.layout->lineAt(i);
        piece.height = line.y() + qCeil(line.ascent() + line.descent() + line.leading());
        const int lineEnd = line.textStart() + line.textLength();
        const bool last = piece.endsBlock && i == piece.lines - 1;
        const bool broken = lineEnd > 0 && lineEnd <= piece.layout->text().size() &&
                            piece.layout->text().at(lineEnd - 1) == QChar::LineSeparator;
        if (!last && !broken)
            m_wrapped = true;
        m_ideal = std::max(m_ideal, line.naturalTextWidth());
    }
    m_top += piece.height;
    if (piece.endsBlock) {
        m_block = m_block.next();
        m_start = 0;
        m_blockText.clear();
        m_blockFormats.clear();
    } else {
        m_start += piece.length;
    }
    m_pieces.push_back(std::move(piece));
    return laid;
}

const PiecedTextLayout::Piece *PiecedTextLayout::pieceAt(qreal y) const
{
    auto it = std::partition_point(m_pieces.begin(), m_pieces.end(), [y](const Piece &p) { return p.top + p.height <= y; });
    return it == m_pieces.end() ? nullptr : &*it;
}

QSizeF PiecedTextLayout::documentSize() const
{
    ensureTurn();
    const qreal width = document()->textWidth() >= 0 ? document()->textWidth() : m_ideal;
    return {width, m_top};
}

QRectF PiecedTextLayout::frameBoundingRect(QTextFrame *) const
{
    return QRectF(QPointF(0, 0), documentSize());
}

QRectF PiecedTextLayout::blockBoundingRect(const QTextBlock &block) const
{
    const int position = block.position();
    auto it = std::partition_point(m_pieces.begin(), m_pieces.end(),
                                   [position](const Piece &p) { return p.blockPosition < position; });
    if (it == m_pieces.end() || it->blockPosition != position)
        return {};
    const qreal top = it->top;
    qreal bottom = top;
    for (; it != m_pieces.end() && it->blockPosition == position; ++it)
        bottom = it->top + it->height;
    return QRectF(0, top, documentSize().width(), bottom - top);
}

void PiecedTextLayout::draw(QPainter *painter, const PaintContext &context)
{
    ensureTurn();
    const QRectF clip = context.clip;
    auto it = clip.isValid() ? std::partition_point(m_pieces.begin(), m_pieces.end(),
                                                    [&clip](const Piece &p) { return p.top + p.height < clip.top(); })
                             : m_pieces.begin();
    painter->setPen(context.palette.color(QPalette::Text));
    for (; it != m_pieces.end(); ++it) {
        const Piece &p = *it;
        if (clip.isValid() && p.top > clip.bottom())
            break;
        const int from = p.blockPosition + p.start;
        QList<QTextLayout::FormatRange> selections;
        for (const Selection &s : context.selections) {
            const int start = s.cursor.selectionStart() - from;
            const int end = s.cursor.selectionEnd() - from;
            if (end <= 0 || start >= p.length + (p.endsBlock ? 1 : 0) || end <= start)
                continue;
            // Begun before the piece, the selection begins before its first line, as in the whole
            // paragraph: Qt fills a line the selection runs through from edge to edge, and only
            // the selected characters of a line it begins or ends in.
            QTextLayout::FormatRange r;
            r.start = start;
            r.length = end - start;
            r.format = s.format;
            selections.append(r);
        }
        // The cut line past the kept ones is the next piece's first: never drawn from here.
        QRectF lines(-kUnboundedWidth, p.top, 2 * kUnboundedWidth, p.height - 0.5);
        if (clip.isValid())
            lines = lines.intersected(clip);
        p.layout->draw(painter, QPointF(0, p.top), selections, lines);
    }
}

int PiecedTextLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    ensureTurn();
    const bool exact = accuracy == Qt::ExactHit;
    const int lastPosition = std::max(0, document()->characterCount() - 1);
    if (m_pieces.empty() || point.y() < 0)
        return exact ? -1 : 0;
    const Piece *p = pieceAt(point.y());
    if (!p) {
        if (exact)
            return -1;
        const Piece &last = m_pieces.back();
        return std::min(lastPosition, last.blockPosition + last.start + last.length);
    }
    // As Qt's document layout finds the place in a paragraph's lines.
    const QPointF pos = point - QPointF(0, p->top);
    bool onText = false;
    int off = 0;
    for (int i = 0; i < p->lines; ++i) {
        const QTextLine line = p->layout->lineAt(i);
        const QRectF r = line.naturalTextRect();
        if (r.top() > pos.y()) {
            off = std::min(off, line.textStart());
        } else if (r.bottom() <= pos.y()) {
            off = std::max(off, line.textStart() + line.textLength());
        } else {
            onText = r.left() <= pos.x() && r.right() >= pos.x();
            off = line.xToCursor(pos.x(), exact ? QTextLine::CursorOnCharacter : QTextLine::CursorBetweenCharacters);
            break;
        }
    }
    if (exact && !onText)
        return -1;
    return std::clamp(p->blockPosition + p->start + std::min(off, p->length), 0, lastPosition);
}

#include "moc_pieced_text_layout.cpp"
