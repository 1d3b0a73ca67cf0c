/*
 * Shows a card's text with clickable bracketed parts, opens a details block below it, and records
 * which text the user has selected. The constructor splits the text into plain and link runs;
 * clicking a link reaches toggleDetails through anchorClicked. Selection changes in the view are
 * written to a static map keyed by message client id, which other code can read without knowing
 * the widget. The event filter removes entries on focus loss and on a plain click. The view has no
 * scroll bars, so its height must be refitted by fitHeight whenever its width changes.
 */
#include "presentation/chat/history/message/intent_message_content.h"

#include "presentation/chat/history/history_style.h"
#include "ui/theme.h"

#include <cmath>
#include <algorithm>

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QRegularExpression>
#include <QApplication>
#include <QMouseEvent>
#include <QTextBrowser>
#include <QTextCursor>
#include <QVBoxLayout>

namespace {

constexpr int kTextSize = 14;
constexpr quint32 kOwnText = history_style::kOwnText;
constexpr quint32 kOtherText = history_style::kOtherText;
constexpr qreal kDimOpacity = 0.7;
constexpr int kDetailsGap = 6;
constexpr int kDetailsSize = 12;
constexpr quint32 kDetailsText = history_style::kMeta;
constexpr quint32 kOtherBar = history_style::kIntentBar;
constexpr quint32 kOwnBar = history_style::kOwnBar;
constexpr quint32 kOtherTint = history_style::kIntentTint;
constexpr quint32 kOwnTint = history_style::kOwnTint;
constexpr int kBarWidth = 3;

// Written into the link format as href and compared again in the anchorClicked handler, so both
// sides must use this one constant.
const QString kToggle = QStringLiteral("intent:toggle");

} // namespace

// Shared by all instances. An id without an entry means that no selection is recorded for that
// message.
QHash<QString, QString> IntentMessageContent::s_selections;

// Brackets are dropped from the output: "hi [a] b" gives "hi " plain, "a" bracketed and " b"
// plain. An empty pair "[]" does not match and stays in the plain text. Empty input gives an empty
// list.
QList<IntentMessageContent::Part> IntentMessageContent::split(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("\\[([^\\]]+)\\]"));
    QList<Part> out;
    qsizetype at = 0;
    auto it = re.globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > at)
            out.append({text.mid(at, m.capturedStart() - at), false});
        out.append({m.captured(1), true});
        at = m.capturedEnd();
    }
    if (at < text.size())
        out.append({text.mid(at), false});
    return out;
}

IntentMessageContent::IntentMessageContent(bool isOwn, QString messageClientId, QString text, QString content,
                                           QWidget *parent)
    : QWidget(parent), m_own(isOwn), m_clientId(std::move(messageClientId)), m_content(std::move(content))
{
    setObjectName("intentMessageContent");
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kDetailsGap);

    m_view = new QTextBrowser(this);
    m_view->setObjectName("intentText");
    m_view->setFrameShape(QFrame::NoFrame);
    // With link opening left on, the browser would try to load the toggle href as a document and
    // replace the text shown.
    m_view->setOpenLinks(false);
    m_view->setOpenExternalLinks(false);
    m_view->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_view->setContextMenuPolicy(Qt::NoContextMenu);
    m_view->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    m_view->viewport()->setAutoFillBackground(false);
    m_view->setStyleSheet(QStringLiteral("QTextBrowser { background: transparent; }"));
    // Without a margin the document's size is that of the text itself, which fitTo and fitHeight
    // rely on.
    m_view->document()->setDocumentMargin(0);

    // Built through the cursor, never as markup: the text is the backend's.
    const QColor base = theme::argb(m_own ? kOwnText : kOtherText);
    QColor dim = base;
    dim.setAlphaF(kDimOpacity);
    QTextCharFormat plain;
    plain.setFont(theme::font(kTextSize));
    plain.setForeground(base);
    QTextCharFormat link = plain;
    link.setForeground(dim);
    link.setFontUnderline(true);
    link.setAnchor(true);
    link.setAnchorHref(kToggle);
    QTextCursor cursor(m_view->document());
    for (const Part &p : split(text))
        cursor.insertText(p.text, p.bracketed ? link : plain);
    // Both objects are watched because mouse events arrive at the viewport while focus events
    // arrive at the view.
    m_view->viewport()->installEventFilter(this);
    m_view->installEventFilter(this);
    connect(m_view, &QTextBrowser::anchorClicked, this, [this](const QUrl &url) {
        if (url.toString() == kToggle)
            toggleDetails();
    });
    connect(m_view, &QTextBrowser::selectionChanged, this, [this] {
        const QString selected = m_view->textCursor().selectedText();
        // An emptied selection removes the entry instead of storing an empty string, so
        // getSelection then returns none.
        if (selected.isEmpty())
            clearSelection(m_clientId);
        else
            setSelection(m_clientId, selected);
    });
    col->addWidget(m_view);

    m_details = new QFrame(this);
    m_details->setObjectName("intentDetails");
    m_details->setStyleSheet(QStringLiteral("#intentDetails { background: %1; border-left: %2px solid %3; }")
                                 .arg(theme::cssColor(m_own ? kOwnTint : kOtherTint))
                                 .arg(kBarWidth)
                                 .arg(theme::cssColor(m_own ? kOwnBar : kOtherBar)));
    auto *dl = new QHBoxLayout(m_details);
    dl->setContentsMargins(8, 6, 8, 6);
    m_detailsLabel = new QLabel(m_details);
    // Forces literal display; the label's automatic format detection could otherwise render the
    // content as markup.
    m_detailsLabel->setTextFormat(Qt::PlainText);
    m_detailsLabel->setWordWrap(true);
    m_detailsLabel->setText(m_content);
    m_detailsLabel->setFont(theme::font(kDetailsSize));
    m_detailsLabel->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::cssColor(kDetailsText)));
    dl->addWidget(m_detailsLabel);
    col->addWidget(m_details);
    m_details->hide();
    fitHeight();
}

