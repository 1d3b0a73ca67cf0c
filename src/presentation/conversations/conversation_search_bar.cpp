/*
 * Builds the search row above a conversation list: a text field whose edits become search or clear
 * events for the list's bloc, and an add button that opens a popover menu. The popover is a child
 * of the window and covers it whole, so it catches presses outside its drawn box; choosing an
 * entry dismisses it first and then runs the entry's callback. Those callbacks start coroutines on
 * the bar, so each holds a lifetime guard and tests it before the bar is used. Creating a group
 * goes on, after its dialog, to wait for the group's sync and jump to the new conversation.
 */
#include "presentation/conversations/conversation_search_bar.h"

#include "presentation/conversations/bloc/conversation_env.h"
#include "presentation/conversations/bloc/conversation_list_bloc.h"
#include "utils/lifetime.h"
#include "presentation/chat/chat_glyphs.h"
#include "presentation/conversations/conversation_dialogs.h"
#include "presentation/pexo_app_blocs.h"
#include "ui/caret_line_edit.h"
#include "ui/focus_mark.h"
#include "ui/layer_stack.h"
#include "ui/menu_keys.h"
#include "ui/theme.h"
#include "presentation/conversations/jump_to_conversation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

using namespace search_bar;

namespace {

// The field's grey box; it shows the focus ring while the field inside holds the focus.
class SearchFieldBox : public QWidget {
public:
    explicit SearchFieldBox(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("searchFieldBox")); }

    // Must be called for the ring to appear: until then m_field is null and paintEvent draws the
    // plain box. Call it once, since a filter put on an earlier field is not removed.
    void watch(QWidget *field)
    {
        m_field = field;
        field->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(theme::argb(kFill));
        p.drawRoundedRect(rect(), kFieldRadius, kFieldRadius);
        if (m_field && m_field->hasFocus())
            focus_mark::paint(p, rect(), kFieldRadius);
    }
    bool eventFilter(QObject *obj, QEvent *ev) override
    {
        // Focus moves in the field, not in this box, so Qt has no reason to repaint the box; the
        // filter asks for it. The event itself is passed on, and the field still handles its own
        // focus.
        if (obj == m_field && (ev->type() == QEvent::FocusIn || ev->type() == QEvent::FocusOut))
            update();
        return QWidget::eventFilter(obj, ev);
    }

private:
    QWidget *m_field = nullptr;
};


// One clickable entry of the popover. Mouse and keyboard both end in activate(), so the order of
// dismissing and running is the same for either.
class PopoverMenuItem : public QWidget {
public:
    PopoverMenuItem(PopoverMenuEntry entry, std::function<void()> onDismiss, QWidget *parent)
        : QWidget(parent), m_entry(std::move(entry)), m_onDismiss(std::move(onDismiss))
    {
        setObjectName(QStringLiteral("popoverItem"));
        setAccessibleName(m_entry.label);
        setAttribute(Qt::WA_Hover);
        setCursor(Qt::PointingHandCursor);
        const QFontMetrics fm(theme::font(kItemPx));
        // The taller of the icon and a text line, padded above and below. It has to be fixed here,
        // because PopoverMenu reads height() right after construction to stack the rows.
        setFixedHeight(std::max(kItemIcon, fm.height()) + 2 * kItemVPad);
    }
    const QString &label() const { return m_entry.label; }
    bool hovered() const { return m_hovered; }
    void activate()
    {
        // The popover goes first, then the entry runs.
        auto onTap = m_entry.onTap;
        // Both callbacks are copied to locals, so running them does not depend on this item's
        // members once the popover has been told to go.
        auto dismiss = m_onDismiss;
        if (dismiss)
            dismiss();
        if (onTap)
            onTap();
    }

protected:
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        // The entry runs on release, and only if the pointer is still over it: pressing and then
        // dragging off cancels the choice.
        if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()))
            activate();
    }
    // Accepted so that the press ends here instead of passing up to the popover's own
    // mousePressEvent.
    void mousePressEvent(QMouseEvent *ev) override { ev->accept(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor fg = m_hovered ? theme::argb(theme::kWhite) : theme::argb(kItemText);
        if (m_hovered) {
            p.setPen(Qt::NoPen);
            p.setBrush(theme::argb(kItemHover));
            p.drawRoundedRect(rect(), kItemRadius, kItemRadius);
        }
        const QRectF icon(kItemHPad, (height() - kItemIcon) / 2.0, kItemIcon, kItemIcon);
        paintChatGlyph(p, ChatGlyph(m_entry.glyph), icon, fg);
        p.setFont(theme::font(kItemPx));
        p.setPen(fg);
        // The label starts after the left padding, the icon and the gap; its width takes off those
        // three and the right padding as well.
        p.drawText(QRect(kItemHPad + kItemIcon + kItemGap, 0, width() - kItemHPad * 2 - kItemIcon - kItemGap, height()),
                   Qt::AlignLeft | Qt::AlignVCenter, m_entry.label);
        ui::MenuKeys::paintCurrent(p, this, rect(), kItemRadius, m_hovered);
    }

private:
    PopoverMenuEntry m_entry;
    std::function<void()> m_onDismiss;
    bool m_hovered = false;
};

