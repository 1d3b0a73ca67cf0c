#pragma once

// The rows one conversation list shows. A new list is compared with the shown one by
// conversation id, and only the rows that differ are reported (inserted, removed, moved,
// changed); only the very first list is a reset, so scroll position and hover stay.

#include "presentation/chat/conversation_sort.h"

#include <QAbstractListModel>

class ConversationListModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { ConversationIdRole = Qt::UserRole + 1 };

    using QAbstractListModel::QAbstractListModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    const ConversationRowPtr &row(int i) const { return m_rows[std::size_t(i)]; }
    const ConversationRows &rows() const { return m_rows; }
    int indexOfId(const QString &conversationId) const;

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

private:
    void changedRange(int first, int last);

    ConversationRows m_rows;
    bool m_shown = false;
    Counts m_counts;
};
