/*
 * Feeds a conversation list view and turns each list after the first into row signals. While
 * setRows works, m_rows is changed step by step together with those signals, so the indexes it
 * reports always fit the list the view knows at that moment. Rows are matched by conversation id,
 * which has to be unique within a list.
 */
#include "presentation/chat/conversation_list_model.h"

#include <QSet>

namespace {

bool sameId(const ConversationRowPtr &a, const ConversationRowPtr &b)
{
    return a == b || a->conversationId() == b->conversationId();
}

} // namespace

int ConversationListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

QVariant ConversationListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= int(m_rows.size()))
        return {};
    const auto &r = m_rows[std::size_t(index.row())];
    if (role == ConversationIdRole)
        return r->conversationId();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return r->displayName();
    return {};
}

int ConversationListModel::indexOfId(const QString &conversationId) const
{
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i]->conversationId() == conversationId)
            return int(i);
    }
    return -1;
}

void ConversationListModel::repaintRow(const QString &conversationId)
{
    const int i = indexOfId(conversationId);
    // Naming only the decoration role marks this as a picture change; m_counts is left alone, as
    // no row changed.
    if (i >= 0)
        emit dataChanged(index(i), index(i), {Qt::DecorationRole});
}

void ConversationListModel::changedRange(int first, int last)
{
    m_counts.changed += last - first + 1;
    emit dataChanged(index(first), index(last));
}

// Trims the common start and end, then rebuilds the window between them. Example: A B C D becomes
// A C B E D. Prefix and suffix are 1 (A and D), nothing is removed, C moves from 2 to 1, B already
// fits at 2, and E is inserted at 3: one move and one insert.
void ConversationListModel::setRows(const ConversationRows &next)
{
    if (!m_shown) {
        beginResetModel();
        m_rows = next;
        endResetModel();
        m_shown = true;
        ++m_counts.resets;
        return;
    }

    const int n0 = int(m_rows.size());
    const int n1 = int(next.size());
    int prefix = 0;
    while (prefix < n0 && prefix < n1 && sameId(m_rows[std::size_t(prefix)], next[std::size_t(prefix)]))
        ++prefix;
    int suffix = 0;
    // Limiting the suffix to what the prefix left over keeps a row from being counted in both.
    while (suffix < n0 - prefix && suffix < n1 - prefix
           && sameId(m_rows[std::size_t(n0 - 1 - suffix)], next[std::size_t(n1 - 1 - suffix)]))
        ++suffix;

    // Rows that kept their place but changed their value.
    int runStart = -1;
    // Runs one step past the last prefix row so that a run reaching the end is still reported.
    // Changed neighbours share one signal: rows 1 and 2 give the range 1 to 2.
    for (int i = 0; i <= prefix; ++i) {
        const bool changed = i < prefix && m_rows[std::size_t(i)] != next[std::size_t(i)];
        if (changed) {
            m_rows[std::size_t(i)] = next[std::size_t(i)];
            if (runStart < 0)
                runStart = i;
        } else if (runStart >= 0) {
            changedRange(runStart, i - 1);
            runStart = -1;
        }
    }

    // The window between prefix and suffix: removals first, then the new order by moves and inserts.
    const int newEnd = n1 - suffix;
    QSet<QString> wanted;
    for (int i = prefix; i < newEnd; ++i)
        wanted.insert(next[std::size_t(i)]->conversationId());
    int end = n0 - suffix;
    // Goes from the back so that a removal doesn't shift the indexes still to be visited;
    // neighbouring unwanted rows leave in one block.
    for (int i = end - 1; i >= prefix;) {
        if (wanted.contains(m_rows[std::size_t(i)]->conversationId())) {
            --i;
            continue;
        }
        int first = i;
        while (first - 1 >= prefix && !wanted.contains(m_rows[std::size_t(first - 1)]->conversationId()))
            --first;
        beginRemoveRows({}, first, i);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + i + 1);
        endRemoveRows();
        m_counts.removed += i - first + 1;
        end -= i - first + 1;
        i = first - 1;
    }
    for (int i = prefix; i < newEnd; ++i) {
        const auto &want = next[std::size_t(i)];
        if (i < end && sameId(m_rows[std::size_t(i)], want)) {
            if (m_rows[std::size_t(i)] != want) {
                m_rows[std::size_t(i)] = want;
                changedRange(i, i);
            }
            continue;
        }
        int j = -1;
        const QString &id = want->conversationId();
        // Positions before i are already final, so only the rest of the window, up to end, is
        // searched.
        for (int k = i + 1; k < end; ++k) {
            if (m_rows[std::size_t(k)]->conversationId() == id) {
                j = k;
                break;
            }
        }
        if (j >= 0) {
            // The source j always lies after i here, so the destination index needs no correction
            // for the removed row.
            beginMoveRows({}, j, j, {}, i);
            auto moving = std::move(m_rows[std::size_t(j)]);
            m_rows.erase(m_rows.begin() + j);
            m_rows.insert(m_rows.begin() + i, want);
            endMoveRows();
            ++m_counts.moved;
            if (moving != want)
                changedRange(i, i);
        } else {
            beginInsertRows({}, i, i);
            m_rows.insert(m_rows.begin() + i, want);
            endInsertRows();
            ++m_counts.inserted;
            ++end;
        }
    }

    // The suffix, now at its final place.
    runStart = -1;
    // By now m_rows has the length of next, so both use the same index; the extra step again
    // closes an open run.
    for (int k = 0; k <= suffix; ++k) {
        const int i = n1 - suffix + k;
        const bool changed = k < suffix && m_rows[std::size_t(i)] != next[std::size_t(i)];
        if (changed) {
            m_rows[std::size_t(i)] = next[std::size_t(i)];
            if (runStart < 0)
                runStart = i;
        } else if (runStart >= 0) {
            changedRange(runStart, i - 1);
            runStart = -1;
        }
    }
}
