#pragma once

// Long lists (conversations, messages, friends) as immutable shared rows.
//
// A `ListRows` value is cheap to copy and compared by revision, so a state holder can keep tens
// of thousands of rows in its state without comparing or copying them on every publish. Its rows
// sit in parts of a few hundred that values share: an edit copies only the parts it touches and
// the list of parts, not every row. Every edit made through a `ListEditor` is recorded as a row
// change; `RowListModel` replays the changes as the matching begin/end calls of a
// QAbstractListModel, so views update one range at a time and never reset.

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <iterator>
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

// Rows per part: an edit copies a part or two of this many rows and the list of parts.
constexpr int kListPartRows = 256;

template <class Ptr>
struct ListParts {
    std::vector<std::shared_ptr<const std::vector<Ptr>>> parts; // none empty
    std::vector<int> starts{0}; // each part's first row, then the row count
    // The rows in one vector, made on the first ask (values are used on one thread).
    mutable std::shared_ptr<const std::vector<Ptr>> flat;

    int size() const { return starts.back(); }
    // The part holding row i (0 <= i < size()).
    int partOf(int i) const { return int(std::upper_bound(starts.begin() + 1, starts.end() - 1, i) - starts.begin()) - 1; }
};
} // namespace detail

template <class Row>
using RowPtr = std::shared_ptr<const Row>;

template <class Row>
class ListRows {
public:
    using Ptr = RowPtr<Row>;
    using Parts = detail::ListParts<Ptr>;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Ptr;
        using difference_type = std::ptrdiff_t;
        using pointer = const Ptr *;
        using reference = const Ptr &;

        const_iterator() = default;
        reference operator*() const { return (*m_parts->parts[m_part])[m_row]; }
        pointer operator->() const { return &**this; }
        const_iterator &operator++()
        {
            if (++m_row == m_parts->parts[m_part]->size()) {
                ++m_part;
                m_row = 0;
            }
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator was = *this;
            ++*this;
            return was;
        }
        bool operator==(const const_iterator &o) const { return m_part == o.m_part && m_row == o.m_row; }

    private:
        friend class ListRows;
        const_iterator(const Parts *parts, std::size_t part) : m_parts(parts), m_part(part) {}
        const Parts *m_parts = nullptr;
        std::size_t m_part = 0;
        std::size_t m_row = 0;
    };

    ListRows() : m_parts(empty()), m_revision(0) {}

    int size() const { return m_parts->size(); }
    bool isEmpty() const { return size() == 0; }
    const Ptr &at(int i) const
    {
        const int k = m_parts->partOf(i);
        return (*m_parts->parts[std::size_t(k)])[std::size_t(i - m_parts->starts[std::size_t(k)])];
    }
    const Row &operator[](int i) const { return *at(i); }
    // All rows in one vector: a list of more than one part gathers them once per value.
    const std::vector<Ptr> &rows() const
    {
        const auto &parts = m_parts->parts;
        if (parts.size() == 1)
            return *parts.front();
        if (parts.empty())
            return *emptyRows();
        if (!m_parts->flat) {
            auto all = std::make_shared<std::vector<Ptr>>();
            all->reserve(std::size_t(size()));
            for (const auto &part : parts)
                all->insert(all->end(), part->begin(), part->end());
            m_parts->flat = std::move(all);
        }
        return *m_parts->flat;
    }
    const_iterator begin() const { return const_iterator(m_parts.get(), 0); }
    const_iterator end() const { return const_iterator(m_parts.get(), m_parts->parts.size()); }
    // Each committed edit gets a revision no other list value has.
    quint64 revision() const { return m_revision; }

    // First row for which pred holds, or -1.
    template <class Pred>
    int indexOf(Pred pred) const
    {
        int i = 0;
        for (const auto &part : m_parts->parts)
            for (const Ptr &p : *part) {
                if (pred(*p))
                    return i;
                ++i;
            }
        return -1;
    }

    bool operator==(const ListRows &o) const { return m_revision == o.m_revision && m_parts == o.m_parts; }

