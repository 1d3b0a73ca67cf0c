/*
 * Fills a development database with a demo world once and builds the lines printed at start.
 * seedDemo reads a mark in the demo_seed table. Without one it writes "started", creates accounts,
 * friendships, wallet, groups and dated messages, then writes "done"; with one it adds no demo
 * data and only looks up the two groups. Accounts come first because later steps skip people who
 * do not exist, and groups come before the history that posts into them. One DemoClock is handed
 * through the steps and moved before each batch of messages. A refused account, group or message
 * leaves a line or a warning, and the rest goes on.
 */
#include "seed/demo_seed.h"
#include "seed/demo_seed_messages.h"

#include "seed/demo_clock.h"
#include "seed/demo_conversations.h"

#include "im/cache_sync.h"
#include "stores/database.h"
#include "dev_server.h"
#include "routes/contact_routes.h"
#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "seed/order_demo_seed.h"
#include "stores/order_store.h"
#include "stores/user_store.h"

#include <QDateTime>
#include <QDebug>
#include <QSqlQuery>

namespace devserver {

namespace {

// Demo accounts only: this password is printed at every start of the demo.
const QString kDemoPassword = QStringLiteral("pexo123456");

// Conversation and message type numbers for sendAsUser; demo_seed_messages.cpp repeats them and
// must keep the same values. kOrderHall equals kTeam but is a group type and goes into
// NewGroup::groupType.
constexpr int kP2P = 1;
constexpr int kTeam = 2;
constexpr int kText = 0;
constexpr int kOrderHall = 2;

// accid and phone are read as Latin-1, so they must stay ASCII; nickname and label are read as
// UTF-8. The label is only printed, not stored with the account.
struct DemoAccount {
    const char *accid;
    const char *phone;
    const char *nickname;
    int role;
    const char *label;
};

// The accids must match the constants below and those repeated in the other seed files, because
// friendships, groups and messages name people by accid. Roles follow the labels: 1 for the two
// players, 2 for the merchant, 3 for customer service, 4 for the administrator.
const DemoAccount kAccounts[] = {
    {"demo_merchant", "13800000001", "星辰商家", 2, "商家"},
    {"demo_player1", "13800000002", "打手阿杰", 1, "打手"},
    {"demo_player2", "13800000003", "打手小鱼", 1, "打手"},
    {"demo_service", "13800000004", "客服小美", 3, "客服"},
    {"demo_admin", "13800000005", "管理员", 4, "管理员"},
};

const QString kMerchant = QStringLiteral("demo_merchant");
const QString kPlayer1 = QStringLiteral("demo_player1");
const QString kPlayer2 = QStringLiteral("demo_player2");
const QString kService = QStringLiteral("demo_service");
const QString kAdmin = QStringLiteral("demo_admin");

// Fixed, so a later start finds the order (and through it the order group) again.
const QString kDemoOrderNo = QStringLiteral("PXDEMO000001");
const QString kOrderGroupName = QStringLiteral("王者荣耀上分·订单群");
// The hall has no order number to be found by, so findOrderHall looks for exactly this name under
// its owner. Changing the text makes a hall seeded earlier impossible to find.
const QString kOrderHallName = QStringLiteral("星辰接单大厅");

// create false: only lists the accounts a seed made earlier.
void seedAccounts(DevServer &server, QStringList &lines, bool create)
{
    for (const DemoAccount &a : kAccounts) {
        const QString accid = QString::fromLatin1(a.accid);
        const QString phone = QString::fromLatin1(a.phone);
        // An account that is already there stays as it is and is only listed, with the phone and
        // nickname of the table above.
        if (!user_store::byAccid(server.db(), accid)) {
            if (!create)
                continue;
            // The phone may already be registered under another accid. The demo account is then
            // left out, and exists() keeps the friendships and chats below from using it.
            if (user_store::byPhone(server.db(), phone)) {
                lines << QStringLiteral("  %1: the phone %2 belongs to another account; skipped").arg(accid, phone);
                continue;
            }
            NewUser u;
            u.accid = accid;
            u.phone = phone;
            u.nickname = QString::fromUtf8(a.nickname);
            u.role = a.role;
            u.roleChanged = 1;
            u.password = kDemoPassword;
            u.sign = QStringLiteral("演示账号");
            QString why;
            if (!user_store::insert(server.db(), u, &why)) {
                lines << QStringLiteral("  %1: not created (%2)").arg(accid, why);
                continue;
            }
        }
        lines << QStringLiteral("  %1  %2  %3 (%4)")
                     .arg(QString::fromUtf8(a.label), phone, QString::fromUtf8(a.nickname), accid);
    }
}

bool exists(DevServer &server, const QString &accid)
{
    return user_store::byAccid(server.db(), accid).has_value();
}

// Stores a request from a to b and accepts it at once. The IM service is told even when the store
// already holds the friendship, so both sides know it. A missing account or a failed request ends
// the function before the IM call.
void befriend(DevServer &server, const QString &a, const QString &b)
{
    if (!exists(server, a) || !exists(server, b))
        return;
    if (!friend_request_store::areFriends(server.db(), a, b)) {
        const auto id = friend_request_store::insert(server.db(), a, b, QStringLiteral("一起接单吧"));
        if (!id || !friend_request_store::accept(server.db(), *id))
            return;
    }
    server.im().addFriend(a, b, false);
}

// Names need not be unique: among several matches for one owner the lowest id wins. A failed query
// and an empty result both give nullopt.
std::optional<QString> groupNamed(DevServer &server, const QString &owner, const QString &name)
{
    QSqlQuery q(server.db());
    if (!execSql(q, QStringLiteral("SELECT tid FROM groups WHERE owner_accid = ? AND name = ? ORDER BY id LIMIT 1"),
                 {owner, name})
        || !q.next())
        return std::nullopt;
    return q.value(0).toString();
}

// Goes through the order rather than the group's name, so a renamed group is still found.
std::optional<QString> findOrderGroup(DevServer &server)
{
    if (const auto order = order_store::byNo(server.db(), kDemoOrderNo))
        return order->tid;
    return std::nullopt;
}

std::optional<QString> findOrderHall(DevServer &server) { return groupNamed(server, kService, kOrderHallName); }

// The order group: merchant, the first player and customer service, with an order in progress.
std::optional<QString> seedOrderGroup(DevServer &server, QStringList &lines)
{
    // An order stored earlier ends the function here, so its amount is not deducted a second time.
    if (const auto tid = findOrderGroup(server))
        return tid;
    NewGroup g;
    g.owner = kMerchant;
    g.name = kOrderGroupName;
    g.announcement = QStringLiteral("本群为订单沟通群，请文明交流，打单进度请及时同步。");
    g.scrolling = true;
    OrderRecord order;
    order.orderNo = kDemoOrderNo;
    order.merchantAccid = kMerchant;
    order.playerAccid = kPlayer1;
    order.customerServiceAccid = kService;
    // Amounts are in cents: 12800 is 128.00 and 3000 is 30.00.
    order.amountCents = 12800;
    order.depositCents = 3000;
    // Counted from the real time, not from the demo clock: the group is dated six days back, yet
    // its order still has two days left.
    order.deadline = QDateTime::currentDateTime().addDays(2).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    order.remark = QStringLiteral("王者荣耀 钻石一到星耀一，全程语音");
    order.status = OrderStatus::InProgress;
    g.order = order;
    // The history below posts the card.
    g.postCreatedCard = false;
    QString why;
    const auto created = createGroup(server, g, &why);
    if (!created) {
        lines << QStringLiteral("  order group not created (%1)").arg(why);
        return std::nullopt;
    }
    // Must follow createGroup, because seedOrderMoney reads the order back by its number and does
    // nothing when it is not stored.
    seedOrderMoney(server, kDemoOrderNo, lines);
    return created->tid;
}

std::optional<QString> seedOrderHall(DevServer &server, QStringList &lines)
{
    if (const auto tid = findOrderHall(server))
        return tid;
    NewGroup g;
    g.owner = kService;
    g.name = kOrderHallName;
    g.groupType = kOrderHall;
    g.members = {kMerchant, kPlayer1, kPlayer2};
    g.admins = {kAdmin};
    g.announcement = QStringLiteral("新订单会发布在这里，接单请联系商家。");
    QString why;
    const auto created = createGroup(server, g, &why);
    if (!created) {
        lines << QStringLiteral("  order hall not created (%1)").arg(why);
        return std::nullopt;
    }
    return created->tid;
}

// A refused message is only logged, so one failure does not stop the rest of the conversation.
void say(DevServer &server, const QString &from, int type, const QString &target, const QString &text)
{
    const ImSendOutcome sent = server.im().sendAsUser(from, type, target, kText, text);
    if (sent.code != 0)
        qWarning().noquote() << "[devserver] demo message from" << from << "not stored:" << sent.error;
}

// Dated over the past weeks, so the lists and the history show days, dates and times.
void seedHistory(DevServer &server, DemoClock &clock, const std::optional<QString> &orderGroup,
                 const std::optional<QString> &hall)
{
    // The clock jumps back between conversations, but within one conversation the times must rise.
    // This chat starts at 19:40 because it announces the order group, which is dated 20:00 the
    // same day.
    if (exists(server, kMerchant) && exists(server, kPlayer1)) {
        clock.daysAgo(6, QTime(19, 40));
        say(server, kMerchant, kP2P, kPlayer1, QStringLiteral("你好，今晚有一单王者上分，接吗？"));
        clock.advanceMinutes(3);
        say(server, kPlayer1, kP2P, kMerchant, QStringLiteral("接的，把要求发我一下。"));
        clock.advanceMinutes(1);
        say(server, kMerchant, kP2P, kPlayer1, QStringLiteral("我拉你进订单群，详情在群里。"));
    }
    if (exists(server, kMerchant) && exists(server, kPlayer2)) {
        clock.daysAgo(2, QTime(11, 20));
        say(server, kPlayer2, kP2P, kMerchant, QStringLiteral("老板，最近还有单吗？"));
    }
    if (orderGroup) {
        clock.daysAgo(6, QTime(20, 5));
        say(server, kMerchant, kTeam, *orderGroup, QStringLiteral("大家好，这是本单的订单群。"));
        // seedOrderGroup held the card back through postCreatedCard; it follows the greeting here,
        // at 20:05:05.
        clock.advanceSeconds(5);
        postOrderCard(server, kDemoOrderNo, QStringLiteral("created"));
        clock.advanceMinutes(2);
        say(server, kService, kTeam, *orderGroup, QStringLiteral("我是本单客服小美，有问题随时找我。"));
        clock.daysAgo(1, QTime(21, 10));
        say(server, kPlayer1, kTeam, *orderGroup, QStringLiteral("收到，已经开始打了，预计今晚完成。"));
        clock.minutesAgo(50);
        say(server, kMerchant, kTeam, *orderGroup, QStringLiteral("好的，辛苦了！"));
    }
    if (hall) {
        // The hall was created at 9:30 on this day, so its welcome must come later than that.
        clock.daysAgo(30, QTime(10, 0));
        say(server, kService, kTeam, *hall, QStringLiteral("欢迎来到接单大厅，新订单会发在这里。"));
        clock.daysAgo(5, QTime(14, 30));
        say(server, kMerchant, kTeam, *hall, QStringLiteral("今晚还有两单王者上分，有意向的打手私聊我。"));
        clock.advanceMinutes(6);
        say(server, kPlayer2, kTeam, *hall, QStringLiteral("我可以接，已经私聊你了。"));
        // Only the starting time is set here; seedMessageKinds moves the clock on by itself, up to
        // 92 minutes before the seed.
        clock.daysAgo(4, QTime(9, 0));
        seedMessageKinds(server, clock, *hall);
    }
    // Set again because the blocks above may have been skipped or have left the clock elsewhere;
    // the cards are all dated with this one time.
    clock.daysAgo(1, QTime(10, 30));
    seedCards(server, orderGroup);
    if (exists(server, kPlayer1) && exists(server, kPlayer2))
        seedLongConversation(server, clock);
}

// Told once: a database that holds the demo world (or an interrupted seed of it) gets nothing more.
enum class SeedState { None, Started, Done };

// Creates the table when needed, then reads the one 'demo' row. Any state other than "done" counts
// as Started, which blocks a new seed just as Done does. Without a row, the chat between the
// merchant and the first player decides.
SeedState seedState(DevServer &server)
{
    QSqlQuery q(server.db());
    if (!execSql(q, QStringLiteral("CREATE TABLE IF NOT EXISTS demo_seed (name TEXT PRIMARY KEY, state TEXT NOT NULL,"
                                   " at TEXT NOT NULL)")))
        return SeedState::Started; // unreadable: never seed twice
    if (execSql(q, QStringLiteral("SELECT state FROM demo_seed WHERE name = 'demo'")) && q.next())
        return q.value(0).toString() == QLatin1String("done") ? SeedState::Done : SeedState::Started;
    // Seeded before the mark existed: its first chat is there.
    if (server.im().hasHistory(kP2P, kMerchant, kPlayer1))
        return SeedState::Done;
    return SeedState::None;
}

// name is the primary key, so REPLACE turns "started" into "done" in place and the demo keeps a
// single row.
bool markSeed(DevServer &server, const QString &state)
{
    QSqlQuery q(server.db());
    return execSql(q, QStringLiteral("INSERT OR REPLACE INTO demo_seed (name, state, at) VALUES ('demo', ?, ?)"),
                   {state, QDateTime::currentDateTimeUtc().toString(Qt::ISODate)});
}

} // namespace

QStringList seedDemo(DevServer &server)
{
    // The query only proves that the users table can be read; the count itself is not used.
    QSqlQuery q(server.db());
    if (!execSql(q, QStringLiteral("SELECT COUNT(*) FROM users")) || !q.next())
        return {QStringLiteral("demo seed: the database cannot be read")};

    QStringList lines;
    lines << QStringLiteral("demo accounts (password %1):").arg(kDemoPassword);
    const SeedState state = seedState(server);
    std::optional<QString> orderGroup;
    std::optional<QString> hall;
    if (state != SeedState::None) {
        // With create false, a demo account that is not in the database is left out of the list
        // without a line.
        seedAccounts(server, lines, false);
        orderGroup = findOrderGroup(server);
        hall = findOrderHall(server);
        if (state == SeedState::Started)
            lines << QStringLiteral("demo seed: an earlier seed of this database was interrupted; the demo world may be"
                                    " incomplete (start with a new database to seed it again)");
        else
            lines << QStringLiteral("demo world already seeded in this database; nothing added");
        // Gives a database that was recognised only by its chat a mark of its own, so later starts
        // no longer depend on that chat. An interrupted seed keeps its "started".
        if (state == SeedState::Done)
            markSeed(server, QStringLiteral("done"));
    } else {
        // Written before anything is created: if the process stops halfway, the next start finds
        // "started" and does not seed over the remains. If the mark cannot be stored, nothing is
        // created, since a later start could not tell that a seed had begun.
        if (!markSeed(server, QStringLiteral("started")))
            return lines << QStringLiteral("demo seed: the database cannot be written; nothing seeded");
        DemoClock clock(server.im());
        seedAccounts(server, lines, true);
        befriend(server, kMerchant, kPlayer1);
        befriend(server, kMerchant, kPlayer2);
        seedContactDemo(server, kMerchant, kPlayer1, {kService}, {kAdmin});
        // Has to run before seedOrderGroup, which deducts the order's amount: seedDemoWallet does
        // nothing once the merchant has a movement, so afterwards the recharge would be left out.
        seedDemoWallet(server, lines);
        clock.daysAgo(6, QTime(20, 0));
        orderGroup = seedOrderGroup(server, lines);
        clock.daysAgo(30, QTime(9, 30));
        hall = seedOrderHall(server, lines);
        lines << seedDemoConversations(server, clock);
        seedHistory(server, clock, orderGroup, hall);
        // The orders of the workflow demo were made in the last hours.
        clock.minutesAgo(120);
        seedOrderWorkflowDemo(server, lines);
        // Also reached when a single account, group or message was refused; the next start does
        // not try those again.
        markSeed(server, QStringLiteral("done"));
    }
    if (orderGroup)
        lines << QStringLiteral("demo order group %1 (order %2, in progress)").arg(*orderGroup, kDemoOrderNo);
    if (hall)
        lines << QStringLiteral("demo order hall %1").arg(*hall);
    return lines;
}

} // namespace devserver
