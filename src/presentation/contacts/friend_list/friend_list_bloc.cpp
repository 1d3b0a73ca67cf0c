/*
 * Holds the friend list: loads it in pages, groups it under letters, records row edits for what
 * changed and filters it for search. Events start coroutines that emit a state before the request
 * and, if the answer still applies, another after it. New lists enter the state through
 * withFriends, so friends, groups, section keys and rows change together. Overlapping requests are
 * sorted out by m_loadSeq (a newer load wins), m_listGen (a page belongs to the list it was asked
 * for) and m_fullLoadRunning.
 */
#include "presentation/contacts/friend_list/friend_list_bloc.h"

#include "service/biz/biz_data_provider.h"

#include <algorithm>

namespace {

const QString kOtherKey = QStringLiteral("#");

} // namespace

// An unset field in the changes means "keep the old value", so a change alone cannot empty cursor
// or error. The two flags do that, and they run last, so they win over a value passed in the same
// call.
FriendListState FriendListState::copyWith(const Changes &c, bool clearCursor, bool clearError) const
{
    FriendListState s = *this;
    if (c.friends)
        s.friends = *c.friends;
    if (c.rows) {
        // Rows and the update that led to them are set as a pair. A copy without new rows still
        // carries the previous rowUpdate.
        s.rows = c.rows->after;
        s.rowUpdate = *c.rows;
    }
    if (c.groupedFriends)
        s.groupedFriends = *c.groupedFriends;
    if (c.sectionKeys)
        s.sectionKeys = *c.sectionKeys;
    if (c.isLoading)
        s.isLoading = *c.isLoading;
    if (c.isLoadingMore)
        s.isLoadingMore = *c.isLoadingMore;
    if (c.hasMore)
        s.hasMore = *c.hasMore;
    if (c.cursor)
        s.cursor = c.cursor;
    if (c.error)
        s.error = c.error;
    if (c.searchQuery)
        s.searchQuery = *c.searchQuery;
    if (c.filteredFriends)
        s.filteredFriends = *c.filteredFriends;
    if (c.isSearchMode)
        s.isSearchMode = *c.isSearchMode;
    if (c.loaded)
        s.loaded = *c.loaded;
    if (clearCursor)
        s.cursor.reset();
    if (clearError)
        s.error.reset();
    return s;
}

FriendListBloc::FriendListBloc(ContactServices &services)
    : Bloc(FriendListState{}, QStringLiteral("FriendListBloc")), m_services(services)
{
    on<LoadFriends>([this](const LoadFriends &) { return onLoad(); });
    on<LoadMoreFriends>([this](const LoadMoreFriends &) { return onLoadMore(); });
    on<SearchFriends>([this](const SearchFriends &e) { return onSearch(e.text); });
    if (m_services.biz) {
        // A change signal queues a reload from the first page instead of patching the list.
        // Without biz, nothing here triggers that reload.
        m_friendListChanged = m_services.biz->onFriendListChanged().listen([this](const Unit &) { add(LoadFriends{}); });
    }
}

void FriendListBloc::onClose()
{
    m_friendListChanged.cancel();
}

// Friends keep their incoming order inside a group; only the keys are sorted. Initials B, empty, A
// give the keys A, B, #.
FriendGrouping FriendListBloc::groupFriends(const QList<FriendItem> &friends)
{
    FriendGrouping g;
    for (const FriendItem &f : friends) {
        const QString key = f.nameInitial.isEmpty() ? kOtherKey : f.nameInitial;
        auto it = g.groups.find(key);
        if (it == g.groups.end()) {
            g.groups.insert(key, {f});
            g.keys << key;
        } else {
            it->append(f);
        }
    }
    // QString's operator< compares UTF-16 code units.
    std::sort(g.keys.begin(), g.keys.end(), [](const QString &a, const QString &b) {
        // By code unit "#" would come before "A", so it is forced to the end. Two "#" keys compare
        // false, as std::sort needs a strict ordering.
        if (a == kOtherKey || b == kOtherKey)
            return b == kOtherKey && a != kOtherKey;
        return a < b;
    });
    return g;
}

// A blank query matches nobody rather than everybody. Otherwise a friend matches by name, ignoring
// case, or by any run of digits in the number: "23" finds 1234.
QList<FriendItem> FriendListBloc::filterFriends(const QList<FriendItem> &friends, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    QList<FriendItem> out;
    if (needle.isEmpty())
        return out;
    for (const FriendItem &f : friends) {
        if (f.displayName().toLower().contains(needle) || QString::number(f.vanityNumber).contains(needle))
            out << f;
    }
    return out;
}

