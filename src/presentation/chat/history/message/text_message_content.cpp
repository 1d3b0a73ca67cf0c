/*
 * Shows a message's text with links and mentions, and lets the reader select and copy it.
 * setMessage finds or builds a Laid, which holds the text, its runs and a document, in a cache
 * shared by all instances; the document's layout then pulls the runs in turns, so a long text can
 * be shown before all of it is laid out. A selection is a pair of positions in the full document
 * text, not a cursor, and painting, hit testing and copying work from them. After a mouse or key
 * release the selected text is mirrored into a store by client id.
 */
#include "presentation/chat/history/message/text_message_content.h"

#include "presentation/chat/history/message/pieced_text_layout.h"
#include "ui/theme.h"

#include <QAbstractTextDocumentLayout>
#include <QClipboard>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleHints>
#include <QStyleOption>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>

#include <climits>
#include <cmath>

#include <algorithm>

namespace {
// As QTextDocument::toPlainText gives the text.
QString asPlainText(QString text)
{
    // One character is replaced by one, so the length and the positions stay the same.
    for (QChar &c : text) {
        if (c == QChar::ParagraphSeparator || c == QChar::LineSeparator)
            c = QLatin1Char('\n');
        else if (c == QChar::Nbsp)
            c = QLatin1Char(' ');
    }
    return text;
}
} // namespace

SelectionStore &TextMessageContent::store()
{
    static SelectionStore s;
    return s;
}

TextMessageContent::Laid::~Laid() = default;

const std::vector<TextMessageContent::Run> &TextMessageContent::Laid::allRuns()
{
    // Runs the builder to its end. The layout's feed reads the same vector, so runs built here are
    // not built again.
    while (builder.more(runs, INT_MAX)) {
    }
    return runs;
}

TextMessageContent::TextMessageContent(const im::Message &message, bool own, bool linksAllowed, Reader reader, QWidget *parent)
    : QWidget(parent), m_own(own)
{
    setFont(theme::font(kFontSize));
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Makes parent layouts ask heightForWidth instead of relying on the size hint's height.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, theme::argb(own ? kOwnText : kOtherText));
    pal.setColor(QPalette::Text, theme::argb(own ? kOwnText : kOtherText));
    pal.setColor(QPalette::Highlight, theme::argb(own ? kOwnSelection : kOtherSelection));
    pal.setColor(QPalette::HighlightedText, theme::argb(own ? kOwnText : kOtherText));
    setPalette(pal);
    // A link that isOpenableLink turns down is dropped without a sign to the reader.
    connect(this, &TextMessageContent::linkActivated, this, [](const QString &url) {
        if (isOpenableLink(url))
            QDesktopServices::openUrl(QUrl(url));
    });
    setMessage(message, linksAllowed, reader);
}

TextMessageContent::~TextMessageContent() = default;

// Entries are shared pointers: a widget showing a text that is evicted keeps it through m_laid.
QHash<QString, std::shared_ptr<TextMessageContent::Laid>> &TextMessageContent::laidTexts()
{
    static QHash<QString, std::shared_ptr<Laid>> cache;
    return cache;
}

// The cache's ids in the order they were added, oldest in front. It must change along with the
// cache, since eviction finds its candidates here.
std::deque<QString> &TextMessageContent::laidOrder()
{
    static std::deque<QString> order;
    return order;
}

void TextMessageContent::dropLaidTexts()
{
    laidTexts().clear();
    laidOrder().clear();
}

