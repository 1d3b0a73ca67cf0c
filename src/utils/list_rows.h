#pragma once

// Long lists (conversations, messages, friends) as immutable shared rows.
//
// A `ListRows` value is cheap to copy and compared by revision, so a state holder can keep tens
// of thousands of rows in its state without comparing or copying them on every publish. Every
// edit made through a `ListEditor` is recorded as a row change; `RowListModel` replays the
// changes as the matching begin/end calls of a QAbstractListModel, so views update one range at
// a time and never reset.

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace utils {

namespace detail {
inline quint64 nextListRevision()
{
    static std::atomic<quint64> counter{0};
    return ++counter;
}
} // namespace detail

template <class Row>
using RowPtr = std::shared_ptr<const Row>;

template <class Row>
class ListRows {
public:
    using Ptr = RowPtr<Row>;

    ListRows() : m_rows(empty()), m_revision(0) {}

    int size() const { return int(m_rows->size()); }
    bool isEmpty() const { return m_rows->empty(); }
    const Ptr &at(int i) const { return (*m_rows)[std::size_t(i)]; }
    const Row &operator[](int i) const { return *at(i); }
    const std::vector<Ptr> &rows() const { return *m_rows; }
    auto begin() const { return m_rows->begin(); }
    auto end() const { return m_rows->end(); }
    // Each committed edit gets a revision no other list value has.
    quint64 revision() const { return m_revision; }

    // First row for which pred holds, or -1.
    template <class Pred>
    int indexOf(Pred pred) const
    {
        const auto it = std::find_if(m_rows->begin(), m_rows->end(), [&](const Ptr &p) { return pred(*p); });
        return it == m_rows->end() ? -1 : int(it - m_rows->begin());
    }

    bool operator==(const ListRows &o) const { return m_revision == o.m_revision && m_rows == o.m_rows; }

private:
    template <class>
    friend class ListEditor;

    ListRows(std::shared_ptr<const std::vector<Ptr>> rows, quint64 revision)
        : m_rows(std::move(rows)), m_revision(revision)
    {
    }

    static std::shared_ptr<const std::vector<Ptr>> empty()
    {
        static const auto e = std::make_shared<const std::vector<Ptr>>();
        return e;
    }

    std::shared_ptr<const std::vector<Ptr>> m_rows;
    quint64 m_revision;
};

// One edit of a list. Row numbers follow QAbstractItemModel: `first`/`last` (inclusive) are
// rows of the list as it is just before this change; for an insertion `first` is where the
// new rows land; for a move `destination` is the row before which the range lands, counted
// before the move.
template <class Row>
struct RowChange {
    enum class Kind { Inserted, Removed, Moved, Changed, Reset };
    Kind kind = Kind::Reset;
    int first = 0;
    int last = -1;
    int destination = 0;
    // Inserted and Changed: the new rows of the range; Reset: the whole new list.
    std::vector<RowPtr<Row>> rows;
};

// What a list publishes after an edit: the changes that lead from `fromRevision` to `after`.
template <class Row>
struct ListUpdate {
    quint64 fromRevision = 0;
    ListRows<Row> after;
    std::vector<RowChange<Row>> changes;
};

// Copy-on-write edits of a list value that record their row changes.
template <class Row>
class ListEditor {
public:
    using Ptr = RowPtr<Row>;
    using Change = RowChange<Row>;
    using Kind = typename Change::Kind;

    explicit ListEditor(const ListRows<Row> &from) : m_from(from) {}

    int size() const { return m_rows ? int(m_rows->size()) : m_from.size(); }
    const Ptr &at(int i) const { return m_rows ? (*m_rows)[std::size_t(i)] : m_from.at(i); }
    bool hasChanges() const { return !m_changes.empty(); }
    const std::vector<Change> &changes() const { return m_changes; }

    template <class Pred>
    int indexOf(Pred pred) const
    {
        for (int i = 0; i < size(); ++i)
            if (pred(*at(i)))
                return i;
        return -1;
    }

    void insert(int at, std::vector<Ptr> rows)
    {
        if (rows.empty())
            return;
        at = std::clamp(at, 0, size());
        auto &v = writable();
        v.insert(v.begin() + at, rows.begin(), rows.end());
        m_changes.push_back(Change{Kind::Inserted, at, at + int(rows.size()) - 1, 0, std::move(rows)});
    }
    void append(std::vector<Ptr> rows) { insert(size(), std::move(rows)); }
    void prepend(std::vector<Ptr> rows) { insert(0, std::move(rows)); }

    void remove(int first, int count = 1)
    {
        first = std::max(first, 0);
        count = std::min(count, size() - first);
        if (count <= 0)
            return;
        auto &v = writable();
        v.erase(v.begin() + first, v.begin() + first + count);
        m_changes.push_back(Change{Kind::Removed, first, first + count - 1, 0, {}});
    }

    // Moves `count` rows starting at `from` so that the first of them ends at row `to`
    // (counted after the move).
    void move(int from, int to, int count = 1)
    {
        const int n = size();
        if (count <= 0 || from < 0 || from + count > n)
            return;
        to = std::clamp(to, 0, n - count);
        if (to == from)
            return;
        auto &v = writable();
        std::vector<Ptr> range(v.begin() + from, v.begin() + from + count);
        v.erase(v.begin() + from, v.begin() + from + count);
        v.insert(v.begin() + to, range.begin(), range.end());
        // Qt counts the destination before the move: past the range when moving down.
        const int destination = to > from ? to + count : to;
        m_changes.push_back(Change{Kind::Moved, from, from + count - 1, destination, {}});
    }

    void replace(int i, Ptr row)
    {
        if (i < 0 || i >= size() || !row)
            return;
        auto &v = writable();
        if (v[std::size_t(i)] == row)
            return;
        v[std::size_t(i)] = row;
        if (!m_changes.empty()) {
            auto &prev = m_changes.back();
            if (prev.kind == Kind::Changed && prev.last + 1 == i) {
                prev.last = i;
                prev.rows.push_back(std::move(row));
                return;
            }
        }
        m_changes.push_back(Change{Kind::Changed, i, i, 0, {std::move(row)}});
    }

    void reset(std::vector<Ptr> rows)
    {
        m_committed.reset();
        m_rows = std::make_shared<std::vector<Ptr>>(rows);
        m_changes.clear();
        m_changes.push_back(Change{Kind::Reset, 0, -1, 0, std::move(rows)});
    }

    // The edited list with a new revision; the unedited one when nothing changed. Asking
    // again without an edit in between answers the same value.
    ListRows<Row> commit() const
    {
        if (!hasChanges())
            return m_from;
        if (!m_committed) {
            std::shared_ptr<const std::vector<Ptr>> rows = m_rows;
            m_committed = ListRows<Row>(std::move(rows), detail::nextListRevision());
        }
        return *m_committed;
    }

    ListUpdate<Row> update() const { return ListUpdate<Row>{m_from.revision(), commit(), m_changes}; }

private:
    std::vector<Ptr> &writable()
    {
        if (!m_rows)
            m_rows = std::make_shared<std::vector<Ptr>>(m_from.rows());
        else if (m_committed)
            m_rows = std::make_shared<std::vector<Ptr>>(*m_rows); // the committed value keeps its rows
        m_committed.reset();
        return *m_rows;
    }

    ListRows<Row> m_from;
    std::shared_ptr<std::vector<Ptr>> m_rows;
    std::vector<Change> m_changes;
    mutable std::optional<ListRows<Row>> m_committed;
};

// Builds a list value in one go (a first load).
template <class Row>
ListRows<Row> makeListRows(std::vector<RowPtr<Row>> rows)
{
    ListEditor<Row> e{ListRows<Row>{}};
    e.reset(std::move(rows));
    return e.commit();
}

} // namespace utils
