/*
 * Lays out a conversation list and a detail pane side by side, with a drag handle over the list
 * pane's right edge. The current width lives in a replaying stream; drags publish a clamped width
 * to it, and resizes read it back, both ending in applyWidth(). A click in the list goes to the
 * message history first and then to the conversation bloc.
 */
#include "presentation/chat/chat_page.h"

#include "presentation/chat/chat_history_port.h"
#include "presentation/chat/chat_style.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/pexo_app_blocs.h"
#include "ui/drag_handle.h"
#include "ui/theme.h"
#include "utils/lifetime.h"

#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace chat_page;
using namespace chat_style::page;

namespace {

class ListPane : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), theme::argb(kListBackground));
    }
};

} // namespace


ChatPage::ChatPage(ChatType type, PexoAppBlocs &blocs, QWidget *parent) : QWidget(parent), m_type(type), m_blocs(blocs)
{
    setObjectName(type == ChatType::all ? QStringLiteral("chatAll") : QStringLiteral("chatOngoing"));
    m_listPane = new ListPane(this);
    m_listPane->setObjectName(QStringLiteral("chatListPane"));
    auto *lp = new QVBoxLayout(m_listPane);
    // The list ends where the resize handle begins, so the handle never covers its scroll bar.
    lp->setContentsMargins(0, 0, kHandleWidth, 0);
    m_list = new ConversationList(type, blocs, [this](const ConversationModel &c) { select(c); }, m_listPane);
    lp->addWidget(m_list);
    m_detail = new ChatDetail(type, blocs, this);
    auto *handle = new DragHandle(kHandleWidth, theme::argb(kHandleLine), Qt::transparent, this);
    handle->setObjectName(QStringLiteral("chatDragHandle"));
    handle->onDragStart = [this](int x) { beginDrag(x); };
    handle->onDragMove = [this](int x) { dragTo(x); };
    m_handle = handle;

    const utils::LifetimeGuard alive = utils::guard(this);
    m_subs += m_listWidth.stream().listen([this, alive](const int &w) {
        if (alive)
            applyWidth(w);
    });
    applyWidth(m_listWidth.value());
}

ChatPage::~ChatPage()
{
    m_subs.clear();
}

int ChatPage::clampListWidth(int wanted, int pageWidth)
{
    // The upper bound never falls below kListWidth, because std::clamp needs ordered bounds. With
    // 240 and 450, a page of 1000 allows up to 550, so a wanted 700 gives 550; a page of 600
    // always gives 240.
    const int upper = std::max(kListWidth, pageWidth - kDetailMinWidth);
    return std::clamp(wanted, kListWidth, upper);
}

void ChatPage::beginDrag(int globalX)
{
    m_dragStartX = globalX;
    m_dragStartWidth = m_listWidth.value();
}

void ChatPage::dragTo(int globalX)
{
    // Measured from the start of the drag, not from the last step, so a pointer that overshot a
    // bound must come back before the width changes again.
    const int w = clampListWidth(m_dragStartWidth + (globalX - m_dragStartX), width());
    m_listWidth.publish(w);
    // Shown at once while dragging; the stream follows in the next step.
    applyWidth(w);
}

void ChatPage::applyWidth(int w)
{
    m_listPane->setGeometry(0, 0, w, height());
    m_detail->setGeometry(w, 0, std::max(0, width() - w), height());
    m_handle->setGeometry(w - kHandleWidth, 0, kHandleWidth, height());
    // The handle overlaps the list pane, so it has to stay on top to get the mouse.
    m_handle->raise();
}

void ChatPage::resizeEvent(QResizeEvent *)
{
    applyWidth(m_listWidth.value());
}

void ChatPage::select(const ConversationModel &conversation)
{
    if (!conversation)
        return;
    chat_history::select(m_blocs, m_type, conversation->conversationId());
    m_blocs.conversation().add(ConversationSelect{m_type, conversation});
}

#include "moc_chat_detail.cpp"