private:
    template <class>
    friend class ListEditor;

    ListRows(std::shared_ptr<const Parts> parts, quint64 revision) : m_parts(std::move(parts)), m_revision(revision) {}

    static std::shared_ptr<const Parts> empty()
    {
        static const auto e = std::make_shared<const Parts>();
        return e;
    }
    static const std::vector<Ptr> *emptyRows()
    {
        static const std::vector<Ptr> e;
        return &e;
    }

    std::shared_ptr<const Parts> m_parts;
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

// Copy-on-write edits of a list value that record their row changes. The parts an edit
// touches are copied once; the others stay shared with the value edited.
template <class Row>
class ListEditor {
public:
    using Ptr = RowPtr<Row>;
    using Change = RowChange<Row>;
    using Kind = typename Change::Kind;

    explicit ListEditor(const ListRows<Row> &from) : m_from(from) {}

    int size() const { return m_edited ? m_starts.back() : m_from.size(); }
    const Ptr &at(int i) const
    {
        if (!m_edited)
            return m_from.at(i);
        const int k = partAt(i);
        return (*m_parts[std::size_t(k)])[std::size_t(i - m_starts[std::size_t(k)])];
    }
    bool hasChanges() const { return !m_changes.empty(); }
    const std::vector<Change> &changes() const { return m_changes; }

    template <class Pred>
    int indexOf(Pred pred) const
    {
        if (!m_edited)
            return m_from.indexOf(pred);
        int i = 0;
        for (const auto &part : m_parts)
            for (const Ptr &p : *part) {
                if (pred(*p))
                    return i;
                ++i;
            }
        return -1;
    }

    void insert(int at, std::vector<Ptr> rows)
    {
        if (rows.empty())
            return;
        at = std::clamp(at, 0, size());
        insertRows(at, rows.begin(), rows.end());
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
        removeRows(first, count);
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
        std::vector<Ptr> range;
        range.reserve(std::size_t(count));
        for (int i = from; i < from + count; ++i)
            range.push_back(at(i));
        removeRows(from, count);
        insertRows(to, range.begin(), range.end());
        // Qt counts the destination before the move: past the range when moving down.
        const int destination = to > from ? to + count : to;
        m_changes.push_back(Change{Kind::Moved, from, from + count - 1, destination, {}});
    }

    void replace(int i, Ptr row)
    {
        if (i < 0 || i >= size() || !row || at(i) == row)
            return;
        takeParts();
        const int k = partAt(i);
        writablePart(k)[std::size_t(i - m_starts[std::size_t(k)])] = row;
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
        m_edited = true;
        m_parts.clear();
        m_owned.clear();
        for (std::size_t i = 0; i < rows.size(); i += std::size_t(detail::kListPartRows)) {
            const auto last = rows.begin() + std::ptrdiff_t(std::min(rows.size(), i + std::size_t(detail::kListPartRows)));
            m_parts.push_back(std::make_shared<std::vector<Ptr>>(rows.begin() + std::ptrdiff_t(i), last));
            m_owned.push_back(true);
        }
        restart();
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
            auto parts = std::make_shared<detail::ListParts<Ptr>>();
            parts->parts.assign(m_parts.begin(), m_parts.end());
            parts->starts = m_starts;
            m_committed = ListRows<Row>(std::move(parts), detail::nextListRevision());
            // The committed value shares every part now.
            std::fill(m_owned.begin(), m_owned.end(), false);
        }
        return *m_committed;
    }

    ListUpdate<Row> update() const { return ListUpdate<Row>{m_from.revision(), commit(), m_changes}; }

