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
#include <QTextDocumentFragment>
#include <QTextOption>
#include <QUrl>

#include <cmath>

#include <algorithm>

SelectionStore &TextMessageContent::store()
{
    static SelectionStore s;
    return s;
}

TextMessageContent::Laid::~Laid() = default;

TextMessageContent::TextMessageContent(const im::Message &message, bool own, bool linksAllowed, Reader reader, QWidget *parent)
    : QWidget(parent), m_own(own)
{
    setFont(theme::font(kFontSize));
    setFocusPolicy(Qt::ClickFocus);
    setContextMenuPolicy(Qt::NoContextMenu);
    setMouseTracking(true);
    setCursor(Qt::IBeamCursor);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, theme::argb(own ? kOwnText : kOtherText));
    pal.setColor(QPalette::Text, theme::argb(own ? kOwnText : kOtherText));
    pal.setColor(QPalette::Highlight, theme::argb(own ? kOwnSelection : kOtherSelection));
    pal.setColor(QPalette::HighlightedText, theme::argb(own ? kOwnText : kOtherText));
    setPalette(pal);
    connect(this, &TextMessageContent::linkActivated, this, [](const QString &url) {
        if (isOpenableLink(url))
            QDesktopServices::openUrl(QUrl(url));
    });
    setMessage(message, linksAllowed, reader);
}

TextMessageContent::~TextMessageContent() = default;

QHash<QString, std::shared_ptr<TextMessageContent::Laid>> &TextMessageContent::laidTexts()
{
    static QHash<QString, std::shared_ptr<Laid>> cache;
    return cache;
}

std::deque<QString> &TextMessageContent::laidOrder()
{
    static std::deque<QString> order;
    return order;
}

void TextMessageContent::setMessage(const im::Message &message, bool linksAllowed, const Reader &reader)
{
    const bool sameMessage = m_laid && m_clientId == message.messageClientId;
    m_clientId = message.messageClientId;
    const QString text = displayText(message);
    const bool links = linksAllowed && !message.text.isEmpty();
    const auto fits = [&](const Laid &l) {
        return l.text == text && l.serverExtension == message.serverExtension && l.links == links && l.own == m_own &&
               l.readerAccid == reader.accid && l.readerNickname == reader.nickname;
    };
    auto &cache = laidTexts();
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
        laid->runs = buildRuns(text, positions, links, m_own, reader);
        laid->hasLinks = std::any_of(laid->runs.begin(), laid->runs.end(),
                                     [](const Run &r) { return r.kind == Run::Kind::link; });
        laid->doc = std::make_unique<QTextDocument>();
        QTextDocument *doc = laid->doc.get();
        doc->setUndoRedoEnabled(false);
        doc->setDefaultFont(font());
        QTextOption option(Qt::AlignLeft | Qt::AlignVCenter);
        // A run without break points (digits, a URL, code) still wraps where it is cut.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        doc->setDefaultTextOption(option);
        doc->setDocumentMargin(0);
        doc->setDocumentLayout(new PiecedTextLayout(doc));
        insertRuns(doc, laid->runs, m_own);
        if (!m_clientId.isEmpty()) {
            // The oldest goes first, one at a time: dropping many documents at once stalls a frame.
            auto &order = laidOrder();
            while (cache.size() >= kLaidLimit && !order.empty()) {
                cache.remove(order.front());
                order.pop_front();
            }
            if (!cache.contains(m_clientId))
                order.push_back(m_clientId);
            cache.insert(m_clientId, laid);
        }
    }
    if (laid == m_laid && sameMessage)
        return;
    // The same text of the same message keeps what the reader selected in it.
    const bool keepSelection = sameMessage && m_laid->runs == laid->runs;
    m_laid = std::move(laid);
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
    return m_laid ? htmlOf(m_laid->runs, m_own) : QString();
}

QString TextMessageContent::plainText() const
{
    return document()->toPlainText();
}

QTextDocument *TextMessageContent::documentAt(int width) const
{
    Laid &l = *m_laid;
    // At least as wide as the text's widest line, the unwrapped layout is the one at that
    // width: a text that fits is laid out once.
    const bool unwrappedFits = l.doc->textWidth() < 0 && l.idealWidth >= 0 && width >= l.idealWidth;
    if (l.doc->textWidth() != width && !unwrappedFits)
        l.doc->setTextWidth(width);
    return l.doc.get();
}

PiecedTextLayout *TextMessageContent::layout() const
{
    return static_cast<PiecedTextLayout *>(m_laid->doc->documentLayout());
}

QTextDocument *TextMessageContent::document() const
{
    return documentAt(std::max(1, width()));
}

void TextMessageContent::fitTo(int maxWidth)
{
    Laid &l = *m_laid;
    if (l.idealWidth < 0 && l.text.size() <= kMeasuredLength) {
        documentAt(-1);
        l.idealWidth = int(std::ceil(layout()->idealWidth()));
    }
    const int most = std::max(1, maxWidth);
    const int w = l.idealWidth >= 0 ? std::clamp(l.idealWidth + 2, 1, most) : most;
    if (w != width() || minimumWidth() != w || maximumWidth() != w)
        setFixedWidth(w);
}

