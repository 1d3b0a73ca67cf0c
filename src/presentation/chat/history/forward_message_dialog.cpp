/*
 * Lets the user pick a conversation and sends a copy of one message to it. The static open shows
 * the dialog, waits for it to finish and returns whether the send succeeded. The candidates are
 * filtered once into m_candidates; the search derives m_shown from them, and the rows refer to
 * m_shown by index. A tap goes through activateRow to forwardTo, which creates the copy, sends it
 * and closes the dialog, or shows a notice and leaves it open for another try. m_forwarding blocks
 * further taps meanwhile, and lifetime guards cover a dialog that goes away during a wait.
 */
#include "presentation/chat/history/forward_message_dialog.h"

#include "presentation/avatar/avatar_images.h"
#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/elided_text.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/message_glyphs.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/common/dialog_result.h"
#include "ui/caret_line_edit.h"
#include "ui/focus_mark.h"
#include "ui/notice.h"
#include "ui/pexo_app_glyphs.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>


namespace {

constexpr quint32 kStrip = history_style::kForwardStrip;
constexpr quint32 kPreviewText = history_style::kMeta;
constexpr quint32 kRowHover = history_style::kForwardRowHover;
constexpr quint32 kListFill = history_style::kForwardListFill;
constexpr quint32 kCursor = theme::kAccent;
constexpr int kCaretWidth = 1;
constexpr int kCaretHeight = 14;
constexpr quint32 kGroupIcon = history_style::kForwardGroupIcon;
constexpr quint32 kSearchIcon = history_style::kForwardSearchIcon;

// One conversation in the list. It keeps no state about the forwarding but asks m_disabled
// whenever it paints, sets its cursor or is clicked, so rows need no update when a send starts or
// ends.
class ConversationItem : public QWidget {
public:
    ConversationItem(const ForwardCandidate &c, AvatarImages *avatars, std::function<void()> onTap, std::function<bool()> disabled,
                     QWidget *parent)
        : QWidget(parent), m_onTap(std::move(onTap)), m_disabled(std::move(disabled))
    {
        setObjectName(QStringLiteral("forwardRow"));
        setAttribute(Qt::WA_Hover);
        auto *h = new QHBoxLayout(this);
        h->setContentsMargins(16, 8, 16, 8);
        h->setSpacing(10);
        // An empty address is passed as none, so the avatar sees one form of "no picture".
        h->addWidget(new MessageAvatar(avatars, c.avatarUrl.isEmpty() ? std::nullopt : std::optional<QString>(c.avatarUrl), this));
        auto *name = new QLabel(this);
        // Names come from other users; as plain text, a name with markup in it shows its
        // characters as they are.
        name->setTextFormat(Qt::PlainText);
        name->setFont(theme::font(13));
        name->setStyleSheet(QStringLiteral("color: %1;").arg(theme::argb(theme::kTextPrimary).name()));
        name->setText(utils::shownName(c.displayName));
        // Lets the label shrink below its text width; otherwise one long name would force the row
        // wider than the list.
        name->setMinimumWidth(1);
        h->addWidget(name, 1);
        if (c.isTeam) {
            auto *icon = new GlyphView(Glyph::people, theme::argb(kGroupIcon), 14, this);
            h->addWidget(icon);
        }
        m_name = name;
    }
    void updateCursor() { setCursor(m_disabled() ? Qt::ArrowCursor : Qt::PointingHandCursor); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // An idle row paints no background of its own and shows the white of the widget below it.
        // While a message is being sent, hovering paints nothing either.
        if (underMouse() && !m_disabled()) {
            QPainter p(this);
            p.fillRect(rect(), theme::argb(kRowHover));
        }
        m_name->setText(m_name->fontMetrics().elidedText(m_name->text(), Qt::ElideRight, std::max(1, m_name->width())));
    }
    void enterEvent(QEnterEvent *) override
    {
        // Chosen on entry, so a pointer resting on the row keeps its shape until it leaves and
        // comes back.
        updateCursor();
        update();
    }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Asks m_disabled again at the release, since a send may have started after the pointer
        // came in.
        if (focus_mark::isClick(this, e) && !m_disabled() && m_onTap)
            m_onTap();
    }

private:
    std::function<void()> m_onTap;
    std::function<bool()> m_disabled;
    QLabel *m_name = nullptr;
};

} // namespace

// Leaves out the conversation the message comes from and one-to-one chats with system accounts,
// and keeps the order of the rest. A message without a conversation id excludes no source.
std::vector<ForwardCandidate> ForwardMessageDialog::filter(const im::Message &m, std::vector<ForwardCandidate> candidates)
{
    std::vector<ForwardCandidate> out;
    for (auto &c : candidates) {
        if (!m.conversationId.isEmpty() && c.conversationId == m.conversationId)
            continue;
        // The account test is for one-to-one chats; for a team, targetId is not a user account.
        if (!c.isTeam && AppConstants::isSystemAccount(c.targetId))
            continue;
        out.push_back(std::move(c));
    }
    return out;
}

