// The message history holder: paging, merging IM reports into both tabs, sending,
// quoting, revoking, deleting and clearing.

#include "test_main.h"
#include "await_task.h"
#include "history_fixture.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message_index.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {
// Drives the message history holder with events and checks the state it publishes and the calls it
// makes to the IM service. A test first queues page replies in the fixture, then selects a
// conversation in a tab, adds events, and runs the pending work with settle() or advance() before
// reading anything. Two tabs, all and ongoing, load separately but receive the same merges when
// they show the same conversation. One test leaves the fixture out and works on the message index
// directly, counting the rows it reads.
const QString kTeam = QStringLiteral("me|2|t1");
const QString kP2p = QStringLiteral("me|1|u1");
} // namespace

class TestHistoryBloc : public QObject {
    Q_OBJECT
private slots:
    void paging_data();
    void paging();
    void pageQueryAsksTenNewestWithinAYear();
    void olderPageRepeatingLoadedMessagesAddsThemOnce();
    void stalePageAfterSwitchIsDroppedAndPagingRecovers();
    void messagesReportedDuringFirstLoadAreKept();
    void offlineBatchKeepsTimeOrder_data();
    void offlineBatchKeepsTimeOrder();
    void bothTabsShareMerges();
    void sendStatusAppendsThenReplacesInPlace();
    void updateReplacesOnlyHeldMessages();
    void everyEditPublishesItsRowChanges();
    void aMessageIsFoundByItsIdNotByAScan();
    void mergesIntoALongChatByTheIndex();
    void ownRevokeIsNotHandledTwice();
    void revokeTips_data();
    void revokeTips();
    void revokeTipAfterTheBlocIsGone();
    void revokedIdsForgottenAbove100();
    void failedRevokeChangesNothing();
    void mentionsExtension_data();
    void mentionsExtension();
    void quoteReplyGoesToConversationShownNow();
    void quoteFailsToCreateKeepsQuote();
    void deleteForAll_data();
    void deleteForAll();
    void deletedNotificationClearsMatchingMention();
    void clearConversation_data();
    void clearConversation();
    void clearEmptiesEverything();
    void senderPreloadBatchesTeamSenders();
};

void TestHistoryBloc::paging_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<bool>("hasMoreAfterFirst");
    QTest::addColumn<int>("older");
    QTest::addColumn<bool>("hasMoreAfterOlder");
    // A page shorter than the ten asked for ends the history. The -1 marks a case where no second
    // page may be requested.
    QTest::newRow("9 ends paging") << 9 << false << -1 << false;
    // A history of exactly ten messages looks as if it had more, so one further request, answered
    // with nothing, is needed to learn that it ends.
    QTest::newRow("10 then 0") << 10 << true << 0 << false;
    QTest::newRow("10 then 4") << 10 << true << 4 << false;
    QTest::newRow("10 then 10") << 10 << true << 10 << true;
}

void TestHistoryBloc::paging()
{
    QFETCH(int, first);
    QFETCH(bool, hasMoreAfterFirst);
    QFETCH(int, older);
    QFETCH(bool, hasMoreAfterOlder);
    HistoryFixture f;
    // The page covers the times 1000 - first + 1 to 1000, so ten messages are m991 to m1000. The
    // service delivers them newest first and the tab holds them the other way round.
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, first, 1000));
    f.select(ChatType::all, kTeam);
    QCOMPARE(f.tab(ChatType::all).messages.size(), first);
    QCOMPARE(f.tab(ChatType::all).hasMore, hasMoreAfterFirst);
    QCOMPARE(f.tab(ChatType::all).loading, false);
    QCOMPARE(f.tab(ChatType::all).anchorIndex, 0);
    // Oldest first.
    QCOMPARE(f.tab(ChatType::all).messages.at(0)->createTime, 1000 - first + 1);
    if (older < 0) {
        f.bloc->add(HistoryLoadMore{ChatType::all});
        f.settle();
        QCOMPARE(f.nim.count("getMessageList"), 1); // no more pages: nothing asked
        return;
    }
    // The older page continues right below the loaded one under another id prefix: with 10 loaded
    // and 4 older it is o987 to o990.
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, older, 1000 - first, "o"));
    f.bloc->add(HistoryLoadMore{ChatType::all});
    f.settle();
    const auto &t = f.tab(ChatType::all);
    QCOMPARE(t.messages.size(), first + older);
    // The anchor is the number of rows put above, so it points at the row that was first before.
    // After 4 older rows, row 4 is m991 and the view can keep its place.
    QCOMPARE(t.anchorIndex, older);
    QCOMPARE(t.hasMore, hasMoreAfterOlder);
    QCOMPARE(t.loadingMore, false);
    // The oldest loaded message is the starting point of the next query, m991 when ten are loaded.
    QCOMPARE(f.nim.pageQueries.last().anchorMessage->messageClientId, QStringLiteral("m%1").arg(1000 - first + 1));
    if (older > 0)
        QCOMPARE(t.messages.at(0)->messageClientId, QStringLiteral("o%1").arg(1000 - first - older + 1));
}

