#pragma once

// The rows one conversation list shows, on the list kit's model. The list of all
// conversations replays the row changes the list's state holder publishes (one move, one
// change); a filtered list (the ongoing tab, a search) is compared with the shown one by
// conversation id and only the rows that differ are reported. Only the very first list is a
// reset, so scroll position and hover stay.

#include "presentation/conversations/bloc/conversation_list_state.h"
#include "utils/row_list_model.h"

class ConversationListModel : public RowListModel<UnifiedConversation> {
    Q_OBJECT
public:
    enum Role { ConversationIdRole = Qt::UserRole + 1 };

    explicit ConversationListModel(QObject *parent = nullptr);

    ConversationRowPtr row(int i) const { return rowPtrAt(i); }
    int indexOfId(const QString &conversationId) const;

    // The holder's whole list: its changes replayed when they start from the shown list,
    // else compared as below.
    void show(const ConversationListUpdate &update);
    // A list of the holder's rows (filtered), compared with the shown one.
    void setRows(const ConversationRows &next);
    // Asks the view to paint that row again (its avatar arrived); the rows stay as they are.
    void repaintRow(const QString &conversationId);

    // What the updates so far reported (tests and benchmarks).
    struct Counts {
        int resets = 0;
        int inserted = 0;
        int removed = 0;
        int moved = 0;
        int changed = 0;
    };
    const Counts &counts() const { return m_counts; }

protected:
    QVariant dataFor(const UnifiedConversation &row, int role) const override;

private:
    // Compares next with the shown rows and reports the differences; `as` (when given) is the
    // list value the model takes for next.
    void showRows(const ConversationRows &next, const ConversationListRows *as);

    bool m_shown = false;
    Counts m_counts;
};