class PopoverDivider : public QWidget {
public:
    explicit PopoverDivider(QWidget *parent) : QWidget(parent) { setFixedHeight(1); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(QPen(theme::argb(kDivider), 0.5));
        // A pen 0.5 wide centred at y = 0.25 covers 0 to 0.5, so the hairline lies wholly inside
        // the widget's height of 1.
        p.drawLine(QPointF(kDividerInset, 0.25), QPointF(width() - kDividerInset, 0.25));
    }
};

} // namespace

// ---------------------------------------------------------------- popover

QPainterPath PopoverMenu::outline(const QSizeF &size, qreal arrowX)
{
    // The path is in box coordinates: the arrow's tip is at y = 0 and the body begins at y =
    // kArrow, so size must include the arrow's height. It runs clockwise from the tip, which is
    // why each corner sweeps -90 (Qt counts angles counter-clockwise). arrowX should stay at least
    // kRadius + kArrow from either side, or the arrow's base runs into a rounded corner.
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal a = kArrow;
    const qreal r = kRadius;
    QPainterPath path;
    path.moveTo(arrowX, 0);
    path.lineTo(arrowX + a, a);
    path.lineTo(w - r, a);
    path.arcTo(QRectF(w - 2 * r, a, 2 * r, 2 * r), 90, -90);
    path.lineTo(w, h - r);
    path.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(r, h);
    path.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(0, a + r);
    path.arcTo(QRectF(0, a, 2 * r, 2 * r), 180, -90);
    path.lineTo(arrowX - a, a);
    path.closeSubpath();
    return path;
}

// Lays the entries out top to bottom and shows itself at once, so the caller only constructs it.
// The anchor is in window coordinates, which are also this widget's, as it fills the window from
// its origin.
PopoverMenu::PopoverMenu(QWidget *opener, QRect anchor, std::vector<PopoverMenuEntry> entries) : QWidget(opener->window())
{
    setObjectName(QStringLiteral("conversationAddMenu"));
    setGeometry(parentWidget()->rect());
    const int left = anchor.center().x() - kAnchorShift;
    // QRect::bottom() is the last row inside the rectangle, hence the + 1: an anchor at y = 10
    // with height 20 has bottom 29, and the gap is counted from 30.
    const int top = anchor.bottom() + 1 + kGap;
    // Works out to kAnchorShift, which keeps the arrow's tip under the middle of the opener.
    m_arrowX = anchor.center().x() - left;
    auto dismissFn = utils::guarded(utils::guard(this), [this] { dismiss(); });
    int y = top + kArrow + kInset;
    auto *keys = new ui::MenuKeys(this);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        auto *item = new PopoverMenuItem(std::move(entries[i]), dismissFn, this);
        keys->add(item, [item] { item->activate(); });
        item->setGeometry(left + kInset, y, kWidth - 2 * kInset, item->height());
        y += item->height();
        m_rows << item;
        // Dividers go only between entries, each adding 1 to y. Two entries of height h give a box
        // of kArrow + 2 * kInset + 2 * h + 1.
        if (i + 1 < entries.size()) {
            auto *div = new PopoverDivider(this);
            div->setGeometry(left + kInset, y, kWidth - 2 * kInset, 1);
            y += 1;
        }
    }
    m_box = QRect(left, top, kWidth, y + kInset - top);
    ui::LayerStack::joinPopup(this, opener, ui::PopupOptions{dismissFn, true, true});
    show();
}