// Switches the widget to a message, or refreshes the one it shows. Everything the runs depend on
// is compared with the cached entry; one difference, such as a new reader nickname, builds a new
// entry.
void TextMessageContent::setMessage(const im::Message &message, bool linksAllowed, const Reader &reader)
{
    // Taken before m_clientId is overwritten on the next line.
    const bool sameMessage = m_laid && m_clientId == message.messageClientId;
    m_clientId = message.messageClientId;
    const QString text = displayText(message);
    // When message.text is empty, the shown text comes from elsewhere and gets neither links nor
    // mentions.
    const bool links = linksAllowed && !message.text.isEmpty();
    const auto fits = [&](const Laid &l) {
        return l.text == text && l.serverExtension == message.serverExtension && l.links == links && l.own == m_own &&
               l.readerAccid == reader.accid && l.readerNickname == reader.nickname;
    };
    auto &cache = laidTexts();
    // A message without a client id is not cached, so each call for it builds its text again.
    std::shared_ptr<Laid> laid = m_clientId.isEmpty() ? nullptr : cache.value(m_clientId);
    if (!laid || !fits(*laid)) {
        const auto positions = message.text.isEmpty() ? std::vector<MentionPosition>{}
                                                      : parseMentions(text, message.serverExtension, reader);
        laid = std::make_shared<Laid>();
        laid->text = text;
        laid->serverExtension = message.serverExtension;
        laid->readerAccid = reader.accid;
        laid->readerNickname = reader.nickname;
        laid->links = links;
        laid->own = m_own;
        laid->builder = RunBuilder(text, positions, links, m_own, reader);
        laid->hasLinks = laid->builder.hasLinks();
        // Decides whether fitTo may lay out the whole text to find its natural width; a longer one
        // just takes the width it is given.
        laid->measured = PiecedTextLayout::costOf(text) <= kMeasuredLength;
        laid->doc = std::make_unique<QTextDocument>();
        QTextDocument *doc = laid->doc.get();
        doc->setUndoRedoEnabled(false);
        doc->setDefaultFont(font());
        QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
        // A run without break points (digits, a URL, code) still wraps where it is cut.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc->setDefaultTextOption(option);
        doc->setDocumentMargin(0);
        auto *pieced = new PiecedTextLayout(doc);
        doc->setDocumentLayout(pieced);
        // Captures a plain pointer: the Laid owns the document and the document its layout, so a
        // shared pointer here would form a cycle and never be freed.
        pieced->setFeed([l = laid.get(), doc, own = m_own] {
            // The runs are built as the document takes them, a turn's worth at a time.
            constexpr int most = PiecedTextLayout::kTurnLength;
            // New runs are built when the feed stands at the last one or past it. Of 3 runs,
            // position 1 still has one ahead, while position 2 asks for more. Adding 1 on the left
            // avoids subtracting from the size of an empty vector.
            if (l->fed.run + 1 >= l->runs.size())
                l->builder.more(l->runs, most);
            // True as long as built runs wait to be put in or the builder has more to give.
            return appendRuns(doc, l->runs, own, l->fed, most) || !l->builder.done();
        });
        if (!m_clientId.isEmpty()) {
            // The oldest goes first, one at a time: dropping many documents at once stalls a frame.
            auto &order = laidOrder();
            while (cache.size() >= kLaidLimit && !order.empty()) {
                cache.remove(order.front());
                order.pop_front();
            }
            // Checked after the eviction, which may have removed this very id. An id that is still
            // listed must not be added twice.
            if (!cache.contains(m_clientId))
                order.push_back(m_clientId);
            cache.insert(m_clientId, laid);
        }
    }
    if (laid == m_laid && sameMessage)
        return;
    // The same text of the same message keeps what the reader selected in it.
    const bool keepSelection = sameMessage && m_laid->text == laid->text && m_laid->links == laid->links &&
                               m_laid->own == laid->own && m_laid->serverExtension == laid->serverExtension &&
                               (m_laid->readerNickname == laid->readerNickname ||
                                htmlOf(m_laid->allRuns(), m_own) == htmlOf(laid->allRuns(), m_own));
    m_laid = std::move(laid);
    // The old layout can live on in the cache or in another widget and go on reporting sizes, so
    // this widget stops listening to it. layout() already returns the new one, as m_laid was
    // replaced above.
    disconnect(m_laidFurther);
    m_laidFurther = connect(layout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
                            &TextMessageContent::onLaidFurther);
    // Screen readers read the message as it was written, as they did from the label.
    setAccessibleName(m_laid->text);
    if (!keepSelection) {
        m_anchor = m_position = 0;
        m_wordStart = m_wordEnd = -1;
        m_selecting = false;
        linkHovered(QString());
        updateGeometry();
        update();
    }
}