namespace {

// Must yield the same key as groupFriends, because editRows places appended friends by it.
QString keyOf(const FriendItem &f)
{
    return f.nameInitial.isEmpty() ? kOtherKey : f.nameInitial;
}

// Must order keys as groupFriends does, or appended sections would land elsewhere than rowsOf puts
// them.
bool keyBefore(const QString &a, const QString &b)
{
    if (a == kOtherKey || b == kOtherKey)
        return b == kOtherKey && a != kOtherKey;
    return a < b;
}

// An empty friendItem is what marks a row as a header; editRows finds the sections by it.
utils::RowPtr<FriendRow> letterRow(const QString &key)
{
    return std::make_shared<const FriendRow>(FriendRow{key, std::nullopt});
}

utils::RowPtr<FriendRow> friendRow(const FriendItem &f)
{
    return std::make_shared<const FriendRow>(FriendRow{QString(), f});
}

std::vector<utils::RowPtr<FriendRow>> rowsOf(const FriendGrouping &g)
{
    std::vector<utils::RowPtr<FriendRow>> rows;
    for (const QString &key : g.keys) {
        rows.push_back(letterRow(key));
        for (const FriendItem &f : g.groups.value(key))
            rows.push_back(friendRow(f));
    }
    return rows;
}

} // namespace

utils::ListUpdate<FriendRow> FriendListBloc::editRows(const FriendRows &shown, const FriendGrouping &next,
                                                      const QList<FriendItem> &added, bool appended)
{
    utils::ListEditor<FriendRow> e(shown);
    if (shown.isEmpty()) {
        auto rows = rowsOf(next);
        if (!rows.empty())
            e.reset(std::move(rows));
        return e.update();
    }
    // Relies on the added friends following all the shown ones. Each then belongs at the end of
    // its section, which gives the same rows as rowsOf(next) without comparing the whole list.
    if (appended) {
        // Where each letter's section ends in the shown rows, in their order.
        struct Section {
            QString key;
            int header = 0;
            int end = 0;
        };
        std::vector<Section> sections;
        for (int i = 0; i < shown.size(); ++i) {
            if (!shown[i].friendItem)
                sections.push_back({shown[i].letter, i, i + 1});
            else if (!sections.empty())
                sections.back().end = i + 1;
        }
        QHash<QString, QList<FriendItem>> byKey;
        QStringList keys;
        for (const FriendItem &f : added) {
            const QString key = keyOf(f);
            if (!byKey.contains(key))
                keys << key;
            byKey[key].append(f);
        }
        std::sort(keys.begin(), keys.end(), keyBefore);
        // From the last place up, so the places found in the shown rows stay right.
        for (auto k = keys.crbegin(); k != keys.crend(); ++k) {
            // Finds the key's own section or, failing that, the first one that must come after it.
            // With A, a1, C, c1 shown and a2, b1, c2 added: c2 goes in at 4, then B and b1 at 2,
            // then a2 also at 2. Going backwards is what puts a2 ahead of B.
            const auto it = std::find_if(sections.begin(), sections.end(), [&](const Section &s) { return !keyBefore(s.key, *k); });
            std::vector<utils::RowPtr<FriendRow>> rows;
            int at = 0;
            if (it != sections.end() && it->key == *k) {
                at = it->end;
            } else {
                at = it == sections.end() ? shown.size() : it->header;
                rows.push_back(letterRow(*k));
            }
            for (const FriendItem &f : byKey.value(*k))
                rows.push_back(friendRow(f));
            e.insert(at, std::move(rows));
        }
        return e.update();
    }
    // A reloaded list: the rows both share at the start and the end stay as they are.
    const auto rows = rowsOf(next);
    const int oldSize = shown.size();
    const int newSize = int(rows.size());
    int head = 0;
    while (head < oldSize && head < newSize && shown[head] == *rows[std::size_t(head)])
        ++head;
    int tail = 0;
    // Subtracting head keeps the two shared ends from overlapping when rows repeat.
    while (tail < oldSize - head && tail < newSize - head
           && shown[oldSize - 1 - tail] == *rows[std::size_t(newSize - 1 - tail)])
        ++tail;
    // The differing middle is replaced in place as far as both sides reach, and only the surplus
    // is removed or inserted. With 10 old rows, 12 new, head 4 and tail 5, the middles are 1 and 3
    // long: row 4 is replaced and two rows go in at 5.
    const int common = std::min(oldSize - head - tail, newSize - head - tail);
    for (int i = 0; i < common; ++i)
        if (shown[head + i] != *rows[std::size_t(head + i)])
            e.replace(head + i, rows[std::size_t(head + i)]);
    if (oldSize - head - tail > common)
        e.remove(head + common, oldSize - head - tail - common);
    if (newSize - head - tail > common)
        e.insert(head + common, {rows.begin() + head + common, rows.begin() + (newSize - tail)});
    return e.update();
}

