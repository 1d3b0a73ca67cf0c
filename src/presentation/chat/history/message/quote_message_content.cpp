/*
 * Lays out a reply message as a selectable label above a painted box that holds one elided line
 * made of the quoted name and text. The constructor builds that line once, and fitTo measures it
 * together with the reply to fix the widget's width. An event filter on the label copies the
 * reader's selection into a store shared by all instances, keyed by client id, and drops it when
 * the label loses focus.
 */
#include "presentation/chat/history/message/quote_message_content.h"

#include "presentation/chat/history/message/elided_text.h"
#include "presentation/chat/history/message/message_format.h"
#include "utils/shown_text.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace {

// The rounded box around the quoted text, with its bar.
class QuoteBox : public QWidget {
public:
    QuoteBox(QColor fill, QColor bar, QWidget *parent) : QWidget(parent), m_fill(fill), m_bar(bar) {}

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        p.drawRoundedRect(rect(), 4, 4);
        p.setBrush(m_bar);
        // The bar is 32 high from y = 6, so the 44 pixel minimum height set by the constructor
        // leaves 6 below it; in a taller box it does not grow.
        p.drawRoundedRect(QRectF(8, 6, 2, 32), 1, 1);
    }

private:
    QColor m_fill, m_bar;
};

} // namespace

SelectionStore &QuoteMessageContent::store()
{
    // Made at first use and shared by all quote replies. The hash behind it has no lock, so calls
    // must stay on one thread.
    static SelectionStore s;
    return s;
}

QuoteMessageContent::QuoteMessageContent(bool own, QString clientId, QString quotedName, QString quotedText,
                                         QString replyText, QWidget *parent)
    : QWidget(parent), m_clientId(std::move(clientId)), m_quoteLine(utils::isolatedName(quotedName) + QStringLiteral(": ") + utils::isolated(quotedText))
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kGap);

    m_reply = new QLabel(this);
    m_reply->setTextFormat(Qt::PlainText);
    m_reply->setText(replyText);
    m_reply->setWordWrap(true);
    m_reply->setFont(theme::font(kReplySize));
    m_reply->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_reply->setContextMenuPolicy(Qt::NoContextMenu);
    m_reply->setFocusPolicy(Qt::ClickFocus);
    const QColor text = theme::argb(own ? history_style::kOwnText : history_style::kOtherText);
    QPalette pal = m_reply->palette();
    pal.setColor(QPalette::WindowText, text);
    pal.setColor(QPalette::Text, text);
    pal.setColor(QPalette::HighlightedText, text);
    pal.setColor(QPalette::Highlight, theme::argb(own ? history_style::kOwnSelection : history_style::kOtherSelection));
    m_reply->setPalette(pal);
    m_reply->installEventFilter(this);
    col->addWidget(m_reply);

    auto *box = new QuoteBox(theme::argb(own ? kOwnBox : kOtherBox), theme::argb(own ? kOwnBar : kOtherBar), this);
    auto *row = new QHBoxLayout(box);
    // Left margin 18: 8 before the bar, 2 for the bar, 8 after it. fitTo adds the same 18 + 8 to
    // the quote's width.
    row->setContentsMargins(8 + 2 + 8, 6, 8, 6);
    auto *quote = new ElidedText(m_quoteLine, kQuoteLines, theme::font(kQuoteSize),
                                 theme::argb(own ? kOwnQuoteText : kOtherQuoteText), box);
    row->addWidget(quote);
    box->setMinimumHeight(32 + 12);
    col->addWidget(box);
}

void QuoteMessageContent::fitTo(int maxWidth)
{
    const QFontMetrics reply(m_reply->font());
    int ideal = 0;
    for (const auto &l : m_reply->text().split(QLatin1Char('\n')))
        ideal = std::max(ideal, reply.horizontalAdvance(l));
    const QFontMetrics quote(theme::font(kQuoteSize));
    ideal = std::max(ideal, quote.horizontalAdvance(m_quoteLine) + 18 + 8);
    // A quote line of 100 and a shorter reply give 100 + 26 + 2 = 128, cut to maxWidth if that is
    // less. The inner max keeps the upper bound at 1 or more, as std::clamp needs.
    setFixedWidth(std::clamp(ideal + 2, 1, std::max(1, maxWidth)));
}

bool QuoteMessageContent::eventFilter(QObject *o, QEvent *e)
{
    if (o == m_reply && !m_clientId.isEmpty()) {
        switch (e->type()) {
        case QEvent::MouseButtonRelease:
        case QEvent::KeyRelease:
            if (m_reply->hasSelectedText())
                store().set(m_clientId, m_reply->selectedText());
            else
                store().clear(m_clientId);
            break;
        case QEvent::FocusOut:
            store().clear(m_clientId);
            break;
        default:
            break;
        }
    }
    // The base returns false, so the label still handles the event itself.
    return QWidget::eventFilter(o, e);
}

#include "moc_quote_message_content.cpp"