QString TextMessageContent::text() const
{
    return m_laid ? htmlOf(m_laid->allRuns(), m_own) : QString();
}

QString TextMessageContent::plainText() const
{
    return asPlainText(documentText());
}

// The complete text that m_anchor and m_position index, made once per Laid. Calling it builds all
// runs, though the document may still hold just a part of them.
const QString &TextMessageContent::documentText() const
{
    Laid &l = *m_laid;
    if (!l.hasDocumentText) {
        l.documentText = documentTextOf(l.allRuns());
        l.hasDocumentText = true;
    }
    return l.documentText;
}

std::pair<int, int> TextMessageContent::wordAt(int position) const
{
    // Found in a window of the paragraph, wider while the word reaches the window's edge: a
    // cursor in the document reads the whole paragraph, which may be the whole long text.
    const QString &text = documentText();
    position = std::clamp<int>(position, 0, int(text.size()));
    // Position 0 is handled apart because lastIndexOf takes -1 as the last character. With no
    // separator before the position, -1 + 1 gives the text's start.
    const int start = position > 0 ? int(text.lastIndexOf(QChar::ParagraphSeparator, position - 1) + 1) : 0;
    const int separator = int(text.indexOf(QChar::ParagraphSeparator, position));
    const int paragraphEnd = separator < 0 ? int(text.size()) : separator;
    // For position 1000 in a paragraph from 0 to 5000 the first window is 744 to 1256, the next 0
    // to 2024. The loop ends at the latest when the window covers the paragraph.
    for (int reach = 256;; reach *= 4) {
        int from = std::max(start, position - reach);
        int to = std::min(paragraphEnd, position + reach);
        // Moves an edge that would split a surrogate pair outwards, so the window holds whole
        // characters.
        if (from > start && text.at(from).isLowSurrogate())
            --from;
        if (to < paragraphEnd && text.at(to - 1).isHighSurrogate())
            ++to;
        QTextDocument window;
        window.setDocumentLayout(new PiecedTextLayout(&window));
        QTextCursor c(&window);
        c.insertText(text.mid(from, to - from));
        c.setPosition(position - from);
        c.select(QTextCursor::WordUnderCursor);
        const int wordStart = from + c.selectionStart(), wordEnd = from + c.selectionEnd();
        // A word touching an edge that is not the paragraph's own may go on outside the window.
        const bool cut = (wordStart == from && from > start) || (wordEnd == to && to < paragraphEnd);
        if (!cut || (from == start && to == paragraphEnd))
            return {wordStart, wordEnd};
    }
}

// Changes the document's width although it is const, and the document may be shared with other
// widgets, so callers go through here each time instead of relying on an earlier width. A width of
// -1 means no wrapping.
QTextDocument *TextMessageContent::documentAt(int width) const
{
    Laid &l = *m_laid;
    // At least as wide as the text's widest line, the unwrapped layout is the one at that
    // width: a text that fits is laid out once.
    const bool unwrappedFits = l.doc->textWidth() < 0 && l.idealWidth >= 0 && width >= l.idealWidth;
    // With an ideal width of 180, an unwrapped document is left alone at 182 and wrapped at 150.
    if (l.doc->textWidth() != width && !unwrappedFits)
        l.doc->setTextWidth(width);
    return l.doc.get();
}

PiecedTextLayout *TextMessageContent::layout() const
{
    // The cast holds because setMessage gives each document a PiecedTextLayout.
    return static_cast<PiecedTextLayout *>(m_laid->doc->documentLayout());
}

QTextDocument *TextMessageContent::document() const
{
    return documentAt(std::max(1, width()));
}