// Matches any part of the display name, ignoring case and outer spaces: " Al " finds "Alice" and
// "Sally". A blank query returns every candidate.
std::vector<ForwardCandidate> ForwardMessageDialog::search(const std::vector<ForwardCandidate> &candidates, const QString &query)
{
    const QString q = query.trimmed().toLower();
    if (q.isEmpty())
        return candidates;
    std::vector<ForwardCandidate> out;
    for (const auto &c : candidates)
        if (c.displayName.toLower().contains(q))
            out.push_back(c);
    return out;
}

// Builds the preview strip, the search box and the list from top to bottom, then fills the list.
// m_avatars is made from m_ports, not from the moved-from parameter, so m_ports has to be declared
// before it.
ForwardMessageDialog::ForwardMessageDialog(im::Message message, std::vector<ForwardCandidate> candidates, QWidget *parent,
                                           ForwardPorts ports)
    : BaseDialog(Options{QStringLiteral("转发"), kWidth, true, QMargins(0, 0, 0, 0)}, parent),
      m_message(std::move(message)), m_ports(std::move(ports)), m_avatars(new AvatarImages(m_ports.media, this))
{
    setObjectName(QStringLiteral("forwardMessageDialog"));
    auto *body = new QWidget;
    body->setFixedHeight(kBodyHeight);
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *strip = new QWidget(body);
    strip->setStyleSheet(QStringLiteral("background: %1;").arg(theme::argb(kStrip).name()));
    auto *stripLayout = new QVBoxLayout(strip);
    stripLayout->setContentsMargins(16, 10, 16, 10);
    // Wrapped over at most two lines, the second cut with an ellipsis.
    m_preview = new ElidedText(message_format::forwardPreviewFor(m_message), 2, theme::font(12), theme::argb(kPreviewText), strip);
    m_preview->setObjectName(QStringLiteral("forwardPreview"));
    stripLayout->addWidget(m_preview);
    col->addWidget(strip);

    auto *searchBox = new QWidget(body);
    auto *sl = new QHBoxLayout(searchBox);
    sl->setContentsMargins(16, 12, 16, 8);
    m_search = new CaretLineEdit(theme::argb(kCursor), kCaretWidth, kCaretHeight, searchBox);
    m_search->setObjectName(QStringLiteral("forwardSearch"));
    m_search->setPlaceholderText(QStringLiteral("搜索会话"));
    m_search->setFont(theme::font(13));
    m_search->setFixedHeight(30);
    // Room for the magnifier: it starts at x = 7 and is 16 wide, so it ends at 23 and the text
    // begins 3 px after it.
    m_search->setTextMargins(26, 0, 8, 0);
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 12px; color: %2;"
                                           " selection-background-color: %3; }")
                                .arg(theme::argb(kStrip).name(), theme::argb(theme::kTextPrimary).name(),
                                     theme::argb(kCursor).name()));
    auto *icon = new QLabel(m_search);
    QPixmap glass(32, 32);
    glass.fill(Qt::transparent);
    {
        QPainter p(&glass);
        paintMessageGlyph(p, MessageGlyph::search, QRectF(0, 0, 32, 32), theme::argb(kSearchIcon));
    }
    // 32 pixels at a ratio of 2 show as 16 x 16, sharp on dense screens. Set after painting, so
    // the glyph is drawn in plain 32-pixel coordinates.
    glass.setDevicePixelRatio(2);
    icon->setPixmap(glass);
    icon->setGeometry(7, 7, 16, 16);
    sl->addWidget(m_search);
    col->addWidget(searchBox);

    auto *divider = new QWidget(body);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme::argb(theme::kDivider).name()));
    col->addWidget(divider);

    m_stack = new QStackedWidget(body);
    m_empty = new QLabel(m_stack);
    m_empty->setObjectName(QStringLiteral("forwardEmpty"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(theme::font(13));
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(theme::argb(theme::kGrey).name()));
    auto *scroll = new QScrollArea(m_stack);
    scroll->setFrameShape(QFrame::NoFrame);
    // The rows widget takes the viewport's width, which suits the switched-off horizontal scroll
    // bar.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows = new QWidget;
    // White under the rows, so an idle row is white and a hovered one greys.
    QPalette white = m_rows->palette();
    white.setColor(QPalette::Window, theme::argb(kListFill));
    m_rows->setPalette(white);
    scroll->viewport()->setPalette(white);
    m_rowsLayout = new QVBoxLayout(m_rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, 0);
    m_rowsLayout->setSpacing(0);
    scroll->setWidget(m_rows);
    // The order gives the page numbers that rebuildRows relies on: 0 is the empty text, 1 the
    // list.
    m_stack->addWidget(m_empty);
    m_stack->addWidget(scroll);
    col->addWidget(m_stack, 1);
    setBody(body);

    // If filtering throws, the dialog still opens, with no candidates and the empty text.
    try {
        m_candidates = filter(m_message, std::move(candidates));
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("ForwardMessageDialog: load conversations failed: ") + QString::fromUtf8(e.what());
        m_candidates.clear();
    }
    m_shown = m_candidates;
    // Searches the full m_candidates each time, not the rows on show, so deleting a letter brings
    // conversations back.
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &t) {
        m_shown = search(m_candidates, t);
        rebuildRows();
    });
    // The first fill, as no text has changed yet to cause one.
    rebuildRows();
}