void PopoverMenu::dismiss()
{
    // Hidden at once but deleted later, because this is often called from an item's own mouse
    // handler; deleting here would destroy that item while its handler is still running.
    hide();
    deleteLater();
}

void PopoverMenu::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(m_box.topLeft());
    const QPainterPath path = outline(m_box.size(), m_arrowX);
    // A soft shadow: the outline spread a little wider at falling strength.
    for (int i = kShadowSteps; i >= 1; --i) {
        // Each stroke is equally faint, and the strength comes from overlap: stroke i reaches i
        // pixels past the outline, so all of them add up near the edge and only the widest is left
        // furthest out. With 5 steps the alpha would be int(7.65) = 7 each. The white fill drawn
        // afterwards hides the inner halves.
        QColor c(0, 0, 0, int(255 * 0.15 / kShadowSteps));
        p.setPen(QPen(c, i * 2.0, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        p.setBrush(Qt::NoBrush);
        p.drawPath(path.translated(0, 2));
    }
    p.setPen(Qt::NoPen);
    p.setBrush(theme::argb(theme::kWhite));
    p.drawPath(path);
}

void PopoverMenu::keyPressEvent(QKeyEvent *ev)
{
    // Keys that reach the popover stop here and do not travel on to the window it covers.
    ev->accept();
}

void PopoverMenu::mousePressEvent(QMouseEvent *ev)
{
    // m_box includes the arrow's band, so a press beside the arrow counts as inside. Inside or
    // outside, the press is accepted and does not reach the widgets underneath.
    if (!m_box.contains(ev->position().toPoint()))
        dismiss();
    ev->accept();
}

// ---------------------------------------------------------------- search bar

ConversationSearchBar::ConversationSearchBar(PexoAppBlocs &blocs, QWidget *parent) : QWidget(parent), m_blocs(blocs)
{
    setObjectName(QStringLiteral("conversationSearchBar"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(kMarginH, kMarginTop, kMarginH, kMarginBottom);
    row->setSpacing(kAddGap);

    auto *fieldBox = new SearchFieldBox(this);
    fieldBox->setFixedHeight(kFieldHeight);
    auto *fieldRow = new QHBoxLayout(fieldBox);
    fieldRow->setContentsMargins(0, 0, 0, 0);
    fieldRow->setSpacing(0);
    auto *icon = new ChatIconButton(ChatGlyph::search, kIconBox, kIcon, theme::argb(kIconColor), fieldBox);
    icon->setCursor(Qt::IBeamCursor);
    fieldRow->addWidget(icon);
    m_field = new CaretLineEdit(theme::argb(kAccent), kCaretWidth, kCaretHeight, fieldBox);
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(QStringLiteral("搜索"));
    m_field->setFont(theme::font(kTextPx));
    m_field->setFrame(false);
    m_field->setTextMargins(0, 0, 0, 0);
    QPalette pal = m_field->palette();
    pal.setColor(QPalette::PlaceholderText, theme::argb(theme::kGrey));
    pal.setColor(QPalette::Highlight, theme::argb(kAccent));
    m_field->setPalette(pal);
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; padding: 0; }"));
    fieldRow->addWidget(m_field, 1);
    fieldBox->watch(m_field);
    auto *clear = new ChatIconButton(ChatGlyph::close, kIconBox, kIcon, theme::argb(kIconColor), fieldBox);
    clear->setObjectName(QStringLiteral("searchClear"));
    clear->hide();
    m_clear = clear;
    fieldRow->addWidget(clear);
    row->addWidget(fieldBox, 1);

    auto *add = new ChatIconButton(ChatGlyph::add, kAddIcon + 2 * kAddPadding, kAddIcon, theme::argb(kAddIconColor), this);
    add->setObjectName(QStringLiteral("searchAdd"));
    add->setBackground(theme::argb(kFill), kAddRadius);
    // After the field in the Tab order; a click leaves the focus where it was.
    add->setFocusPolicy(Qt::TabFocus);
    m_add = add;
    row->addWidget(add, 0, Qt::AlignVCenter);

    connect(m_field, &QLineEdit::textChanged, this, &ConversationSearchBar::onInput);
    // Return sends the current text again even when it has not changed; blank text sends nothing.
    connect(m_field, &QLineEdit::returnPressed, this, [this] {
        const QString t = m_field->text().trimmed();
        if (!t.isEmpty())
            m_blocs.conversationList().add(ConversationListSearch{t});
    });
    clear->setOnClick([this] {
        m_field->clear();
        m_blocs.conversationList().add(ConversationListClearSearch{});
    });
    add->setOnClick([this] { showAddMenu(); });

    m_textSub = m_textSubject.stream().listen(
        utils::guarded(utils::guard(this), [this](const QString &text) { m_clear->setVisible(!text.trimmed().isEmpty()); }));
}

ConversationSearchBar::~ConversationSearchBar()
{
    // The popover belongs to the window, so Qt would not delete it with the bar, and its entries
    // act on the bar.
    if (m_popover)
        m_popover->deleteLater();
}

void ConversationSearchBar::onInput(const QString &text)
{
    m_textSubject.publish(text);
    // Synchronous as well: the stream delivers in a later step of the loop.
    m_clear->setVisible(!text.trimmed().isEmpty());
    // Runs for every change of the text, typed or made by code, so deleting the last character by
    // hand clears the search just as the clear button does.
    if (!text.isEmpty())
        m_blocs.conversationList().add(ConversationListSearch{text.trimmed()});
    else
        m_blocs.conversationList().add(ConversationListClearSearch{});
}

void ConversationSearchBar::showAddMenu()
{
    QWidget *win = window();
    // Without a visible button of some width there is nothing to anchor the popover to.
    if (!m_add->isVisible() || !win || m_add->width() <= 0)
        return;
    const QRect anchor(m_add->mapTo(win, QPoint(0, 0)), m_add->size());
    const auto alive = utils::guard(this);
    std::vector<PopoverMenuEntry> entries;
    entries.push_back({int(ChatGlyph::addPerson), QStringLiteral("添加好友"), [alive, this] {
                           if (alive)
                               utils::fireAndForget("ConversationSearchBar", [alive, this]() -> QCoro::Task<> {
                                   // Tested again inside the task, right before the bar is used,
                                   // so it does not matter how long after the tap the task starts.
                                   if (alive)
                                       co_await conversation_dialogs::addFriend(m_blocs.contactServices(), this);
                               });
                       }});
    entries.push_back({int(ChatGlyph::addGroup), QStringLiteral("创建群聊"), [alive, this] {
                           if (alive)
                               utils::fireAndForget("ConversationSearchBar", [alive, this]() -> QCoro::Task<> {
                                   if (alive)
                                       co_await createGroupFollowUp();
                               });
                       }});
    m_popover = new PopoverMenu(m_add, anchor, std::move(entries));
}

// Every co_await here can resume after the bar is gone, so alive is tested after each one before
// this is used again. A missing or empty group id, or no own account id, ends it quietly.
QCoro::Task<> ConversationSearchBar::createGroupFollowUp()
{
    ConversationEnv &env = m_blocs.conversationEnv();
    const auto alive = utils::guard(this);
    const std::optional<QString> none;
    const auto tid = co_await conversation_dialogs::createGroup(m_blocs.contactServices(), this, none);
    if (!alive || !tid || tid->isEmpty())
        co_return;
    const QString own = env.ownAccountId();
    if (own.isEmpty())
        co_return;
    // Own account u1 and group 77 give "u1|2|77". The id is made up here rather than returned by
    // the dialog, so it must match the form the conversation list uses.
    const QString conversationId = own + QStringLiteral("|2|") + *tid;
    // The wait comes before the jump, so the jump is not tried while the new group's sync is still
    // being awaited.
    co_await waitForGroupSync(*env.biz, *tid);
    if (!alive)
        co_return;
    co_await jumpToConversation(this, conversationId);
}

#include "moc_conversation_search_bar.cpp"
