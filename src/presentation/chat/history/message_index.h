#pragma once

// Where each loaded message of a chat tab sits, by its client id: a new message is known absent
// and a held one found by a binary search on its time, with no scan of the thousands of rows a
// long chat holds. The index follows the tab's rows from revision to revision through their row
// changes; a list taken whole, or a revision it did not see, is indexed again.

#include "presentation/chat/history/history_state.h"

#include <QHash>
#include <QString>

class MessageIndex {
public:
    // Brings the index to the tab's rows.
    void follow(const TabHistory &tab)
    {
        const quint64 revision = tab.messages.revision();
        if (revision == m_revision)
            return;
        bool chained = tab.changeList && tab.changedFrom == m_revision;
        for (const MessageRowChange &c : tab.changes())
            chained = chained && c.kind != MessageRowChange::Kind::Reset;
        if (chained) {
            // A removed row's id stays until a search misses it.
            for (const MessageRowChange &c : tab.changes())
                for (const MessagePtr &row : c.rows)
                    note(*row);
        } else {
            m_times.clear();
            m_times.reserve(tab.messages.size());
            for (const MessagePtr &row : tab.messages)
                note(*row);
        }
        m_revision = revision;
    }

    // A row that an edit of the followed rows puts in or replaces, found before the edit is
    // published.
    void note(const im::Message &m) { m_times.insert(m.messageClientId, m.createTime); }

    // The row of the message among rows (the rows followed, or an editor of them whose new rows
    // were noted); -1 when absent.
    template <class Rows>
    int find(const Rows &rows, const QString &clientId)
    {
        const auto it = m_times.constFind(clientId);
        if (it == m_times.constEnd())
            return -1;
        const qint64 time = *it;
        // The rows are in time order but for a few (a message without a time goes last; a
        // replaced one keeps its place): the first row not older than it, and those of its time.
        int lo = 0, hi = rows.size();
        while (lo < hi) {
            const int mid = (lo + hi) / 2;
            if (rows.at(mid)->createTime < time)
                lo = mid + 1;
            else
                hi = mid;
        }
        for (int i = lo; i < rows.size() && rows.at(i)->createTime == time; ++i)
            if (rows.at(i)->messageClientId == clientId)
                return i;
        // Out of time order, or gone: looked for from the newest end once, an id no row holds
        // forgotten.
        const int at = indexOfMessage(rows, clientId);
        if (at < 0)
            m_times.remove(clientId);
        else
            note(*rows.at(at));
        return at;
    }

    qsizetype size() const { return m_times.size(); }

private:
    quint64 m_revision = 0; // of the rows followed (an empty list's is 0)
    QHash<QString, qint64> m_times; // the create time of each row by its client id
};
