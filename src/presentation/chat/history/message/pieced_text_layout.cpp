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

// Characters that fall back to a colour emoji font (most outside the basic plane, the
// symbols and dingbats, a variation selector asking for the emoji look).
bool costly(QChar c)
{
    const char16_t u = c.unicode();
    return c.isHighSurrogate() || (u >= 0x2190 && u <= 0x2BFF) || u == 0xFE0F;
}

qreal lineAdvance(const QTextLine &line)
{
    // As Qt's document layout steps from line to line: whole pixels.
    return qCeil(line.ascent() + line.descent() + line.leading());
}
} // namespace

int PiecedTextLayout::costOf(QStringView text)
{
    int cost = 0;
    for (const QChar c : text)
        cost += costly(c) ? kCostlyWeight : 1;
    return cost;
}

PiecedTextLayout::PiecedTextLayout(QTextDocument *doc) : QAbstractTextDocumentLayout(doc)
{
    resume();
}

PiecedTextLayout::~PiecedTextLayout() = default;

void PiecedTextLayout::setFeed(Feed feed)
{
    m_feed = std::move(feed);
    m_fedAll = !m_feed;
    m_started = false;
}

void PiecedTextLayout::feedAll()
{
    while (feedMore()) {
    }
}

void PiecedTextLayout::layoutAll()
{
    m_started = true;
    feedAll();
    int laid = 0;
    while (m_block.isValid())
        laid += layoutPiece();
    m_longestTurn = std::max(m_longestTurn, laid);
}

bool PiecedTextLayout::feedMore()
{
    if (m_fedAll)
        return false;
    m_feeding = true;
    m_fedAll = !m_feed();
    m_feeding = false;
    return true;
}

void PiecedTextLayout::documentChanged(int from, int, int)
{
    // The pieces before the change stand; the one holding the character before it may break its
    // last line otherwise now.
    const int before = from - 1;
    m_pieces.erase(std::partition_point(m_pieces.begin(), m_pieces.end(), [before](const Piece &p) { return p.end() <= before; }),
                   m_pieces.end());
    if (!m_feeding) {
        // Another text or width: the next question lays out a turn of its own, and what was
        // read of the paragraphs is read again.
        m_started = false;
        m_longestTurn = 0;
        ++m_generation;
        m_cachedBlock = -1;
        m_directionBlock = -1;
        m_pieceBudget = kPieceLength;
    }
    // Fed text only comes at the end: the paragraph's fragments before it stand.
    resume();
}

void PiecedTextLayout::resume()
{
    const int kept = int(m_pieces.size());
    m_live.erase(std::remove_if(m_live.begin(), m_live.end(), [kept](int i) { return i >= kept; }), m_live.end());
    if (m_pieces.empty()) {
        m_block = document()->begin();
        m_start = 0;
        m_top = 0;
        return;
    }
    const Piece &last = m_pieces.back();
    const QTextBlock block = document()->findBlock(last.blockPosition);
    m_block = last.endsBlock ? block.next() : block;
    m_start = last.endsBlock ? 0 : last.start + last.length;
    m_top = last.top + last.height;
}

bool PiecedTextLayout::isComplete() const
{
    ensureTurn();
    return !m_block.isValid() && m_fedAll;
}

qreal PiecedTextLayout::idealWidth() const
{
    ensureTurn();
    qreal ideal = 0;
    for (const Piece &p : m_pieces)
        ideal = std::max(ideal, p.ideal);
    return hasWrapped() ? std::max(ideal, document()->textWidth()) : ideal;
}