void TextMessageContent::fitTo(int maxWidth)
{
    Laid &l = *m_laid;
    // Measured once per Laid, with -1 standing for not yet. The layout has to be finished first,
    // or a wider line further down would be missed.
    if (l.idealWidth < 0 && l.measured) {
        documentAt(-1);
        layout()->layoutAll();
        l.idealWidth = int(std::ceil(layout()->idealWidth()));
    }
    const int most = std::max(1, maxWidth);
    // An ideal width of 180 gives 182, or 150 if that is the most allowed. A text that was not
    // measured takes all of maxWidth.
    const int w = l.idealWidth >= 0 ? std::clamp(l.idealWidth + 2, 1, most) : most;
    if (w != width() || minimumWidth() != w || maximumWidth() != w)
        setFixedWidth(w);
}

int TextMessageContent::heightForWidth(int w) const
{
    Laid &l = *m_laid;
    // The answers are kept in the Laid, so a new widget for the same text finds them too.
    for (const auto &[width, height] : l.heights)
        if (width == w)
            return height;
    // A long text is laid out at its fixed width only: laying it out at another width to
    // answer a question would start its layout again from the top.
    const bool measured = l.measured;
    const int h = int(std::ceil(documentAt(measured ? std::max(0, w) : std::max(1, width()))->size().height()));
    // The height still grows while the layout is unfinished, so it is returned but not kept.
    if (!layout()->isComplete())
        return h;
    if (l.heights.size() >= kHeightsPerText)
        l.heights.erase(l.heights.begin());
    l.heights.emplace_back(w, h);
    return h;
}

bool TextMessageContent::isLaidOut() const
{
    return layout()->isComplete();
}

int TextMessageContent::longestLaidTurn() const
{
    return layout()->longestTurn();
}

void TextMessageContent::onLaidFurther()
{
    // The size changed as more text was laid out, so the parent layout has to ask for the height
    // again.
    updateGeometry();
    update();
}

QSize TextMessageContent::sizeHint() const
{
    return {width(), heightForWidth(width())};
}

QSize TextMessageContent::minimumSizeHint() const
{
    return sizeHint();
}

qreal TextMessageContent::documentTop() const
{
    // As a label centres its text: whole pixels, never above the top.
    return std::floor(std::max<qreal>(0, (height() - document()->size().height()) / 2));
}

void TextMessageContent::paintEvent(QPaintEvent *e)
{
    QTextDocument *doc = document();
    QPainter p(this);
    const qreal top = documentTop();
    p.translate(0, top);
    QAbstractTextDocumentLayout::PaintContext ctx;
    ctx.palette = palette();
    ctx.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
    // The exposed area is given in widget coordinates; the layout expects the document's.
    ctx.clip = QRectF(e->rect()).translated(0, -top);
    // The selection goes to the layout as positions: a cursor set to them would read the whole
    // paragraph.
    QList<PiecedTextLayout::Highlight> highlights;
    if (hasSelectedText()) {
        // Without focus the selection is still drawn, in the palette's inactive colours.
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        PiecedTextLayout::Highlight selection;
        // A selection dragged backwards has its position before its anchor, so the two are put in
        // order here.
        selection.start = std::min(m_anchor, m_position);
        selection.end = std::max(m_anchor, m_position);
        selection.format.setBackground(palette().brush(group, QPalette::Highlight));
        selection.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        QStyleOption option;
        option.initFrom(this);
        if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this))
            selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        highlights.append(selection);
    }
    p.setClipRect(QRectF(rect()).translated(0, -top), Qt::IntersectClip);
    static_cast<PiecedTextLayout *>(doc->documentLayout())->draw(&p, ctx, highlights);
}

int TextMessageContent::hitTest(QPoint pos, bool exact) const
{
    QTextDocument *doc = document();
    // An exact hit gives -1 off the text, a fuzzy one the nearest position. Callers treat a
    // negative result as no hit.
    return doc->documentLayout()->hitTest(QPointF(pos) - QPointF(0, documentTop()), exact ? Qt::ExactHit : Qt::FuzzyHit);
}