private:
    static constexpr std::size_t kPart = std::size_t(detail::kListPartRows);

    // The part holding row i (of the editor's parts).
    int partAt(int i) const
    {
        return int(std::upper_bound(m_starts.begin() + 1, m_starts.end() - 1, i) - m_starts.begin()) - 1;
    }

    void takeParts()
    {
        m_committed.reset();
        if (m_edited)
            return;
        m_edited = true;
        const auto &from = *m_from.m_parts;
        m_parts.reserve(from.parts.size() + 1);
        for (const auto &part : from.parts)
            m_parts.push_back(std::const_pointer_cast<std::vector<Ptr>>(part));
        m_owned.assign(m_parts.size(), false);
        m_starts = from.starts;
    }

    // Part k, copied first when a list value shares it.
    std::vector<Ptr> &writablePart(int k)
    {
        const auto i = std::size_t(k);
        if (!m_owned[i]) {
            m_parts[i] = std::make_shared<std::vector<Ptr>>(*m_parts[i]);
            m_owned[i] = true;
        }
        return *m_parts[i];
    }

    // The parts' starts again (a few hundred rows a part: few to add up).
    void restart()
    {
        m_starts.resize(m_parts.size() + 1);
        m_starts[0] = 0;
        for (std::size_t i = 1; i <= m_parts.size(); ++i)
            m_starts[i] = m_starts[i - 1] + int(m_parts[i - 1]->size());
    }

    template <class It>
    void insertRows(int at, It first, It last)
    {
        takeParts();
        if (m_parts.empty()) {
            m_parts.push_back(std::make_shared<std::vector<Ptr>>());
            m_owned.push_back(true);
            restart();
        }
        const int k = at >= size() ? int(m_parts.size()) - 1 : partAt(at);
        auto &part = writablePart(k);
        part.insert(part.begin() + (at - m_starts[std::size_t(k)]), first, last);
        if (part.size() > 2 * kPart) {
            // Split into parts of kPart rows (the last one takes the rest).
            std::vector<std::shared_ptr<std::vector<Ptr>>> pieces;
            for (std::size_t i = 0; i < part.size(); i += kPart) {
                const std::size_t end = part.size() - i < 2 * kPart ? part.size() : i + kPart;
                pieces.push_back(std::make_shared<std::vector<Ptr>>(part.begin() + std::ptrdiff_t(i), part.begin() + std::ptrdiff_t(end)));
                if (end == part.size())
                    break;
            }
            m_parts.erase(m_parts.begin() + k);
            m_parts.insert(m_parts.begin() + k, pieces.begin(), pieces.end());
            m_owned.erase(m_owned.begin() + k);
            m_owned.insert(m_owned.begin() + k, pieces.size(), true);
        }
        restart();
    }

    void removeRows(int first, int count)
    {
        takeParts();
        const int k0 = partAt(first);
        // From the last part on, so the parts before keep their numbers.
        for (int k = partAt(first + count - 1); k >= k0; --k) {
            const int start = m_starts[std::size_t(k)];
            auto &part = writablePart(k);
            const int lo = std::max(first, start) - start;
            const int hi = std::min(first + count, start + int(part.size())) - start;
            part.erase(part.begin() + lo, part.begin() + hi);
            if (part.empty()) {
                m_parts.erase(m_parts.begin() + k);
                m_owned.erase(m_owned.begin() + k);
            }
        }
        // A part left small joins a neighbour, so parts stay few.
        const int m = std::min(k0, int(m_parts.size()) - 1);
        if (m >= 0 && m_parts[std::size_t(m)]->size() < kPart / 4) {
            const int a = m + 1 < int(m_parts.size()) ? m : m - 1;
            if (a >= 0 && m_parts[std::size_t(a)]->size() + m_parts[std::size_t(a + 1)]->size() <= 2 * kPart) {
                const auto next = m_parts[std::size_t(a + 1)];
                auto &part = writablePart(a);
                part.insert(part.end(), next->begin(), next->end());
                m_parts.erase(m_parts.begin() + a + 1);
                m_owned.erase(m_owned.begin() + a + 1);
            }
        }
        restart();
    }

    ListRows<Row> m_from;
    // The editor's parts once it edited: shared with a list value unless owned.
    bool m_edited = false;
    std::vector<std::shared_ptr<std::vector<Ptr>>> m_parts;
    mutable std::vector<bool> m_owned;
    std::vector<int> m_starts{0};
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