bool PiecedTextLayout::hasWrapped() const
{
    ensureTurn();
    return std::any_of(m_pieces.begin(), m_pieces.end(), [](const Piece &p) { return p.wrapped; });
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
    bool fed = false;
    while (laid < kTurnLength) {
        if (m_block.isValid()) {
            laid += layoutPiece();
            continue;
        }
        // One part of the text a turn, laid out in the same turn.
        if (fed || !feedMore())
            break;
        fed = true;
    }
    m_longestTurn = std::max(m_longestTurn, laid);
    if (m_block.isValid() || !m_fedAll)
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
            // Started again since: its first turn is laid out when it is first asked.
            if (generation != m_generation || !m_started) {
                if (m_started && (m_block.isValid() || !m_fedAll))
                    scheduleTurn();
                return;
            }
            if (!m_block.isValid() && m_fedAll)
                return;
            const qreal top = m_pieces.empty() ? 0 : m_top;
            layoutTurn();
            emit documentSizeChanged(documentSize());
            emit update(QRectF(-kUnboundedWidth, top, 2 * kUnboundedWidth, kUnboundedWidth));
        },
        Qt::QueuedConnection);
}

QTextOption PiecedTextLayout::optionFor(const QTextBlock &block, Qt::LayoutDirection direction) const
{
    // As Qt's document layout sets up a paragraph's layout.
    const QTextBlockFormat format = block.blockFormat();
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

QString PiecedTextLayout::textOf(int from, int to) const
{
    // Just the piece, a character at a time: a paragraph's text, and a fragment's, may be as long
    // as the whole message.
    const QTextDocument *doc = document();
    QString text(std::max(0, to - from), Qt::Uninitialized);
    QChar *out = text.data();
    for (int i = from; i < to; ++i)
        *out++ = doc->characterAt(i);
    return text;
}

Qt::LayoutDirection PiecedTextLayout::directionOf(const QTextBlock &block)
{
    // As QTextBlock::textDirection, which reads the paragraph from its start every time.
    const Qt::LayoutDirection set = block.blockFormat().layoutDirection();
    if (set != Qt::LayoutDirectionAuto)
        return set;
    const Qt::LayoutDirection documentDirection = document()->defaultTextOption().textDirection();
    if (documentDirection != Qt::LayoutDirectionAuto)
        return documentDirection;
    if (m_directionBlock != block.position()) {
        m_directionBlock = block.position();
        m_directionRead = 0;
        m_directionFound = false;
        m_direction = Qt::LeftToRight;
    }
    const QTextDocument *doc = document();
    const int length = block.length() - 1;
    while (!m_directionFound && m_directionRead < length) {
        const QChar c = doc->characterAt(m_directionBlock + m_directionRead);
        char32_t ucs4 = c.unicode();
        int size = 1;
        if (c.isHighSurrogate() && m_directionRead + 1 < length) {
            const QChar low = doc->characterAt(m_directionBlock + m_directionRead + 1);
            if (low.isLowSurrogate()) {
                ucs4 = QChar::surrogateToUcs4(c, low);
                size = 2;
            }
        }
        switch (QChar::direction(ucs4)) {
        case QChar::DirL:
            m_direction = Qt::LeftToRight;
            m_directionFound = true;
            break;
        case QChar::DirR:
        case QChar::DirAL:
            m_direction = Qt::RightToLeft;
            m_directionFound = true;
            break;
        default:
            m_directionRead += size;
            break;
        }
    }
    return m_direction;
}

QList<QTextLayout::FormatRange> PiecedTextLayout::formatsFor(const QTextBlock &block, QTextBlock::iterator &fragment,
                                                             int &fragmentStart, int start, int end)
{
    // Pieces go forward through their paragraph: the walk through its fragments goes on from
    // where the last piece began (text fed since went in after it).
    if (fragmentStart > start || fragment == QTextBlock::iterator() || fragment.atEnd() ||
        fragment.fragment().position() != block.position() + fragmentStart) {
        fragment = block.begin();
        fragmentStart = 0;
    }
    while (!fragment.atEnd() && fragmentStart + fragment.fragment().length() <= start) {
        fragmentStart += fragment.fragment().length();
        ++fragment;
    }
    QList<QTextLayout::FormatRange> out;
    int at = fragmentStart;
    for (QTextBlock::iterator it = fragment; !it.atEnd() && at < end; ++it) {
        const QTextFragment f = it.fragment();
        const int from = std::max(at, start);
        const int to = std::min(at + f.length(), end);
        if (to > from)
            out.append({from - start, to - from, f.charFormat()});
        at += f.length();
    }
    return out;
}

std::unique_ptr<QTextLayout> PiecedTextLayout::makeLayout(QString &context, const QString &text,
                                                          QList<QTextLayout::FormatRange> formats, const QTextOption &option) const
{
    const qreal width = document()->textWidth() >= 0 ? document()->textWidth() : kUnboundedWidth;
    const int skip = int(context.size());
    for (QTextLayout::FormatRange &r : formats)
        r.start += skip;
    auto layout = std::make_unique<QTextLayout>(context + text, document()->defaultFont());
    layout->setTextOption(option);
    layout->setFormats(formats);
    layout->setCacheEnabled(true);
    layout->beginLayout();
    if (skip > 0) {
        // The context is a line of its own, far above the piece: never drawn nor hit.
        QTextLine line = layout->createLine();
        line.setNumColumns(skip);
        line.setPosition(QPointF(0, -kUnboundedWidth));
    }
    qreal y = 0;
    for (QTextLine line = layout->createLine(); line.isValid(); line = layout->createLine()) {
        line.setLeadingIncluded(true);
        line.setLineWidth(width);
        line.setPosition(QPointF(0, y));
        y += lineAdvance(line);
    }
    layout->endLayout();
    if (skip > 0 && layout->lineAt(0).textLength() != skip) {
        context.clear();
        for (QTextLayout::FormatRange &r : formats)
            r.start -= skip;
        return makeLayout(context, text, std::move(formats), option);
    }
    return layout;
}

QString PiecedTextLayout::contextOf(int position, int paragraphStart) const
{
    const QTextDocument *doc = document();
    for (int i = position - 1; i >= std::max(paragraphStart, position - kPieceLength); --i) {
        const QChar c = doc->characterAt(i);
        if (c.isHighSurrogate())
            continue;
        QString character(c);
        char32_t u = c.unicode();
        if (c.isLowSurrogate() && i > paragraphStart && doc->characterAt(i - 1).isHighSurrogate()) {
            const QChar high = doc->characterAt(i - 1);
            u = QChar::surrogateToUcs4(high, c);
            character.prepend(high);
        }
        if (QChar::script(u) > QChar::Script_Common)
            return character;
    }
    return {};
}

QTextLayout *PiecedTextLayout::layoutOf(std::size_t index) const
{
    const Piece &piece = m_pieces[index];
    if (!piece.layout) {
        const QTextBlock block = document()->findBlock(piece.blockPosition);
        QTextBlock::iterator fragment = piece.fragment;
        int fragmentStart = piece.fragmentStart;
        const int end = piece.start + piece.laidLength;
        // Its context was laid out as a line of its own before: it is again.
        QString context = piece.context;
        piece.layout = makeLayout(context, textOf(piece.blockPosition + piece.start, piece.blockPosition + end),
                                  formatsFor(block, fragment, fragmentStart, piece.start, end),
                                  optionFor(block, piece.direction));
    }
    keepLive(int(index));
    return piece.layout.get();
}

void PiecedTextLayout::keepLive(int index) const
{
    auto it = std::find(m_live.begin(), m_live.end(), index);
    if (it != m_live.end()) {
        std::rotate(it, it + 1, m_live.end());
        return;
    }
    m_live.push_back(index);
    if (m_live.size() > std::size_t(kLiveLayouts)) {
        const int oldest = m_live.front();
        m_live.erase(m_live.begin());
        if (oldest < int(m_pieces.size()))
            m_pieces[oldest].layout.reset();
    }
}

int PiecedTextLayout::liveLayoutCount() const
{
    return int(std::count_if(m_pieces.begin(), m_pieces.end(), [](const Piece &p) { return p.layout != nullptr; }));
}

int PiecedTextLayout::layoutPiece()
{
    if (!m_block.isValid())
        return 0;
    const int blockPosition = m_block.position();
    if (m_cachedBlock != blockPosition) {
        m_cachedBlock = blockPosition;
        m_fragment = QTextBlock::iterator();
        m_fragmentStart = 0;
        m_pieceBudget = kPieceLength;
    }
    const Qt::LayoutDirection direction = directionOf(m_block);
    // More of the paragraph came in and set its direction otherwise: laid out again.
    if (m_start > 0 && !m_pieces.empty() && m_pieces.back().blockPosition == blockPosition &&
        m_pieces.back().direction != direction) {
        while (!m_pieces.empty() && m_pieces.back().blockPosition == blockPosition)
            m_pieces.pop_back();
        resume();
    }
    const QTextOption option = optionFor(m_block, direction);
    const int blockLength = m_block.length() - 1;
    Piece piece;
    piece.blockPosition = blockPosition;
    piece.start = m_start;
    piece.top = m_top;
    piece.direction = direction;
    piece.context = m_start > 0 ? contextOf(blockPosition + m_start, blockPosition) : QString();
    // Without a width a line is as long as its paragraph's line: nothing to cut. Otherwise the
    // piece starts from what the last one of the paragraph needed for two lines (up to a turn's
    // worth): a line of emoji costs more than kPieceLength, and a piece laid out short first
    // shaped its emoji twice.
    const bool manual = option.wrapMode() == QTextOption::ManualWrap;
    int budget = manual ? INT_MAX / 2 : m_pieceBudget;
    int laid = 0;
    while (true) {
        QString text = textOf(blockPosition + m_start, blockPosition + std::min(blockLength, m_start + budget));
        int cost = 0;
        int taken = 0;
        while (taken < text.size() && cost < budget) {
            cost += costly(text.at(taken)) ? kCostlyWeight : 1;
            ++taken;
        }
        // Never between the halves of a pair.
        if (taken < text.size() && text.at(taken - 1).isHighSurrogate())
            ++taken;
        text.truncate(taken);
        const int end = m_start + taken;
        const auto formats = formatsFor(m_block, m_fragment, m_fragmentStart, m_start, end);
        piece.fragment = m_fragment;
        piece.fragmentStart = m_fragmentStart;
        auto layout = makeLayout(piece.context, text, formats, option);
        laid += cost + kPieceCost;
        const int skip = int(piece.context.size());
        const int first = skip > 0 ? 1 : 0;
        const int lines = layout->lineCount() - first;
        if (end == blockLength || lines > 1) {
            // Many lines: the next piece may take less again. At most a turn's worth, so that a
            // piece that still needs more costs no more than one started short would.
            if (!manual)
                m_pieceBudget = lines > 4 ? std::max(kPieceLength, budget / 2) : std::min(budget, kTurnLength);
            piece.endsBlock = end == blockLength;
            piece.lines = piece.endsBlock ? lines : lines - 1;
            piece.length = piece.endsBlock ? end - m_start : layout->lineAt(first + lines - 1).textStart() - skip;
            piece.laidLength = taken;
            piece.layout = std::move(layout);
            break;
        }
        // One line longer than the piece: take more of the paragraph.
        budget *= 2;
    }
    const QString &text = piece.layout->text();
    for (int i = 0; i < piece.lines; ++i) {
        const QTextLine line = piece.layout->lineAt(piece.firstLine() + i);
        piece.height = line.y() + lineAdvance(line);
        const int lineEnd = line.textStart() + line.textLength();
        const bool last = piece.endsBlock && i == piece.lines - 1;
        const bool broken = lineEnd > 0 && lineEnd <= text.size() && text.at(lineEnd - 1) == QChar::LineSeparator;
        if (!last && !broken)
            piece.wrapped = true;
        piece.ideal = std::max(piece.ideal, line.naturalTextWidth());
    }
    m_top += piece.height;
    if (piece.endsBlock) {
        m_block = m_block.next();
        m_start = 0;
    } else {
        m_start += piece.length;
    }
    m_pieces.push_back(std::move(piece));
    // Kept while it may be drawn next; let go once kLiveLayouts others were used since.
    keepLive(int(m_pieces.size()) - 1);
    return laid;
}

int PiecedTextLayout::pieceAt(qreal y) const
{
    auto it = std::partition_point(m_pieces.begin(), m_pieces.end(), [y](const Piece &p) { return p.top + p.height <= y; });
    return it == m_pieces.end() ? -1 : int(it - m_pieces.begin());
}

QSizeF PiecedTextLayout::documentSize() const
{
    ensureTurn();
    const qreal width = document()->textWidth() >= 0 ? document()->textWidth() : idealWidth();
    return {width, m_pieces.empty() ? 0 : m_top};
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
    const qreal width = document()->textWidth() >= 0 ? document()->textWidth() : kUnboundedWidth;
    return QRectF(0, top, width, bottom - top);
}

void PiecedTextLayout::draw(QPainter *painter, const PaintContext &context)
{
    QList<Highlight> highlights;
    for (const Selection &s : context.selections)
        highlights.append({s.cursor.selectionStart(), s.cursor.selectionEnd(), s.format});
    draw(painter, context, highlights);
}

void PiecedTextLayout::draw(QPainter *painter, const PaintContext &context, const QList<Highlight> &highlights)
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
        for (const Highlight &h : highlights) {
            const int start = h.start - from;
            const int end = h.end - from;
            if (end <= 0 || start >= p.length + (p.endsBlock ? 1 : 0) || end <= start)
                continue;
            // Begun before the piece, the selection begins before its first line, as in the whole
            // paragraph: Qt fills a line the selection runs through from edge to edge, and only
            // the selected characters of a line it begins or ends in.
            QTextLayout::FormatRange r;
            r.start = start + int(p.context.size());
            r.length = end - start;
            r.format = h.format;
            selections.append(r);
        }
        // The cut line past the kept ones is the next piece's first: never drawn from here.
        QRectF lines(-kUnboundedWidth, p.top, 2 * kUnboundedWidth, p.height - 0.5);
        if (clip.isValid())
            lines = lines.intersected(clip);
        layoutOf(std::size_t(it - m_pieces.begin()))->draw(painter, QPointF(0, p.top), selections, lines);
    }
}

int PiecedTextLayout::hitTest(const QPointF &point, Qt::HitTestAccuracy accuracy) const
{
    ensureTurn();
    const bool exact = accuracy == Qt::ExactHit;
    const int lastPosition = std::max(0, document()->characterCount() - 1);
    if (m_pieces.empty() || point.y() < 0)
        return exact ? -1 : 0;
    const int index = pieceAt(point.y());
    const Piece *p = index < 0 ? nullptr : &m_pieces[std::size_t(index)];
    if (!p) {
        if (exact)
            return -1;
        const Piece &last = m_pieces.back();
        return std::min(lastPosition, last.blockPosition + last.start + last.length);
    }
    // As Qt's document layout finds the place in a paragraph's lines.
    const QPointF pos = point - QPointF(0, p->top);
    bool onText = false;
    const int skip = int(p->context.size());
    int off = skip;
    const QTextLayout *layout = layoutOf(std::size_t(index));
    for (int i = 0; i < p->lines; ++i) {
        const QTextLine line = layout->lineAt(p->firstLine() + i);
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
    return std::clamp(p->blockPosition + p->start + std::clamp(off - skip, 0, p->length), 0, lastPosition);
}

#include "moc_pieced_text_layout.cpp"