void TestHistoryBloc::pageQueryAsksTenNewestWithinAYear()
{
    HistoryFixture f;
    f.select(ChatType::all, kTeam);
    QCOMPARE(f.nim.pageQueries.size(), 1);
    const auto &o = f.nim.pageQueries.first();
    QCOMPARE(o.limit, 10);
    QCOMPARE(o.direction, im::QueryDirection::Desc);
    QCOMPARE(o.onlyQueryLocal, false);
    // A year is 31,536,000 seconds, times 1000 for milliseconds. The LL suffix matters, as the
    // product of 31,536,000,000 does not fit a 32-bit int. The comparison is exact because the
    // fixture's own clock is read.
    QCOMPARE(o.beginTime, f.clock.clock.nowMs() - 31536000LL * 1000);
    // The first page has no starting message, which is what makes it the newest one.
    QVERIFY(!o.anchorMessage);
    // Selecting the conversation already shown reloads nothing.
    f.select(ChatType::all, kTeam);
    QCOMPARE(f.nim.pageQueries.size(), 1);
}

// The service's older page may begin with messages of the oldest loaded one's millisecond,
// which are loaded already: they stay once, the rest goes above.
void TestHistoryBloc::olderPageRepeatingLoadedMessagesAddsThemOnce()
{
    HistoryFixture f;
    QList<im::Message> first = page(kTeam, 10, 1000);
    // Two messages now share the millisecond 991, m991 and x991, so time alone cannot tell which
    // of them is already loaded.
    first << msg(QStringLiteral("x991"), kTeam, 991);
    f.nim.pages << im::Result<QList<im::Message>>::ok(first);
    f.select(ChatType::all, kTeam);
    QCOMPARE(f.tab(ChatType::all).messages.size(), 11);
    // The reply repeats both messages of millisecond 991 before eight new ones, m990 to m983. Of
    // the ten returned, eight are new: 11 + 8 = 19 rows.
    QList<im::Message> older{msg(QStringLiteral("x991"), kTeam, 991), msg(QStringLiteral("m991"), kTeam, 991)};
    older << page(kTeam, 8, 990);
    f.nim.pages << im::Result<QList<im::Message>>::ok(older);
    f.bloc->add(HistoryLoadMore{ChatType::all});
    f.settle();
    const QStringList ids = f.ids(ChatType::all);
    QCOMPARE(ids.size(), 19);
    QCOMPARE(ids.count(QStringLiteral("x991")), 1);
    QCOMPARE(ids.count(QStringLiteral("m991")), 1);
    QCOMPARE(ids.first(), QStringLiteral("m983"));
    // The anchor counts the rows really added, not the ten returned. Counting the repeated ones
    // would move the view two rows too far.
    QCOMPARE(f.tab(ChatType::all).anchorIndex, 8);
}

void TestHistoryBloc::stalePageAfterSwitchIsDroppedAndPagingRecovers()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 10, 1000));
    f.select(ChatType::all, kTeam);
    // The delay keeps the older page on its way while the tab switches, since settle() runs
    // pending work without letting these 500 ms pass.
    f.nim.pageDelayMs = 500;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 10, 990, "old"));
    f.bloc->add(HistoryLoadMore{ChatType::all});
    f.settle();
    QVERIFY(f.tab(ChatType::all).loadingMore);
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kP2p, 10, 2000, "p"));
    f.bloc->add(HistorySelectEvent{ChatType::all, kP2p});
    f.settle();
    // The switch does not leave the tab stuck paging.
    QCOMPARE(f.tab(ChatType::all).loadingMore, false);
    // The new conversation starts with paging open, although its own first page has not arrived
    // yet.
    QCOMPARE(f.tab(ChatType::all).hasMore, true);
    // The delay also holds for the new conversation's first page, so 600 ms lets both replies
    // arrive. The one for the team must not mix its rows into the other chat or move the anchor.
    f.advance(600);
    QCOMPARE(f.tab(ChatType::all).conversationId, kP2p);
    QCOMPARE(f.ids(ChatType::all).first(), QStringLiteral("p1991"));
    QCOMPARE(f.tab(ChatType::all).messages.size(), 10);
    QCOMPARE(f.tab(ChatType::all).anchorIndex, 0);
    // Paging the new conversation works.
    f.nim.pageDelayMs = 0;
    f.bloc->add(HistoryLoadMore{ChatType::all});
    f.settle();
    // Checking the query's conversation proves that a request really went out, which a leftover
    // loadingMore flag would have blocked.
    QCOMPARE(f.nim.pageQueries.last().conversationId, kP2p);
}

void TestHistoryBloc::messagesReportedDuringFirstLoadAreKept()
{
    HistoryFixture f;
    f.nim.pageDelayMs = 300;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 3, 1000));
    f.bloc->add(HistorySelectEvent{ChatType::all, kTeam});
    f.settle();
    QVERIFY(f.tab(ChatType::all).loading);
    // The user's own message is reported while the first page is still loading. Replacing the list
    // with the page on arrival would lose it; instead it is merged behind m1000 by its time, 1001.
    auto echo = msg("mine", kTeam, 1001, "me");
    echo.sendingState = im::SendingState::Sending;
    f.bloc->add(HistoryIncomingMessage{{echo}});
    f.settle();
    f.advance(400);
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m998", "m999", "m1000", "mine"}));
}