QString TextMessageContent::linkAt(QPoint pos) const
{
    // Asked at every move of the pointer: a text without links has nothing to find.
    if (!m_laid->hasLinks)
        return {};
    QTextDocument *doc = document();
    return doc->documentLayout()->anchorAt(QPointF(pos) - QPointF(0, documentTop()));
}

QString TextMessageContent::selectedText() const
{
    if (!hasSelectedText())
        return {};
    // As a cursor over the document selects it, also past what a long text has put in yet.
    const int from = std::min(m_anchor, m_position);
    return documentText().mid(from, std::max(m_anchor, m_position) - from);
}

void TextMessageContent::setSelectionRange(int anchor, int position)
{
    if (anchor == m_anchor && position == m_position)
        return;
    const bool had = hasSelectedText();
    m_anchor = anchor;
    m_position = position;
    // A bare position is not drawn, so going from 5, 5 to 9, 9 needs no repaint.
    if (had || hasSelectedText())
        update();
}

void TextMessageContent::extendSelection(int pos)
{
    if (pos < 0)
        return;
    // -1 marks an ordinary drag that goes by characters; a double click sets the word and with it
    // the other mode.
    if (m_wordStart < 0) {
        setSelectionRange(m_anchor, pos);
        return;
    }
    // From a double-clicked word, whole words on the side the pointer went.
    const auto [wordStart, wordEnd] = wordAt(pos);
    // In "hello brave world" with "brave" (6 to 11) double-clicked, a pointer at 2 gives anchor 11
    // and position 0, and one at 14 gives anchor 6 and position 17. The anchor changes sides so
    // that the first word stays selected.
    if (pos < m_wordStart)
        setSelectionRange(m_wordEnd, std::min(wordStart, pos));
    else
        setSelectionRange(m_wordStart, std::max({wordEnd, pos, m_wordEnd}));
}

void TextMessageContent::linkHovered(const QString &href)
{
    const bool on = !href.isEmpty();
    if (on == m_onLink)
        return;
    m_onLink = on;
    setCursor(on ? Qt::PointingHandCursor : Qt::IBeamCursor);
}

void TextMessageContent::mousePressEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    m_linkOnPress = linkAt(pos);
    // A third click is a press soon after a double click and close to it. The timer is invalidated
    // right after this test, so a fourth press counts as a single one.
    const bool tripleClick = m_sinceDoubleClick.isValid() &&
                             m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                             (pos - m_doubleClickPoint).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
    m_sinceDoubleClick.invalidate();
    if (tripleClick) {
        // The paragraph and its end, as a cursor moves to the next one.
        const QString &text = documentText();
        const int at = std::clamp<int>(m_position, 0, int(text.size()));
        const int start = at > 0 ? int(text.lastIndexOf(QChar::ParagraphSeparator, at - 1) + 1) : 0;
        const int separator = int(text.indexOf(QChar::ParagraphSeparator, at));
        m_wordStart = m_wordEnd = -1;
        m_linkOnPress.clear();
        // In "ab", separator, "cd", a triple click on "ab" selects 0 to 3 with the separator; on
        // "cd" it selects 3 to 5, where the text ends.
        setSelectionRange(start, separator < 0 ? int(text.size()) : separator + 1);
    } else {
        const int at = hitTest(pos, false);
        if (at < 0) {
            e->ignore();
            return;
        }
        m_wordStart = m_wordEnd = -1;
        // With Shift the old anchor stays and the selection stretches to the press.
        if (e->modifiers() == Qt::ShiftModifier)
            setSelectionRange(m_anchor, at);
        else
            setSelectionRange(at, at);
    }
    m_selecting = true;
    // Taken after the press has set its selection. A plain press collapses it, so this can be true
    // only after a Shift press or a triple click.
    m_hadSelectionOnPress = hasSelectedText();
    e->accept();
}

void TextMessageContent::mouseMoveEvent(QMouseEvent *e)
{
    const QPoint pos = e->position().toPoint();
    linkHovered(linkAt(pos));
    if (m_selecting && (e->buttons() & Qt::LeftButton))
        extendSelection(hitTest(pos, false));
    e->accept();
}