QString ForwardMessageDialog::previewText() const
{
    return message_format::forwardPreviewFor(m_message);
}

// Typed text tells a search without a match from a list that had nothing to offer.
QString ForwardMessageDialog::emptyText() const
{
    return m_search->text().isEmpty() ? QStringLiteral("暂无会话") : QStringLiteral("未找到匹配会话");
}

// Makes all rows anew from m_shown. It has to run after each change of m_shown, because a row
// remembers just its index there.
void ForwardMessageDialog::rebuildRows()
{
    // takeAt hands over the layout item but not its widget, so both are freed here. The stretch at
    // the end is an item without a widget, hence the test.
    while (auto *item = m_rowsLayout->takeAt(0)) {
        if (auto *w = item->widget())
            w->deleteLater();
        delete item;
    }
    for (int i = 0; i < int(m_shown.size()); ++i) {
        m_rowsLayout->addWidget(new ConversationItem(m_shown[std::size_t(i)], m_avatars, [this, i] { activateRow(i); },
                                                     [this] { return m_forwarding; }, m_rows));
    }
    // Keeps a few rows together at the top instead of spreading them over the height.
    m_rowsLayout->addStretch();
    m_empty->setText(emptyText());
    m_stack->setCurrentIndex(m_shown.empty() ? 0 : 1);
}

void ForwardMessageDialog::activateRow(int index)
{
    // Drops a second tap while a message is on its way, and an index outside m_shown.
    if (m_forwarding || index < 0 || index >= int(m_shown.size()))
        return;
    // A copy, because typing in the search box can replace m_shown while the send is still
    // running.
    const ForwardCandidate target = m_shown[std::size_t(index)];
    utils::fireAndForget("ForwardMessageDialog", [this, target, alive = utils::guard(this)]() -> QCoro::Task<> {
        if (alive)
            co_await forwardTo(target);
    });
}

// Creates the forward message, then sends it. Each failure path clears m_forwarding so that
// another row can be tried; success leaves it set, as the dialog is closing.
QCoro::Task<> ForwardMessageDialog::forwardTo(ForwardCandidate target)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    m_forwarding = true;
    // Copies held by the coroutine: the dialog and its members may be gone after a wait, while the
    // ports and the message are still needed.
    const im::Message original = m_message;
    const ForwardPorts ports = m_ports;
    try {
        const auto copy = co_await ports.createForward(original);
        // Success without a message counts as failure too, since there would be nothing to send.
        if (!copy.isSuccess() || !copy.data) {
            if (alive) {
                m_forwarding = false;
                utils::showNotice(this, QStringLiteral("创建转发消息失败"));
            }
            co_return;
        }
        const im::Message message = *copy.data;
        // The dialog's lifetime is not tested before this call: once the copy exists, closing the
        // dialog does not stop the send.
        const auto sent = co_await ports.send(target.conversationId, message);
        // From here on the dialog's members and widgets are used, so a destroyed dialog ends the
        // coroutine.
        if (!alive)
            co_return;
        if (!sent.isSuccess()) {
            m_forwarding = false;
            utils::showNotice(this, QStringLiteral("转发失败"));
            co_return;
        }
        // Set before done, which emits finished; the handler in open reads succeeded() at that
        // moment.
        m_succeeded = true;
        done(QDialog::Accepted);
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("ForwardMessageDialog: forward failed: ") + QString::fromUtf8(e.what());
        // An exception can arrive from either wait, so the dialog may be gone by now; the log line
        // above does not need it.
        if (alive) {
            m_forwarding = false;
            utils::showNotice(this, QStringLiteral("转发失败"));
        }
    }
}

// Resolves to true after a successful send, and to false when the dialog is cancelled or there is
// no context widget.
QCoro::Task<bool> ForwardMessageDialog::open(QWidget *context, im::Message message, std::vector<ForwardCandidate> candidates,
                                             ForwardPorts ports)
{
    if (!context)
        co_return false;
    QPointer<ForwardMessageDialog> dlg =
        new ForwardMessageDialog(std::move(message), std::move(candidates), context->window(), std::move(ports));
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    auto *raw = dlg.data();
    // Kept outside the dialog, which is deleted on closing, possibly before this coroutine
    // resumes. It stays false if finished never comes.
    auto ok = std::make_shared<bool>(false);
    QObject::connect(raw, &QDialog::finished, raw, [raw, ok](int) { *ok = raw->succeeded(); });
    // Named in full because the static open of this class hides QDialog::open. That call returns
    // at once, so the waiting is done below.
    raw->QDialog::open();
    // The shared dialog wait, not a wait queued to the dialog: the dialog deletes itself on
    // closing and takes calls queued to it along.
    co_await DialogFinished(raw);
    co_return *ok;
}

#include "moc_forward_message_dialog.cpp"