// A new device's first sync reports older messages too: rows stay in time order, and one older
// than a full page is left to paging (kept, the next page would start below a gap).
void TestHistoryBloc::offlineBatchKeepsTimeOrder_data()
{
    QTest::addColumn<int>("loaded");       // newest page: m(1001 - loaded) .. m1000
    QTest::addColumn<bool>("duringLoad");  // reported while the page was on its way
    QTest::addColumn<QStringList>("expected");
    const QStringList full = {"m991", "m992", "m993", "m994", "m995", "m996", "m997", "m998", "m999", "m1000"};
    // With ten loaded, more history may exist below m991, so x900 is left out. x995 has the same
    // time as m995 and goes after it, as a newcomer follows the rows of equal time.
    QTest::newRow("full page, after") << 10 << false << QStringList{full.mid(0, 5) + QStringList{"x995"} + full.mid(5) + QStringList{"x1001"}};
    // The result equals that of the row above: whether the batch comes before or after the page
    // must make no difference.
    QTest::newRow("full page, during") << 10 << true << QStringList{full.mid(0, 5) + QStringList{"x995"} + full.mid(5) + QStringList{"x1001"}};
    // Three messages are less than a full page, so nothing lies below them unseen and x900 can be
    // added at the top without leaving a gap.
    QTest::newRow("whole history, after") << 3 << false << QStringList{"x900", "x995", "m998", "m999", "m1000", "x1001"};
}

void TestHistoryBloc::offlineBatchKeepsTimeOrder()
{
    QFETCH(int, loaded);
    QFETCH(bool, duringLoad);
    QFETCH(QStringList, expected);
    HistoryFixture f;
    // One message is older than every page used here, one falls inside the full page's range, and
    // one is newer than everything loaded.
    const QList<im::Message> batch = {msg("x900", kTeam, 900), msg("x995", kTeam, 995), msg("x1001", kTeam, 1001)};
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, loaded, 1000));
    if (duringLoad) {
        f.nim.pageDelayMs = 500;
        f.bloc->add(HistorySelectEvent{ChatType::all, kTeam});
        f.settle();
        QVERIFY(f.tab(ChatType::all).loading);
        f.bloc->add(HistoryIncomingMessage{batch});
        f.settle();
        f.advance(600);
    } else {
        f.select(ChatType::all, kTeam);
        f.bloc->add(HistoryIncomingMessage{batch});
        f.settle();
    }
    QCOMPARE(f.ids(ChatType::all), expected);
}

void TestHistoryBloc::bothTabsShareMerges()
{
    HistoryFixture f;
    // Each tab asks for its own first page, so two replies are queued even though the conversation
    // is the same.
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000))
                 << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    f.select(ChatType::ongoing, kTeam);
    // The message y belongs to a conversation that neither tab shows, so it must appear in neither
    // list.
    f.bloc->add(HistoryIncomingMessage{{msg("x", kTeam, 1001), msg("y", "me|1|other", 1002)}});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m999", "m1000", "x"}));
    QCOMPARE(f.ids(ChatType::ongoing), (QStringList{"m999", "m1000", "x"}));
    f.bloc->add(HistoryDeleteMessage{{msg("x", kTeam, 1001)}});
    f.settle();
    // The service is asked once, although the message is removed from two tabs.
    QCOMPARE(f.nim.count("deleteMessage:x"), 1);
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m999", "m1000"}));
    QCOMPARE(f.ids(ChatType::ongoing), (QStringList{"m999", "m1000"}));
    // A message no tab holds is not deleted; a failed delete leaves it.
    f.bloc->add(HistoryDeleteMessage{{msg("ghost", kTeam, 5)}});
    // The code can be set after the first event was added because the ghost message must never
    // reach the service. Only the deletion of m999 meets the failure.
    f.nim.deleteCode = 500;
    f.bloc->add(HistoryDeleteMessage{{msg("m999", kTeam, 999)}});
    f.settle();
    QCOMPARE(f.nim.count("deleteMessage:ghost"), 0);
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m999", "m1000"}));
}

void TestHistoryBloc::sendStatusAppendsThenReplacesInPlace()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    auto sending = msg("c1", kTeam, 1001, "me");
    sending.sendingState = im::SendingState::Sending;
    f.bloc->add(HistoryIncomingMessage{{sending}});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m999", "m1000", "c1"}));
    // A newer message arrives before the status report, so a report that was appended again would
    // be seen: c1 would then stand after "later" or appear twice.
    f.bloc->add(HistoryIncomingMessage{{msg("later", kTeam, 1002)}});
    auto done = sending;
    done.sendingState = im::SendingState::Failed;
    // The report is matched by the client id and takes over row 2, where the sending message
    // stood.
    f.bloc->add(HistoryIncomingMessage{{done}});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m999", "m1000", "c1", "later"}));
    QCOMPARE(f.tab(ChatType::all).messages.at(2)->sendingState, im::SendingState::Failed);
    // An identical report publishes nothing.
    const MessageRows before = f.tab(ChatType::all).messages;
    f.bloc->add(HistoryIncomingMessage{{done}});
    f.settle();
    QVERIFY(f.tab(ChatType::all).messages == before);
}

void TestHistoryBloc::updateReplacesOnlyHeldMessages()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    auto changed = msg("m1000", kTeam, 1000, "u1", im::MessageType::Text, "edited");
    // Unlike an incoming message, an update never adds a row: "unknown" is dropped, while m1000
    // keeps its place and takes the new text.
    f.bloc->add(HistoryUpdateMessage{{changed, msg("unknown", kTeam, 1)}});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m999", "m1000"}));
    QCOMPARE(f.tab(ChatType::all).messages.at(1)->text, QStringLiteral("edited"));
}

