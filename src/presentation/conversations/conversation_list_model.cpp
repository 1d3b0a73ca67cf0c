/*
 * Moves a view from the list it shows to a newer one by reporting row changes in place of a reset.
 * An update that starts from the shown revision is replayed as it is; other lists go to showRows,
 * which edits the shown rows in a ListEditor and hands the recorded steps to apply(). Rows are
 * matched by conversation id, so a row with a new value keeps its place. The counters listen to
 * the model's own signals and so cover both routes.
 */
#include "presentation/conversations/conversation_list_model.h"

#include <QSet>

namespace {

// Equal pointers settle it without comparing ids; two different ones are dereferenced, so neither
// may be null.
bool sameId(const ConversationRowPtr &a, const ConversationRowPtr &b)
{
    return a == b || a->conversationId() == b->conversationId();
}

} // namespace

ConversationListModel::ConversationListModel(QObject *parent) : RowListModel(parent)
{
    connect(this, &QAbstractItemModel::modelReset, this, [this] { ++m_counts.resets; });
    // First and last are inclusive: rows 2 to 4 add 3.
    connect(this, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { m_counts.inserted += last - first + 1; });
    connect(this, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { m_counts.removed += last - first + 1; });
    connect(this, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int first, int last) { m_counts.moved += last - first + 1; });
    connect(this, &QAbstractItemModel::dataChanged, this, [this](const QModelIndex &a, const QModelIndex &b, const QList<int> &roles) {
        if (roles != QList<int>{Qt::DecorationRole}) // not a repaint for an arrived avatar
            m_counts.changed += b.row() - a.row() + 1;
    });
}

QVariant ConversationListModel::dataFor(const UnifiedConversation &r, int role) const
{
    if (role == ConversationIdRole)
        return r.conversationId();
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
        return r.displayName();
    return {};
}

int ConversationListModel::indexOfId(const QString &conversationId) const
{
    return rows().indexOf([&](const UnifiedConversation &r) { return r.conversationId() == conversationId; });
}

void ConversationListModel::repaintRow(const QString &conversationId)
{
    const int i = indexOfId(conversationId);
    // The row may have left the list before its avatar arrived; nothing is sent then.
    if (i >= 0)
        emit dataChanged(index(i), index(i), {Qt::DecorationRole});
}

void ConversationListModel::show(const ConversationListUpdate &update)
{
    // An equal list reports nothing, but the first one has to go on even when it is empty, so that
    // m_shown is set.
    if (m_shown && update.after == rows())
        return;
    // Changes hold only against the list they start from, so a missed revision means comparing
    // instead.
    if (m_shown && update.fromRevision == rows().revision() && !update.changes.empty()) {
        apply(update);
        return;
    }
    // Compared, then the holder's list taken as the shown one, so its next changes replay.
    showRows(update.after.rows(), &update.after);
}

void ConversationListModel::setRows(const ConversationRows &next)
{
    showRows(next, nullptr);
}

void ConversationListModel::showRows(const ConversationRows &next, const ConversationListRows *as)
{
    // The first list, and any list after an empty one, has no rows to keep.
    if (!m_shown || rowCount() == 0) {
        m_shown = true;
        RowListModel::setRows(as ? *as : utils::makeListRows(next));
        return;
    }

    utils::ListEditor<UnifiedConversation> e(rows());
    const int n0 = e.size();
    const int n1 = int(next.size());
    int prefix = 0;
    while (prefix < n0 && prefix < n1 && sameId(e.at(prefix), next[std::size_t(prefix)]))
        ++prefix;
    int suffix = 0;
    while (suffix < n0 - prefix && suffix < n1 - prefix && sameId(e.at(n0 - 1 - suffix), next[std::size_t(n1 - 1 - suffix)]))
        ++suffix;

    // Rows that kept their place but changed their value.
    for (int i = 0; i < prefix; ++i)
        e.replace(i, next[std::size_t(i)]);

    // The window between prefix and suffix: removals first, then the new order by moves and inserts.
    const int newEnd = n1 - suffix;
    // Shown A B C D, next A D B: the prefix is A, C is removed, D moves from 2 to 1, and B then
    // stands right. The shown list must hold an id once, as a second copy of a wanted id would be
    // left over.
    QSet<QString> wanted;
    for (int i = prefix; i < newEnd; ++i)
        wanted.insert(next[std::size_t(i)]->conversationId());
    int end = n0 - suffix;
    // From the back, so a removal leaves the positions still to be visited unchanged; unwanted
    // neighbours go in one call.
    for (int i = end - 1; i >= prefix;) {
        if (wanted.contains(e.at(i)->conversationId())) {
            --i;
            continue;
        }
        int first = i;
        while (first - 1 >= prefix && !wanted.contains(e.at(first - 1)->conversationId()))
            --first;
        e.remove(first, i - first + 1);
        end -= i - first + 1;
        i = first - 1;
    }
    for (int i = prefix; i < newEnd; ++i) {
        const auto &want = next[std::size_t(i)];
        if (i < end && sameId(e.at(i), want)) {
            e.replace(i, want);
            continue;
        }
        int j = -1;
        const QString &id = want->conversationId();
        // Rows before i are final and row i was just compared, so the search starts behind it.
        for (int k = i + 1; k < end; ++k) {
            if (e.at(k)->conversationId() == id) {
                j = k;
                break;
            }
        }
        if (j >= 0) {
            e.move(j, i);
            e.replace(i, want);
        } else {
            e.insert(i, {want});
            ++end;
        }
    }

    // The suffix, now at its final place.
    for (int k = 0; k < suffix; ++k) {
        const int i = n1 - suffix + k;
        e.replace(i, next[std::size_t(i)]);
    }
    // With a list given, the update is applied even without changes: the model has to take over
    // that list's revision for the next replay.
    if (!e.hasChanges() && !as)
        return;
    apply(ConversationListUpdate{rows().revision(), as ? *as : e.commit(), e.changes()});
}