FriendListState FriendListBloc::withFriends(const QList<FriendItem> &friends, FriendListState::Changes more,
                                            const QList<FriendItem> &appended) const
{
    const FriendGrouping g = groupFriends(friends);
    // An empty page leaves appended empty and takes the comparing path, which finds no difference.
    more.rows = editRows(state().rows, g, appended, !appended.isEmpty());
    more.friends = friends;
    more.groupedFriends = g.groups;
    more.sectionKeys = g.keys;
    return state().copyWith(more);
}

void FriendListBloc::ensureUsersOf(const QList<FriendItem> &friends)
{
    if (!m_services.biz)
        return;
    QStringList ids;
    for (const FriendItem &f : friends) {
        if (!f.accid.isEmpty())
            ids << f.accid;
    }
    if (!ids.isEmpty())
        m_services.biz->ensureUsers(ids);
}

QCoro::Task<> FriendListBloc::onLoad()
{
    const quint64 seq = ++m_loadSeq;
    // Makes a pending onLoadMore drop its page.
    ++m_listGen;
    // A next page still on its way belongs to the list this load replaces.
    emitState(state().copyWith({.isLoading = true, .isLoadingMore = false}, true, true));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.getFriendList(std::nullopt);
    // The alive token is tested first, since m_loadSeq is a member. If a second load began
    // meanwhile, this one holds the lower number and leaves the state to the newer.
    if (!alive || seq != m_loadSeq)
        co_return;
    if (result.isFailure()) {
        // Friends and rows from an earlier load stay in the state.
        FriendListState::Changes c{.isLoading = false, .error = result.failure().message, .loaded = false};
        emitState(state().copyWith(c));
        co_return;
    }
    const FriendListPage page = result.takeData();
    FriendListState::Changes c{.isLoading = false, .hasMore = page.hasMore, .cursor = page.nextCursor, .loaded = true};
    if (state().isSearchMode)
        c.filteredFriends = filterFriends(page.items, state().searchQuery);
    emitState(withFriends(page.items, c).copyWith({}, !page.nextCursor));
    ensureUsersOf(page.items);
}

QCoro::Task<> FriendListBloc::onLoadMore()
{
    if (state().isLoadingMore || !state().hasMore)
        co_return;
    const quint64 gen = m_listGen;
    const auto cursor = state().cursor;
    emitState(state().copyWith({.isLoadingMore = true}));
    const auto alive = this->alive();
    auto result = co_await m_services.backend.getFriendList(cursor);
    // Returns without resetting isLoadingMore, because whoever raised m_listGen clears it.
    if (!alive || gen != m_listGen)
        co_return;
    if (result.isFailure()) {
        // Cursor and hasMore are untouched, so the next request asks for the same page again.
        emitState(state().copyWith({.isLoadingMore = false}));
        co_return;
    }
    const FriendListPage page = result.takeData();
    const QList<FriendItem> all = state().friends + page.items;
    FriendListState::Changes c{.isLoadingMore = false, .hasMore = page.hasMore, .cursor = page.nextCursor};
    if (state().isSearchMode)
        c.filteredFriends = filterFriends(all, state().searchQuery);
    // On the last page the empty cursor in the changes would keep the old one, hence the second
    // copy that clears it.
    emitState(withFriends(all, c, page.items).copyWith({}, !page.nextCursor));
    ensureUsersOf(page.items);
}

QCoro::Task<> FriendListBloc::onSearch(QString text)
{
    const QString query = text.trimmed();
    if (query.isEmpty()) {
        // Leaving search does not stop a full load under way; its list is still taken over, just
        // not filtered.
        emitState(state().copyWith({.searchQuery = QString(), .filteredFriends = QList<FriendItem>(), .isSearchMode = false}));
        co_return;
    }
    // The result shows at once from the friends loaded so far.
    emitState(state().copyWith(
        {.searchQuery = query, .filteredFriends = filterFriends(state().friends, query), .isSearchMode = true}));
    // With no more pages, the filter above has already seen the whole list.
    if (!state().hasMore || m_fullLoadRunning)
        co_return;
    // One full load at a time; when it lands it filters with the newest query.
    m_fullLoadRunning = true;
    const quint64 seq = m_loadSeq;
    const auto alive = this->alive();
    auto result = co_await m_services.backend.getAllFriends();
    if (!alive)
        co_return;
    // Reset before the checks below, so a failed or outdated load does not block the next search
    // from trying again.
    m_fullLoadRunning = false;
    // An empty answer is ignored like a failure, and the friends loaded so far remain.
    if (seq != m_loadSeq || result.isFailure() || result.data().isEmpty())
        co_return;
    const QList<FriendItem> all = result.takeData();
    // The complete list replaces the paged one, so a page still on its way must not be appended to
    // it.
    ++m_listGen;
    FriendListState::Changes c{.isLoadingMore = false, .hasMore = false};
    if (state().isSearchMode)
        c.filteredFriends = filterFriends(all, state().searchQuery);
    emitState(withFriends(all, c).copyWith({}, true));
    ensureUsersOf(all);
}