// The list replays these instead of comparing lists: each edit names its rows and starts
// from the list the tab showed before.
void TestHistoryBloc::everyEditPublishesItsRowChanges()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    // Turns the published row changes into text such as "inserted 4-4,inserted 5-5". If the
    // changes start from a list other than the one noted before the step, the returned text
    // matches no expectation and the step fails.
    const auto changes = [&](quint64 from) {
        const TabHistory &t = f.tab(ChatType::all);
        if (t.changedFrom != from)
            return QStringLiteral("from another list");
        QStringList out;
        for (const MessageRowChange &c : t.changes()) {
            // The names are picked by the numeric value of the kind, so their order must follow
            // the order of the enum's values.
            const char *kinds[] = {"inserted", "removed", "moved", "changed", "reset"};
            out << QStringLiteral("%1 %2-%3").arg(QLatin1String(kinds[int(c.kind)])).arg(c.first).arg(c.last);
        }
        return out.join(QLatin1Char(','));
    };
    struct Step {
        const char *name;
        std::function<void()> act;
        QString expected;
    };
    auto sending = msg("c1", kTeam, 1001, "me");
    sending.sendingState = im::SendingState::Sending;
    auto failed = sending;
    failed.sendingState = im::SendingState::Failed;
    im::DeletedNotification deleted;
    deleted.messageRefer.conversationId = kTeam;
    deleted.messageRefer.messageClientId = "m1000";
    // The steps build on one another, so their order fixes the row numbers. The list starts as
    // m999, m1000; c1 takes row 2, "old" pushes everything down by one, and n1 and n2 take rows 4
    // and 5. The deletion then finds m1000 at row 2. Inserting or moving a step changes the
    // expectations after it.
    const std::vector<Step> steps = {
        {"own message appended", [&] { f.bloc->add(HistoryIncomingMessage{{sending}}); }, "inserted 2-2"},
        {"its send status replaced", [&] { f.bloc->add(HistoryIncomingMessage{{failed}}); }, "changed 2-2"},
        {"an older one in time order", [&] { f.bloc->add(HistoryIncomingMessage{{msg("old", kTeam, 500)}}); }, "inserted 0-0"},
        {"a batch of two", [&] { f.bloc->add(HistoryIncomingMessage{{msg("n1", kTeam, 2000), msg("n2", kTeam, 2001)}}); },
         "inserted 4-4,inserted 5-5"},
        {"an edit", [&] { f.bloc->add(HistoryUpdateMessage{{msg("n1", kTeam, 2000, "u1", im::MessageType::Text, "e")}}); },
         "changed 4-4"},
        {"a deletion", [&] { f.bloc->add(HistoryMessageDeleted{{deleted}}); }, "removed 2-2"},
    };
    for (const Step &step : steps) {
        // The revision must be read before the step acts, as it identifies the list that the
        // changes are to be applied to.
        const quint64 before = f.tab(ChatType::all).messages.revision();
        step.act();
        f.settle();
        QVERIFY2(f.tab(ChatType::all).messages.revision() != before, step.name);
        QCOMPARE(changes(before), step.expected);
    }
    QCOMPARE(f.ids(ChatType::all), (QStringList{"old", "m999", "c1", "n1", "n2"}));
}

namespace {
// The rows a search reads, counted.
struct CountedRows {
    // Held by reference, so the list must outlive this wrapper. Together with size() and at() this
    // is all the index needs from a list.
    const MessageRows &rows;
    mutable int reads = 0;
    int size() const { return rows.size(); }
    const MessagePtr &at(int i) const
    {
        // Counts calls and not distinct rows, so reading one row twice costs two. Asking for the
        // size is free.
        ++reads;
        return rows.at(i);
    }
};
} // namespace

