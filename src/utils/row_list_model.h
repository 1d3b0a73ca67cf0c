#pragma once

// A QAbstractListModel over a `ListRows` value that turns each published row change into the
// matching begin/end calls, so a view repaints only the rows that changed and keeps its
// scroll position and selection. Subclasses answer dataFor(); delegates may also read the row
// through rowAt().

#include "utils/list_rows.h"

#include <QAbstractListModel>
#include <QDebug>

template <class Row>
class RowListModel : public QAbstractListModel {
public:
    using QAbstractListModel::QAbstractListModel;
    using Change = utils::RowChange<Row>;
    using Kind = typename Change::Kind;

    int rowCount(const QModelIndex &parent = {}) const override
    {
        return parent.isValid() ? 0 : int(m_current.size());
    }

    // Without the virtual row and column counts: a view's layout asks for every row's index.
    QModelIndex index(int row, int column = 0, const QModelIndex &parent = {}) const override
    {
        if (row < 0 || column != 0 || parent.isValid() || row >= int(m_current.size()))
            return {};
        return createIndex(row, column);
    }

    QVariant data(const QModelIndex &index, int role) const override
    {
        const Row *row = rowAt(index.row());
        if (!index.isValid() || !row)
            return {};
        return dataFor(*row, role);
    }

    const Row *rowAt(int i) const
    {
        if (i < 0 || i >= int(m_current.size()))
            return nullptr;
        return m_current[std::size_t(i)].get();
    }
    utils::RowPtr<Row> rowPtrAt(int i) const
    {
        if (i < 0 || i >= int(m_current.size()))
            return {};
        return m_current[std::size_t(i)];
    }
    const utils::ListRows<Row> &rows() const { return m_list; }
    // The rows shown, in one vector (the list value gathers its parts only when asked).
    const std::vector<utils::RowPtr<Row>> &shownRows() const { return m_current; }

    // Takes a whole list; the same revision is a no-op.
    void setRows(const utils::ListRows<Row> &rows)
    {
        if (rows == m_list)
            return;
        beginResetModel();
        m_current = rows.rows();
        m_list = rows;
        endResetModel();
    }

    // Replays the changes of one edit. An update that does not start from the list this model
    // shows (one was missed) falls back to taking the new list whole.
    void apply(const utils::ListUpdate<Row> &u)
    {
        if (u.fromRevision != m_list.revision()) {
            setRows(u.after);
            return;
        }
        for (const Change &c : u.changes)
            if (!replay(c)) {
                qWarning() << "[RowListModel] row change out of range; taking the list whole";
                m_list = {};
                setRows(u.after);
                return;
            }
        m_list = u.after;
        if (m_current.size() != std::size_t(u.after.size())) {
            qWarning() << "[RowListModel] replayed rows differ from the list; taking it whole";
            m_list = {};
            setRows(u.after);
        }
    }

protected:
    virtual QVariant dataFor(const Row &row, int role) const
    {
        Q_UNUSED(row);
        Q_UNUSED(role);
        return {};
    }

private:
    bool replay(const Change &c)
    {
        const int n = int(m_current.size());
        switch (c.kind) {
        case Kind::Reset:
            beginResetModel();
            m_current = c.rows;
            endResetModel();
            return true;
        case Kind::Inserted:
            if (c.first < 0 || c.first > n || c.rows.empty())
                return false;
            beginInsertRows({}, c.first, c.first + int(c.rows.size()) - 1);
            m_current.insert(m_current.begin() + c.first, c.rows.begin(), c.rows.end());
            endInsertRows();
            return true;
        case Kind::Removed:
            if (c.first < 0 || c.last >= n || c.last < c.first)
                return false;
            beginRemoveRows({}, c.first, c.last);
            m_current.erase(m_current.begin() + c.first, m_current.begin() + c.last + 1);
            endRemoveRows();
            return true;
        case Kind::Moved: {
            if (c.first < 0 || c.last >= n || c.last < c.first || c.destination < 0 || c.destination > n)
                return false;
            if (!beginMoveRows({}, c.first, c.last, {}, c.destination))
                return false;
            const int count = c.last - c.first + 1;
            std::vector<utils::RowPtr<Row>> range(m_current.begin() + c.first, m_current.begin() + c.last + 1);
            m_current.erase(m_current.begin() + c.first, m_current.begin() + c.last + 1);
            const int to = c.destination > c.first ? c.destination - count : c.destination;
            m_current.insert(m_current.begin() + to, range.begin(), range.end());
            endMoveRows();
            return true;
        }
        case Kind::Changed:
            if (c.first < 0 || c.last >= n || int(c.rows.size()) != c.last - c.first + 1)
                return false;
            for (int i = c.first; i <= c.last; ++i)
                m_current[std::size_t(i)] = c.rows[std::size_t(i - c.first)];
            emit dataChanged(index(c.first), index(c.last));
            return true;
        }
        return false;
    }

    std::vector<utils::RowPtr<Row>> m_current;
    utils::ListRows<Row> m_list;
};
