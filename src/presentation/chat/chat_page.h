#pragma once

// The chat page of one tab: the resizable conversation list pane and the detail pane
// (ChatDetail).

#include "presentation/chat/chat_detail.h"
#include "presentation/conversations/bloc/chat_type.h"
#include "presentation/conversations/bloc/conversation_bloc.h"
#include "utils/stream.h"

#include <QWidget>

class ConversationList;
class PexoAppBlocs;

class ChatPage : public QWidget {
    Q_OBJECT
public:
    ChatPage(ChatType type, PexoAppBlocs &blocs, QWidget *parent = nullptr);
    ~ChatPage() override;

    ChatType type() const { return m_type; }
    ConversationList *list() const { return m_list; }
    ChatDetail *detail() const { return m_detail; }
    QWidget *dragHandle() const { return m_handle; }
    int listWidth() const { return m_listWidth.value(); }

    // Drag steps of the handle (global x positions).
    void beginDrag(int globalX);
    void dragTo(int globalX);

    // The list pane's width for a wanted width on a page of pageWidth: 240 to pageWidth - 450.
    static int clampListWidth(int wanted, int pageWidth);

protected:
    void resizeEvent(QResizeEvent *) override;

private:
    void applyWidth(int width);
    void select(const ConversationModel &conversation);

    ChatType m_type;
    PexoAppBlocs &m_blocs;
    QWidget *m_listPane;
    ConversationList *m_list;
    ChatDetail *m_detail;
    QWidget *m_handle;
    utils::ReplaySubject<int> m_listWidth{chat_page::kListWidth};
    int m_dragStartX = 0;
    int m_dragStartWidth = 0;
    utils::SubscriptionBag m_subs;
};