// Among the 10,000 rows of a long chat a message not held is known absent without reading a
// row, a held one found in a binary search's reads; the index follows the edits of the rows
// (older pages, new messages, a replacement with another time, one without a time, a removal).
void TestHistoryBloc::aMessageIsFoundByItsIdNotByAScan()
{
    QList<im::Message> all = page(kTeam, 10000, 20000);
    // The generated page is newest first, while rows are held oldest first. After the reversal row
    // 0 is m10001 and row 9999 is m20000.
    std::reverse(all.begin(), all.end());
    std::vector<MessagePtr> loaded;
    for (const im::Message &m : all)
        loaded.push_back(std::make_shared<const im::Message>(m));
    utils::ListEditor<im::Message> first(MessageRows{});
    first.append(std::move(loaded));
    TabHistory tab = TabHistory{}.copyWith({.conversationId = kTeam, .messages = first.commit()});
    MessageIndex index;
    index.follow(tab);
    QCOMPARE(index.size(), 10000);
    // Looks up an id and returns its row, or -1 when absent. Exceeding the allowed reads gives -2,
    // which no expectation uses, so a correct but slow lookup fails as well.
    const auto find = [&](const QString &id, int maxReads) {
        CountedRows rows{tab.messages};
        const int at = index.find(rows, id);
        if (rows.reads > maxReads)
            qWarning() << id << "read" << rows.reads << "rows";
        return rows.reads <= maxReads ? at : -2;
    };
    QCOMPARE(find(QStringLiteral("new"), 0), -1);
    // Halving 10,000 rows takes about 14 steps, since 2^14 is 16,384. The limit of 20 leaves a
    // little room but rules out a scan.
    QCOMPARE(find(QStringLiteral("m20000"), 20), 9999);
    QCOMPARE(find(QStringLiteral("m10001"), 20), 0);
    QCOMPARE(find(QStringLiteral("m15000"), 20), 4999);

    utils::ListEditor<im::Message> rows(tab.messages);
    rows.prepend({std::make_shared<const im::Message>(msg("older", kTeam, 5))});
    rows.append({std::make_shared<const im::Message>(msg("newer", kTeam, 30000))});
    // The row inserted on top has moved m15000 from 4999 to 5000. Its new time, 25000, no longer
    // fits between its neighbours, so a search by time cannot reach it.
    rows.replace(5000, std::make_shared<const im::Message>(msg("m15000", kTeam, 25000)));
    // Row 2 is m10002, behind "older" and m10001. The removal takes back the shift for the rows
    // below it, so m20000 is at 9999 again and m15000 at 4999.
    rows.remove(2);
    rows.append({std::make_shared<const im::Message>(msg("untimed", kTeam, 0))});
    tab = tab.edited(rows);
    // The index catches up with all five edits in one call, including the ones whose row numbers
    // depend on earlier edits.
    index.follow(tab);
    QCOMPARE(find(QStringLiteral("older"), 20), 0);
    QCOMPARE(find(QStringLiteral("newer"), 20), 10000);
    QCOMPARE(find(QStringLiteral("m20000"), 20), 9999);
    // Out of time order: found from the newest end, read as often as the scan did.
    QCOMPARE(find(QStringLiteral("untimed"), 20), 10001);
    // The limit covers a full scan of the 10,002 rows plus the reads of a binary search that
    // failed first.
    QCOMPARE(find(QStringLiteral("m15000"), 10100), 4999);
    // The removed row: missed once, then known absent.
    QCOMPARE(find(QStringLiteral("m10002"), 10100), -1);
    QCOMPARE(find(QStringLiteral("m10002"), 0), -1);
    // A list taken whole is indexed again.
    tab = tab.copyWith({.messages = MessageRows{}});
    index.follow(tab);
    QCOMPARE(index.size(), 0);
    QCOMPARE(find(QStringLiteral("m20000"), 0), -1);
}

// The holder finds what the IM service reports by the index: messages merged into a chat of
// thousands of loaded rows land and replace as they did with a scan.
void TestHistoryBloc::mergesIntoALongChatByTheIndex()
{
    HistoryFixture f;
    // The replies are far longer than the ten messages asked for, which gives each tab a long
    // list, m2001 to m5000, in a single load.
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 3000, 5000))
                 << im::Result<QList<im::Message>>::ok(page(kTeam, 3000, 5000));
    f.select(ChatType::all, kTeam);
    f.select(ChatType::ongoing, kTeam);
    QCOMPARE(f.tab(ChatType::all).messages.size(), 3000);
    // A time of 0 stands for a message that has none yet. It must go to the end of the chat and
    // not to the top, where its number would put it.
    auto sending = msg("c1", kTeam, 0, "me");
    sending.sendingState = im::SendingState::Sending;
    f.bloc->add(HistoryIncomingMessage{{msg("n1", kTeam, 6000), sending, msg("x4000", kTeam, 4000)}});
    f.settle();
    auto sent = sending;
    // The sent message comes back with a real time. It is still found by its id and stays the last
    // row, because 6001 is later than n1's 6000.
    sent.createTime = 6001;
    sent.sendingState = im::SendingState::Succeeded;
    f.bloc->add(HistoryIncomingMessage{{sent, msg("n1", kTeam, 6000, "u1", im::MessageType::Text, "again")}});
    f.bloc->add(HistoryUpdateMessage{{msg("m2001", kTeam, 2001, "u1", im::MessageType::Text, "edited")}});
    im::DeletedNotification deleted;
    deleted.messageRefer.conversationId = kTeam;
    deleted.messageRefer.messageClientId = "m4000";
    f.bloc->add(HistoryMessageDeleted{{deleted}});
    f.settle();
    for (ChatType t : {ChatType::all, ChatType::ongoing}) {
        const QStringList ids = f.ids(t);
        // 3000 loaded rows plus n1, c1 and x4000, less the deleted m4000, make 3002.
        QCOMPARE(ids.size(), 3002);
        QCOMPARE(ids.first(), QStringLiteral("m2001"));
        QCOMPARE(ids.mid(ids.size() - 2), (QStringList{"n1", "c1"}));
        QVERIFY(!ids.contains("m4000"));
        // x4000 was placed after m4000, which has the same time. With m4000 gone, it follows m3999
        // directly.
        QCOMPARE(ids.indexOf("x4000"), ids.indexOf("m3999") + 1);
        QCOMPARE(f.tab(t).messages.at(0)->text, QStringLiteral("edited"));
        QCOMPARE(f.tab(t).messages.at(3000)->text, QStringLiteral("again"));
        QCOMPARE(f.tab(t).messages.at(3001)->sendingState, im::SendingState::Succeeded);
    }
}