void TextMessageContent::mouseReleaseEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    if (m_selecting) {
        m_selecting = false;
        // Goes to the selection clipboard, where the platform has one; the ordinary clipboard is
        // left alone.
        copySelection(true);
    }
    // Emptied on the way out, so the link cannot carry over to a later click.
    const QString pressed = std::exchange(m_linkOnPress, QString());
    const QPoint pos = e->position().toPoint();
    const QString link = linkAt(pos);
    // A click on a link opens it; a drag that selected text does not.
    if (!link.isEmpty() && (!hasSelectedText() || (link == pressed && m_hadSelectionOnPress))) {
        const int at = hitTest(pos, true);
        if (at >= 0) {
            // Following a link also collapses the selection.
            setSelectionRange(at, at);
            emit linkActivated(pressed);
        }
    }
    e->accept();
}

void TextMessageContent::mouseDoubleClickEvent(QMouseEvent *e)
{
    if (e->button() != Qt::LeftButton) {
        e->ignore();
        return;
    }
    const QPoint pos = e->position().toPoint();
    const int at = hitTest(pos, false);
    if (at < 0) {
        e->ignore();
        return;
    }
    // Setting the word switches extendSelection to whole words for the drag that may follow.
    std::tie(m_wordStart, m_wordEnd) = wordAt(at);
    setSelectionRange(m_wordStart, m_wordEnd);
    m_selecting = true;
    // With the link forgotten, the release that ends the double click does not open it while a
    // word is selected.
    m_linkOnPress.clear();
    m_sinceDoubleClick.start();
    m_doubleClickPoint = pos;
    e->accept();
}

void TextMessageContent::keyPressEvent(QKeyEvent *e)
{
    if (e == QKeySequence::Copy) {
        copySelection(false);
        e->accept();
        return;
    }
    if (e == QKeySequence::SelectAll) {
        // All of it, also what a long text has not yet put in.
        m_wordStart = m_wordEnd = -1;
        setSelectionRange(0, int(documentText().size()));
        copySelection(true);
        e->accept();
        return;
    }
    // Other keys are left to the parent widget.
    e->ignore();
}

void TextMessageContent::copySelection(bool toSelectionClipboard) const
{
    // Both early returns come before the QMimeData is made, since setMimeData is what takes
    // ownership of it.
    if (!hasSelectedText())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (toSelectionClipboard && !clipboard->supportsSelection())
        return;
    // From the text and its runs, not the document: a long text's document holds only what is
    // laid out, and a fragment of a document of many paragraphs took seconds.
    auto *mime = new QMimeData;
    mime->setText(asPlainText(selectedText()));
    mime->setHtml(htmlOf(runsBetween(m_laid->allRuns(), std::min(m_anchor, m_position), std::max(m_anchor, m_position)), m_own));
    clipboard->setMimeData(mime, toSelectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
}

void TextMessageContent::focusOutEvent(QFocusEvent *e)
{
    // Only the stored copy is dropped. The positions stay, so the selection remains visible.
    QWidget::focusOutEvent(e);
    if (!m_clientId.isEmpty())
        store().clear(m_clientId);
}

void TextMessageContent::trackSelection()
{
    if (m_clientId.isEmpty())
        return;
    if (hasSelectedText())
        store().set(m_clientId, selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    else
        store().clear(m_clientId);
}

bool TextMessageContent::event(QEvent *e)
{
    // Accepting the override makes Qt send the combination here as a key press, instead of
    // triggering a shortcut of the window with the same keys.
    if (e->type() == QEvent::ShortcutOverride) {
        auto *key = static_cast<QKeyEvent *>(e);
        if (key == QKeySequence::Copy || key == QKeySequence::SelectAll) {
            e->accept();
            return true;
        }
    }
    if (e->type() == QEvent::Leave)
        linkHovered(QString());
    const bool r = QWidget::event(e);
    // Runs after QWidget::event, when the handlers have already updated the selection.
    if (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::KeyRelease)
        trackSelection();
    return r;
}

#include "moc_text_message_content.cpp"
