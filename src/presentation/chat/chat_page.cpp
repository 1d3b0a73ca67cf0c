#include "presentation/chat/chat_page.h"

#include "presentation/chat/chat_history_port.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/pexo_app_blocs.h"
#include "ui/theme.h"
#include "utils/lifetime.h"

#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

using namespace chat_page;

namespace {

class DragHandle : public QWidget {
public:
    DragHandle(ChatPage *page, QWidget *parent) : QWidget(parent), m_page(page)
    {
        setObjectName(QStringLiteral("chatDragHandle"));
        setCursor(Qt::SizeHorCursor);
        setFixedWidth(kHandleWidth);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(width() - 1, 0, 1, height()), theme::argb(kDivider));
    }
    void mousePressEvent(QMouseEvent *ev) override
    {
        if (ev->button() == Qt::LeftButton)
            m_page->beginDrag(int(ev->globalPosition().x()));
        ev->accept();
    }
    void mouseMoveEvent(QMouseEvent *ev) override
    {
        if (ev->buttons() & Qt::LeftButton)
            m_page->dragTo(int(ev->globalPosition().x()));
        ev->accept();
    }

private:
    ChatPage *m_page;
};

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
    m_handle = new DragHandle(this, this);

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