void TestHistoryBloc::ownRevokeIsNotHandledTwice()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 3, 1000));
    f.select(ChatType::all, kTeam);
    f.bloc->add(HistoryRevokeMessage{msg("m999", kTeam, 999, "me")});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m998", "m1000"}));
    QCOMPARE(f.nim.inserted.size(), 1);
    QCOMPARE(f.nim.inserted.first().second.text, QStringLiteral("你撤回了一条消息"));
    // The tip takes the time of the revoked message and not the current one, so it will be sorted
    // into the gap that message left.
    QCOMPARE(f.nim.insertedTimes.first(), 999);
    // The id is remembered because the service will report this revoke back to the one who made
    // it.
    QCOMPARE(f.bloc->revokedIdCount(), 1);
    im::RevokeNotification n;
    n.messageRefer.conversationId = kTeam;
    n.messageRefer.messageClientId = "m999";
    n.revokeAccountId = "me";
    f.bloc->add(HistoryMessageRevoked{{n}});
    f.settle();
    // The reported revoke is recognised by its id: no second tip is inserted, and the id is
    // forgotten once it has served its purpose.
    QCOMPARE(f.nim.inserted.size(), 1);
    QCOMPARE(f.bloc->revokedIdCount(), 0);
}

void TestHistoryBloc::revokeTips_data()
{
    QTest::addColumn<QString>("revoker");
    QTest::addColumn<QString>("nickname"); // the cached name, when cached
    QTest::addColumn<QString>("tip");
    QTest::newRow("no revoker") << "" << "" << "对方 撤回了一条消息";
    // A revoker whose name is not cached gives an empty name, without isolating marks, so the tip
    // begins with the blank before the verb.
    QTest::newRow("unknown name") << "nobody" << "" << " 撤回了一条消息";
    // The marks U+2068 and U+2069 enclose the name, so that its writing direction cannot reorder
    // the words after it.
    QTest::newRow("known name, isolated") << "bob" << "Bob" << QStringLiteral(u"\u2068Bob\u2069 撤回了一条消息");
    // U+202E makes the text after it run right to left, so "exe.gnp" would be read as "png.exe".
    // It is taken out of the name before the name is isolated.
    QTest::newRow("disguising name") << "bob" << QStringLiteral(u"打手\u202e阿杰exe.gnp")
                                     << QStringLiteral(u"\u2068打手阿杰exe.gnp\u2069 撤回了一条消息");
}

void TestHistoryBloc::revokeTips()
{
    QFETCH(QString, revoker);
    QFETCH(QString, nickname);
    QFETCH(QString, tip);
    HistoryFixture f;
    if (!nickname.isEmpty()) {
        f.backend.profile = [nickname](QString accid) {
            return Result<QJsonValue>::success(QJsonObject{{"accid", accid}, {"nickname", nickname}, {"role", 1}});
        };
        // The profile must be loaded before the revoke is reported, because the tip uses the name
        // that is cached at that moment.
        QVERIFY(test_support::await(f.biz->loadUser(revoker)));
    }
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 3, 1000));
    f.select(ChatType::all, kTeam);
    im::RevokeNotification n;
    n.messageRefer.conversationId = kTeam;
    n.messageRefer.messageClientId = "m999";
    n.messageRefer.createTime = 999;
    n.revokeAccountId = revoker;
    f.bloc->add(HistoryMessageRevoked{{n}});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m998", "m1000"}));
    QCOMPARE(f.nim.inserted.size(), 1);
    QCOMPARE(f.nim.inserted.first().first, kTeam);
    QCOMPARE(f.nim.inserted.first().second.text, tip);
    QCOMPARE(f.nim.insertedTimes.first(), 999);
    // Reported back by the IM service, the tip stands where the message stood.
    im::Message stored = msg("tip", kTeam, 999, "me", im::MessageType::Tip, tip);
    // With time 999 the stored tip falls between m998 and m1000, exactly where m999 was.
    f.bloc->add(HistoryIncomingMessage{{stored}});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), (QStringList{"m998", "tip", "m1000"}));
}

// The tip is made asynchronously; a page closed meanwhile inserts nothing.
void TestHistoryBloc::revokeTipAfterTheBlocIsGone()
{
    HistoryFixture f;
    f.nim.tipDelayMs = 100;
    im::RevokeNotification n;
    n.messageRefer.conversationId = kTeam;
    n.messageRefer.messageClientId = "m999";
    n.messageRefer.createTime = 999;
    f.bloc->add(HistoryMessageRevoked{{n}});
    f.settle();
    // Shows that making the tip had begun before the holder goes away. Without this check the test
    // would also pass if the notification had been ignored.
    QVERIFY(f.nim.calls.contains("createTipMessage:对方 撤回了一条消息"));
    f.bloc.reset();
    // Lets the delayed tip finish after its requester has been destroyed. What follows in the
    // holder must not run then, as it would use a dead object.
    f.advance(100);
    QVERIFY(f.nim.inserted.isEmpty());
}

