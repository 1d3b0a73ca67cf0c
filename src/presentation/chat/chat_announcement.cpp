/*
 * Shows a group's announcement as one line that scrolls when it does not fit. The bar listens to
 * the conversation stream, reads the selected group and reduces it to a record; only a changed
 * record reaches the marquee, as text or as an empty string when hidden. The marquee flattens the
 * text and runs a coroutine that moves m_offset, which paintEvent() draws. Each new text raises
 * m_scrollRunId, and a loop started under an older number ends at its next wake-up.
 */
#include "presentation/chat/chat_announcement.h"

#include "presentation/chat/chat_glyphs.h"
#include "presentation/chat/chat_style.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/pexo_app_blocs.h"
#include "service/biz/biz_data_provider.h"
#include "ui/theme.h"
#include "utils/clock.h"
#include "utils/lifetime.h"

#include <QPainter>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>
#include <QVBoxLayout>

using namespace chat_announcement;
using namespace chat_style::announcement;

ChatAnnouncement::ChatAnnouncement(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("chatAnnouncement"));
    setFixedHeight(kHeight);
}

ChatAnnouncement::~ChatAnnouncement()
{
    ++m_scrollRunId;
}

QRect ChatAnnouncement::textRect() const
{
    const int left = kHPad + kIcon + kGap;
    // The text starts at 16 + 16 + 4 = 36, so a strip 300 wide leaves it 300 - 36 - 16 = 248. The
    // last pixel row is kept for the divider.
    return QRect(left, 0, std::max(0, width() - left - kHPad), height() - 1);
}

qreal ChatAnnouncement::maxExtent() const
{
    const QFontMetrics fm(theme::font(kTextPx));
    return std::max(0, fm.horizontalAdvance(m_line) - textRect().width());
}

QString ChatAnnouncement::oneLine(const QString &text)
{
    static const QRegularExpression breaks(QStringLiteral("[\\r\\n\\x{2028}\\x{2029}]"));
    QStringList lines;
    // A carriage return with a line feed counts as two breaks; the empty piece between them is
    // dropped below, as blank lines are.
    for (const QString &line : text.split(breaks)) {
        const QString t = line.trimmed();
        if (!t.isEmpty())
            lines << t;
    }
    return lines.join(QString::fromUtf16(kLineGap));
}

void ChatAnnouncement::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_line = oneLine(text);
    // Outdates the running loop, which may still be waiting in a delay; clearing m_looping then
    // lets the new text start its own.
    ++m_scrollRunId;
    m_looping = false;
    m_offset = 0;
    update();
    const utils::LifetimeGuard alive = utils::guard(this);
    // The width is measured in a later turn of the event loop, not amid the caller's changes. If
    // two texts are set in one turn, the second check finds m_looping set and starts nothing.
    QTimer::singleShot(0, this, [this, alive] {
        if (alive)
            checkAndStartScroll();
    });
}

void ChatAnnouncement::checkAndStartScroll()
{
    if (m_line.isEmpty() || maxExtent() <= 0 || m_looping)
        return;
    m_looping = true;
    utils::fireAndForget("ChatAnnouncement", [this, run = m_scrollRunId]() { return scrollLoop(run); });
}

QCoro::Task<> ChatAnnouncement::scrollLoop(int runId)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    // The guard is tested first, because m_scrollRunId must not be read once the widget is gone.
    // This has to be asked after each co_await, before any member is touched.
    auto current = [this, alive, runId] { return alive && m_scrollRunId == runId; };
    utils::Clock &clock = utils::Clock::instance();
    while (true) {
        co_await utils::delay(kRestMs);
        if (!current())
            co_return;
        // Measured anew each round, so a changed width counts from the next round on.
        const qreal extent = maxExtent();
        if (extent <= 0) {
            // The text fits now; clearing the flag lets a later check start a loop again.
            m_looping = false;
            co_return;
        }
        const qint64 duration = qint64(extent / kPixelsPerSecond * 1000.0);
        const qint64 start = clock.nowMs();
        while (true) {
            co_await utils::delay(kTickMs);
            if (!current())
                co_return;
            const qint64 t = clock.nowMs() - start;
            // The place comes from the time passed, not from counted ticks, so late ticks do not
            // slow the text. An extent of 60 takes 2000 ms, and at 500 ms the offset is 15.
            m_offset = t >= duration ? extent : extent * qreal(t) / qreal(std::max<qint64>(1, duration));
            update();
            if (t >= duration)
                break;
        }
        co_await utils::delay(kRestMs);
        if (!current())
            co_return;
        m_offset = 0;
        update();
    }
}

void ChatAnnouncement::paintEvent(QPaintEvent *)
{
    if (m_text.isEmpty())
        return;
    QPainter p(this);
    p.fillRect(rect(), theme::argb(theme::kWhite));
    p.fillRect(QRect(0, height() - 1, width(), 1), theme::argb(kDivider));
    paintChatGlyph(p, ChatGlyph::megaphone, QRectF(kHPad, (height() - kIcon) / 2.0, kIcon, kIcon), theme::argb(kIconColor));
    const QRect tr = textRect();
    p.setClipRect(tr);
    p.setFont(theme::font(kTextPx));
    p.setPen(theme::argb(kText));
    const QFontMetrics fm(p.font());
    // The text is drawn at full width, shifted left by the offset; the clip set above keeps it off
    // the icon.
    p.drawText(QRectF(tr.left() - m_offset, tr.top(), fm.horizontalAdvance(m_line) + 1, tr.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_line);
}

AnnouncementBar::AnnouncementBar(ChatType tab, PexoAppBlocs &blocs, QWidget *parent)
    : QWidget(parent), m_tab(tab), m_blocs(blocs)
{
    setObjectName(QStringLiteral("announcementBar"));
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(0, 0, 0, 0);
    m_marquee = new ChatAnnouncement(this);
    l->addWidget(m_marquee);
    const utils::LifetimeGuard alive = utils::guard(this);
    m_subs += m_blocs.conversation().stream().listen([this, alive](const ConversationState &) {
        if (alive)
            apply();
    });
    // Sets the first state directly, without waiting for the stream to deliver something.
    apply();
}

void AnnouncementBar::apply()
{
    Record r;
    const auto sel = m_blocs.conversation().selectionFor(m_tab);
    if (sel && sel->isTeam()) {
        // A group that was dismissed, or that the user left, announces nothing any more. Until the
        // IM side has described the team its membership is not known: the bar shows as before, so
        // the chat's layout does not shift under the user's pointer a moment after it opened.
        const auto g = m_blocs.conversationEnv().biz->getGroup(sel->targetId);
        // A known nimName means the team has been described, and then isMember decides; without it
        // the group passes whatever isMember says.
        if (g && (g->isMember || !g->nimName)) {
            r.scrolling = g->profile && g->profile->scrolling;
            r.announcement = g->announcement();
        }
    }
    // An empty first record equals the default m_record, so without m_applied the first call would
    // return here and leave the bar unhidden.
    if (m_applied && r == m_record)
        return;
    m_applied = true;
    m_record = r;
    const bool show = r.scrolling && !r.announcement.isEmpty();
    setVisible(show);
    // The empty text of a hidden bar also ends the marquee's loop.
    m_marquee->setText(show ? r.announcement : QString());
}

#include "moc_chat_announcement.cpp"