int TextMessageContent::heightForWidth(int w) const
{
    Laid &l = *m_laid;
    for (const auto &[width, height] : l.heights)
        if (width == w)
            return height;
    // A long text is laid out at its fixed width only: laying it out at another width to
    // answer a question would start its layout again from the top.
    const bool measured = l.text.size() <= kMeasuredLength;
    const int h = int(std::ceil(documentAt(measured ? std::max(0, w) : std::max(1, width()))->size().height()));
    if (!layout()->isComplete())
        return h;
    if (l.heights.size() >= kHeightsPerText)
        l.heights.erase(l.heights.begin());
    l.heights.emplace_back(w, h);
    return h;
}

void TextMessageContent::onLaidFurther()
{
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
    ctx.clip = QRectF(e->rect()).translated(0, -top);
    if (hasSelectedText()) {
        const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(doc);
        selection.cursor.setPosition(m_anchor);
        selection.cursor.setPosition(m_position, QTextCursor::KeepAnchor);
        selection.format.setBackground(palette().brush(group, QPalette::Highlight));
        selection.format.setForeground(palette().brush(group, QPalette::HighlightedText));
        QStyleOption option;
        option.initFrom(this);
        if (style()->styleHint(QStyle::SH_RichText_FullWidthSelection, &option, this))
            selection.format.setProperty(QTextFormat::FullWidthSelection, true);
        ctx.selections.append(selection);
    }
    p.setClipRect(QRectF(rect()).translated(0, -top), Qt::IntersectClip);
    doc->documentLayout()->draw(&p, ctx);
}

int TextMessageContent::hitTest(QPoint pos, bool exact) const
{
    QTextDocument *doc = document();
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
    QTextCursor c(document());
    c.setPosition(m_anchor);
    c.setPosition(m_position, QTextCursor::KeepAnchor);
    return c.selectedText();
}

void TextMessageContent::setSelectionRange(int anchor, int position)
{
    if (anchor == m_anchor && position == m_position)
        return;
    const bool had = hasSelectedText();
    m_anchor = anchor;
    m_position = position;
    if (had || hasSelectedText())
        update();
}

void TextMessageContent::extendSelection(int pos)
{
    if (pos < 0)
        return;
    if (m_wordStart < 0) {
        setSelectionRange(m_anchor, pos);
        return;
    }
    // From a double-clicked word, whole words on the side the pointer went.
    QTextCursor c(document());
    c.setPosition(pos);
    c.select(QTextCursor::WordUnderCursor);
    if (pos < m_wordStart)
        setSelectionRange(m_wordEnd, std::min(c.selectionStart(), pos));
    else
        setSelectionRange(m_wordStart, std::max({c.selectionEnd(), pos, m_wordEnd}));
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
    const bool tripleClick = m_sinceDoubleClick.isValid() &&
                             m_sinceDoubleClick.elapsed() < QGuiApplication::styleHints()->mouseDoubleClickInterval() &&
                             (pos - m_doubleClickPoint).manhattanLength() < QGuiApplication::styleHints()->startDragDistance();
    m_sinceDoubleClick.invalidate();
    if (tripleClick) {
        QTextCursor c(document());
        c.setPosition(m_position);
        c.movePosition(QTextCursor::StartOfBlock);
        c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        m_wordStart = m_wordEnd = -1;
        m_linkOnPress.clear();
        setSelectionRange(c.anchor(), c.position());
    } else {
        const int at = hitTest(pos, false);
        if (at < 0) {
            e->ignore();
            return;
        }
        m_wordStart = m_wordEnd = -1;
        if (e->modifiers() == Qt::ShiftModifier)
            setSelectionRange(m_anchor, at);
        else
            setSelectionRange(at, at);
    }
    m_selecting = true;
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
        copySelection(true);
    }
    const QString pressed = std::exchange(m_linkOnPress, QString());
    const QPoint pos = e->position().toPoint();
    const QString link = linkAt(pos);
    // A click on a link opens it; a drag that selected text does not.
    if (!link.isEmpty() && (!hasSelectedText() || (link == pressed && m_hadSelectionOnPress))) {
        const int at = hitTest(pos, true);
        if (at >= 0) {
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
    QTextCursor c(document());
    c.setPosition(at);
    c.select(QTextCursor::WordUnderCursor);
    m_wordStart = c.selectionStart();
    m_wordEnd = c.selectionEnd();
    setSelectionRange(m_wordStart, m_wordEnd);
    m_selecting = true;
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
        QTextCursor c(document());
        c.movePosition(QTextCursor::End);
        m_wordStart = m_wordEnd = -1;
        setSelectionRange(0, c.position());
        copySelection(true);
        e->accept();
        return;
    }
    e->ignore();
}

void TextMessageContent::copySelection(bool toSelectionClipboard) const
{
    if (!hasSelectedText())
        return;
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (toSelectionClipboard && !clipboard->supportsSelection())
        return;
    QTextCursor c(document());
    c.setPosition(m_anchor);
    c.setPosition(m_position, QTextCursor::KeepAnchor);
    const QTextDocumentFragment fragment(c);
    auto *mime = new QMimeData;
    mime->setText(fragment.toPlainText());
    mime->setHtml(fragment.toHtml());
    clipboard->setMimeData(mime, toSelectionClipboard ? QClipboard::Selection : QClipboard::Clipboard);
}

void TextMessageContent::focusOutEvent(QFocusEvent *e)
{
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
    if (e->type() == QEvent::MouseButtonRelease || e->type() == QEvent::KeyRelease)
        trackSelection();
    return r;
}

#include "moc_text_message_content.cpp"