IntentMessageContent::~IntentMessageContent() = default;

void IntentMessageContent::toggleDetails()
{
    // The flag flips even when there is no content, so isDetailsOpen can be true while the frame
    // stays hidden.
    m_open = !m_open;
    m_details->setVisible(m_open && !m_content.isEmpty());
    fitHeight();
}

QString IntentMessageContent::detailsText() const
{
    // isHidden reports the explicit hide or show state, so this also works before the parent
    // window is on screen; isVisible would be false there.
    return m_details->isHidden() ? QString() : m_detailsLabel->text();
}

bool IntentMessageContent::eventFilter(QObject *watched, QEvent *event)
{
    // Drops the stored entry; the range highlighted in the view is not touched here.
    if (watched == m_view && event->type() == QEvent::FocusOut)
        clearSelection(m_clientId);
    if (watched == m_view->viewport()) {
        switch (event->type()) {
        case QEvent::MouseButtonDblClick:
            m_lastDoubleClickMs = static_cast<QMouseEvent *>(event)->timestamp();
            // The release that ends a double click must not count as a click, or it would remove
            // the word just selected.
            m_pressIsSingle = false;
            break;
        case QEvent::MouseButtonPress: {
            const auto *e = static_cast<QMouseEvent *>(event);
            // Tells the third press of a triple click from a new click. With a double click at
            // 1000 ms and an interval of 400, a press at 1200 is 200 ms later and not single, so
            // its selection survives the release. A stored time of 0 means there has been no
            // double click yet.
            const quint64 since = e->timestamp() - m_lastDoubleClickMs;
            m_pressIsSingle = e->button() == Qt::LeftButton &&
                              (m_lastDoubleClickMs == 0 || since > quint64(QApplication::doubleClickInterval()));
            m_pressAt = e->position().toPoint();
            break;
        }
        case QEvent::MouseButtonRelease: {
            const auto *e = static_cast<QMouseEvent *>(event);
            // A drag that selects text moves at least the drag distance, so it is not taken for a
            // click and keeps its range.
            const bool click = m_pressIsSingle &&
                               (e->position().toPoint() - m_pressAt).manhattanLength() < QApplication::startDragDistance();
            // Used up here, so that a release without a fresh press cannot count as a click.
            m_pressIsSingle = false;
            // A single click that leaves a range selected forgets it and shows none.
            if (click && m_view->textCursor().hasSelection()) {
                QTextCursor c = m_view->textCursor();
                c.clearSelection();
                m_view->setTextCursor(c);
                clearSelection(m_clientId);
            }
            break;
        }
        default:
            break;
        }
    }
    // The filter only observes: the base returns false, so the view still handles the event for
    // selecting text and following links.
    return QWidget::eventFilter(watched, event);
}

void IntentMessageContent::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    fitHeight();
}

void IntentMessageContent::fitTo(int maxWidth)
{
    // Sized before it is laid out: the message list measures the row once it is built, so
    // a height taken from a not yet laid out view would leave the bubble too tall.
    QTextDocument *doc = m_view->document();
    // Turns wrapping off so that idealWidth is the natural width of the text. The document stays
    // unwrapped until fitHeight sets a width again.
    doc->setTextWidth(-1);
    // An ideal width of 120.3 gives 121 + 2 = 123, and one of 500 under a limit of 300 gives 300.
    // The inner max keeps the upper bound at 1 or more, as clamp requires bounds in order.
    const int w = std::clamp(int(std::ceil(doc->idealWidth())) + 2, 1, std::max(1, maxWidth));
    m_view->setFixedWidth(w);
    setMaximumWidth(maxWidth);
    fitHeight();
}

void IntentMessageContent::fitHeight()
{
    // Equal minimum and maximum mean that fitTo has fixed the width, which then holds before any
    // layout pass. Otherwise the viewport's current width is used, with 240 standing in when that
    // is not positive.
    const int width = m_view->minimumWidth() == m_view->maximumWidth() ? m_view->width() : m_view->viewport()->width();
    m_view->document()->setTextWidth(width > 0 ? width : 240);
    m_view->setFixedHeight(int(m_view->document()->size().height()) + 2);
}

std::optional<QString> IntentMessageContent::getSelection(const QString &messageClientId)
{
    const auto it = s_selections.constFind(messageClientId);
    if (it == s_selections.constEnd())
        return std::nullopt;
    return *it;
}

void IntentMessageContent::setSelection(const QString &messageClientId, const QString &text)
{
    // Replaces any earlier entry for the same message.
    s_selections.insert(messageClientId, text);
}

void IntentMessageContent::clearSelection(const QString &messageClientId)
{
    s_selections.remove(messageClientId);
}

void IntentMessageContent::clearAll()
{
    s_selections.clear();
}