void TestHistoryBloc::revokedIdsForgottenAbove100()
{
    HistoryFixture f;
    f.select(ChatType::all, kTeam);
    // No page is loaded, so none of these messages is held by the tab. Their ids, 0 to 100, are
    // remembered all the same.
    for (int i = 0; i < 101; ++i)
        f.bloc->add(HistoryRevokeMessage{msg(QString::number(i), kTeam, i, "me")});
    f.settle();
    QCOMPARE(f.bloc->revokedIdCount(), 101);
    im::RevokeNotification n;
    n.messageRefer.conversationId = kTeam;
    n.messageRefer.messageClientId = "someone-else";
    // A report for an id that is not remembered still triggers the tidying: 101 ids are above the
    // limit of 100, so the whole set is emptied. This keeps it from growing when reports never
    // come.
    f.bloc->add(HistoryMessageRevoked{{n}});
    f.settle();
    QCOMPARE(f.bloc->revokedIdCount(), 0);
}

void TestHistoryBloc::failedRevokeChangesNothing()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    // When the service refuses, the message must stay, no tip may appear and the id must not be
    // remembered, or a later genuine report would be ignored.
    f.nim.revokeCode = 508;
    f.bloc->add(HistoryRevokeMessage{msg("m999", kTeam, 999, "me")});
    f.settle();
    QCOMPARE(f.ids(ChatType::all).size(), 2);
    QCOMPARE(f.nim.inserted.size(), 0);
    QCOMPARE(f.bloc->revokedIdCount(), 0);
}

void TestHistoryBloc::mentionsExtension_data()
{
    QTest::addColumn<QStringList>("accids");
    QTest::addColumn<QString>("extension");
    // Without mentions the extension is an empty string and not an object with an empty list.
    QTest::newRow("none") << QStringList{} << "";
    QTest::newRow("two users") << QStringList{"a", "b"} << R"({"mentions":[{"accid":"a"},{"accid":"b"}]})";
    // An empty account id means everybody. One such entry anywhere in the list replaces the single
    // mentions, so "a" and "b" are not written.
    QTest::newRow("everybody wins") << QStringList{"a", "", "b"} << R"({"at_all":true})";
}

void TestHistoryBloc::mentionsExtension()
{
    QFETCH(QStringList, accids);
    QFETCH(QString, extension);
    HistoryFixture f;
    f.select(ChatType::all, kTeam);
    std::vector<HistoryMention> mentions;
    for (const auto &a : accids)
        mentions.push_back({a, a.isEmpty() ? "所有人" : a});
    f.bloc->add(HistorySendMessage{ChatType::all, "hello", mentions});
    f.settle();
    QCOMPARE(f.nim.count("sendMessage:" + kTeam), 1);
    QCOMPARE(f.nim.lastSent.text, QStringLiteral("hello"));
    QCOMPARE(f.nim.lastSent.serverExtension, extension);
    // Sending changes no list.
    QCOMPARE(f.tab(ChatType::all).messages.size(), 0);
}

void TestHistoryBloc::quoteReplyGoesToConversationShownNow()
{
    HistoryFixture f;
    f.select(ChatType::all, kTeam);
    // The text is one letter longer than the excerpt kept in a quote: 51 letters are cut to 50 and
    // followed by three dots.
    auto quoted = std::make_shared<const im::Message>(msg("q1", kTeam, 5, "u1", im::MessageType::Text, QString(51, 'a')));
    f.bloc->add(HistorySetQuote{quoted});
    f.settle();
    QVERIFY(f.bloc->state().quote == quoted);
    f.select(ChatType::all, kP2p);
    QVERIFY(f.bloc->state().quote == quoted);
    f.bloc->add(HistorySendQuoteMessage{ChatType::all, "reply", quoted});
    f.settle();
    // The reply goes to the conversation the tab shows when it is sent, not to the team the quoted
    // message came from.
    QCOMPARE(f.nim.count("sendMessage:" + kP2p), 1);
    // The whole string is compared, so the order of the fields counts too. The name is empty
    // because no profile of u1 has been loaded.
    QCOMPARE(f.nim.lastSent.attachment.raw,
             QStringLiteral(R"({"type":"quote","action":"quote","text":"reply","quote":{"id":"q1","name":"","text":"%1...","msg_type":0}})")
                 .arg(QString(50, 'a')));
    // The quote is dropped after a successful reply, so the next message does not carry it again.
    QVERIFY(!f.bloc->state().quote);
}

void TestHistoryBloc::quoteFailsToCreateKeepsQuote()
{
    HistoryFixture f;
    f.select(ChatType::all, kTeam);
    // The custom message that carries the quote cannot be created, so there is nothing to send,
    // and the quote stays for another try.
    f.nim.onCreateCustom = [](QString, QString) { return im::Result<im::Message>::fail(414); };
    auto quoted = std::make_shared<const im::Message>(msg("q1", kTeam, 5));
    f.bloc->add(HistorySetQuote{quoted});
    f.bloc->add(HistorySendQuoteMessage{ChatType::all, "reply", quoted});
    f.settle();
    QCOMPARE(f.nim.count("sendMessage"), 0);
    QVERIFY(f.bloc->state().quote == quoted);
}

void TestHistoryBloc::deleteForAll_data()
{
    QTest::addColumn<QString>("serverId");
    QTest::addColumn<QStringList>("calls");
    // The call needs the id given by the server. A message without one, such as one that was never
    // delivered, leads to no call.
    QTest::newRow("no server id") << "" << QStringList{};
    // The conversation passed with the event is used as it stands, "u1|2|t1", and not the
    // message's own "me|2|t1". The fixture joins it to the server id with "#".
    QTest::newRow("with server id") << "s9" << QStringList{"u1|2|t1#s9"};
}

void TestHistoryBloc::deleteForAll()
{
    QFETCH(QString, serverId);
    QFETCH(QStringList, calls);
    HistoryFixture f;
    auto m = msg("x", kTeam, 1);
    m.messageServerId = serverId;
    f.bloc->add(HistoryDeleteMessageForAll{m, "u1|2|t1"});
    f.settle();
    QCOMPARE(f.deleteForAllCalls, calls);
}

void TestHistoryBloc::deletedNotificationClearsMatchingMention()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    im::DeletedNotification n;
    n.messageRefer.conversationId = kTeam;
    n.messageRefer.messageClientId = "m1000";
    // The deletion comes from the service, so the row is matched by its client id and removed
    // without asking the service to delete anything.
    f.bloc->add(HistoryMessageDeleted{{n}});
    f.settle();
    QCOMPARE(f.ids(ChatType::all), QStringList{"m999"});
}

void TestHistoryBloc::clearConversation_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("left");
    QTest::addColumn<bool>("reported");
    QTest::newRow("cleared") << 0 << 0 << true;
    QTest::newRow("IM failure keeps the history") << 500 << 2 << false;
}

void TestHistoryBloc::clearConversation()
{
    QFETCH(int, code);
    QFETCH(int, left);
    QFETCH(bool, reported);
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000))
                 << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    f.select(ChatType::ongoing, kTeam);
    f.nim.clearCode = code;
    // An optional tells a callback that was never called from one that reported failure.
    std::optional<bool> outcome;
    // The callback writes to a local variable by reference, so it has to run within this test,
    // during the settle() below.
    f.bloc->add(HistoryClearConversation{kTeam, [&outcome](bool ok) { outcome = ok; }});
    f.settle();
    QCOMPARE(outcome, std::optional<bool>(reported));
    // The event names a conversation and not a tab, so both tabs showing it must follow. After a
    // failure both keep their two messages.
    for (ChatType t : {ChatType::all, ChatType::ongoing}) {
        QCOMPARE(f.tab(t).messages.size(), left);
        if (reported)
            QCOMPARE(f.tab(t).hasMore, false);
    }
}

void TestHistoryBloc::clearEmptiesEverything()
{
    HistoryFixture f;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 2, 1000));
    f.select(ChatType::all, kTeam);
    f.bloc->add(HistorySetQuote{std::make_shared<const im::Message>(msg("q", kTeam, 1))});
    f.bloc->add(HistoryClear{});
    f.settle();
    // Comparing with a default state covers the rows, the selected conversation and the pending
    // quote in one check.
    QVERIFY(f.bloc->state() == HistoryState{});
    im::ClearHistoryNotification n;
    n.conversationId = kTeam;
    f.nim.pages << im::Result<QList<im::Message>>::ok(page(kTeam, 10, 1000));
    // The tab no longer shows any conversation after the clear, so selecting the same team loads a
    // page again instead of being skipped.
    f.select(ChatType::all, kTeam);
    f.bloc->add(HistoryForAllDeleted{{n}});
    f.settle();
    QCOMPARE(f.tab(ChatType::all).messages.size(), 0);
    // Ten messages were a full page and left paging open. Once the whole history is deleted,
    // asking for older messages would be pointless, so it is closed.
    QCOMPARE(f.tab(ChatType::all).hasMore, false);
}

void TestHistoryBloc::senderPreloadBatchesTeamSenders()
{
    HistoryFixture f;
    QList<im::Message> p;
    p << msg("a", kTeam, 3, "u1") << msg("b", kTeam, 2, "u2") << msg("c", kTeam, 1, "me");
    im::Message note = msg("n", kTeam, 0, "u1", im::MessageType::Notification, "");
    im::TeamNotificationAttachment att;
    // The targets of a team notification count as people to load, besides the senders. The empty
    // id has to be left out.
    att.targetIds = {"u3", ""};
    note.attachment.teamNotification = att;
    p << note;
    f.nim.pages << im::Result<QList<im::Message>>::ok(p);
    f.select(ChatType::all, kTeam);
    f.advance(150);
    // Nothing may be asked right after the page arrives. The ids are collected first, so that they
    // can go out together.
    QCOMPARE(f.backend.count("batch:") + f.backend.count("profile:"), 0);
    f.advance(1200);
    QStringList asked;
    for (const auto &c : f.backend.calls)
        if (c.startsWith("batch:") || c.startsWith("profile:"))
            asked << c.section(':', 1).split(',');
    asked.sort();
    // u1 occurs twice, as sender and in the notification, but is asked for once, and the user's
    // own account "me" is not asked for. Sorting makes the check independent of the order of
    // requests.
    QCOMPARE(asked, (QStringList{"u1", "u2", "u3"}));
    // One-to-one conversations preload nothing.
    f.backend.calls.clear();
    f.nim.pages << im::Result<QList<im::Message>>::ok({msg("z", kP2p, 1, "u9")});
    f.select(ChatType::ongoing, kP2p);
    // Waits longer than the 1350 ms that were enough for the team above, so a late request would
    // still be noticed.
    f.advance(1500);
    QCOMPARE(f.backend.count("batch:") + f.backend.count("profile:"), 0);
}

PEXO_TEST_GUILESS_MAIN(TestHistoryBloc)
#include "test_history_bloc.moc"
