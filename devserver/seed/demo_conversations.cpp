/*
 * Builds a chat history for two demo accounts: twenty contacts, one-to-one messages of various
 * kinds and ages, order groups, a long unread run, and pinned and muted rows. The demo clock is
 * set before each batch and the IM service stamps messages with it, so the order of clock calls
 * and sends decides how the lists look. Accounts and orders that exist are skipped, while the
 * one-to-one messages are sent on each run. The returned lines report what was done.
 */
#include "seed/demo_conversations.h"

#include "seed/demo_clock.h"

#include "im/cache_sync.h"
#include "dev_server.h"
#include "stores/friend_request_store.h"
#include "stores/group_store.h"
#include "im/im_service.h"
#include "seed/order_demo_seed.h"
#include "stores/order_store.h"
#include "stores/user_store.h"

#include <QDateTime>
#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace devserver {

namespace {

constexpr int kP2P = 1;
constexpr int kTeam = 2;
constexpr int kText = 0;
constexpr int kImage = 1;
constexpr int kAudio = 2;
constexpr int kVideo = 3;
constexpr int kLocation = 4;
constexpr int kFile = 6;
constexpr int kCustom = 100;
constexpr int kManyUnread = 120;

struct Contact {
    const char *accid;
    const char *phone;
    const char *nickname;
    int role;
};

// Twenty more accounts so that every demo account has a long list.
const Contact kContacts[] = {
    {"demo_c01", "13800000101", "林小夏", 1},  {"demo_c02", "13800000102", "陈一鸣", 1},  {"demo_c03", "13800000103", "王者代练工作室", 2},
    {"demo_c04", "13800000104", "赵四", 1},    {"demo_c05", "13800000105", "孙悟空", 1},  {"demo_c06", "13800000106", "周杰", 1},
    {"demo_c07", "13800000107", "吴彦", 2},    {"demo_c08", "13800000108", "郑爽快", 1},  {"demo_c09", "13800000109", "冯程程", 1},
    {"demo_c10", "13800000110", "褚卫", 1},    {"demo_c11", "13800000111", "卫青", 2},    {"demo_c12", "13800000112", "蒋大为", 1},
    {"demo_c13", "13800000113", "沈万三", 2},  {"demo_c14", "13800000114", "韩梅梅", 1},  {"demo_c15", "13800000115", "杨过", 1},
    {"demo_c16", "13800000116", "朱丽叶", 1},  {"demo_c17", "13800000117", "秦始皇", 2},  {"demo_c18", "13800000118", "尤里", 1},
    {"demo_c19", "13800000119", "许仙", 1},    {"demo_c20", "13800000120", "何必", 1},
};

// The order matters: below, the first entry becomes the merchant of the demo orders and the second
// their player.
const QString kViewers[] = {QStringLiteral("demo_merchant"), QStringLiteral("demo_player1")};

bool exists(DevServer &server, const QString &accid)
{
    return user_store::byAccid(server.db(), accid).has_value();
}

QString json(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

QStringList seedDemoConversations(DevServer &server, DemoClock &clock)
{
    QStringList lines;
    // Both viewers must exist before anything is written; otherwise the result is an empty list.
    for (const QString &viewer : kViewers) {
        if (!exists(server, viewer))
            return lines;
    }
    for (const Contact &c : kContacts) {
        const QString accid = QString::fromLatin1(c.accid);
        if (exists(server, accid))
            continue;
        NewUser u;
        u.accid = accid;
        u.phone = QString::fromLatin1(c.phone);
        u.nickname = QString::fromUtf8(c.nickname);
        u.role = c.role;
        // Marks the role as chosen, so the role selection route refuses to change it.
        u.roleChanged = 1;
        u.sign = QStringLiteral("演示联系人");
        QString why;
        // One failed insert ends the whole seed with the reason in the result; contacts created
        // before it remain.
        if (!user_store::insert(server.db(), u, &why))
            return lines << QStringLiteral("  demo contacts not created (%1)").arg(why);
        syncUserToIm(server, accid, false);
    }

    ImService &im = server.im();
    const QDateTime now = clock.start();
    auto at = [&](const QDateTime &t) { clock.at(t); };
    // Sends one message at the clock's time and then moves the clock on a second, so messages sent
    // in a row keep their order. A refused message is logged and the seed goes on. The clock has
    // to be set before the first call of a batch.
    auto say = [&](const QString &from, int type, const QString &target, int kind, const QString &text,
                   const QString &raw = {}, const QString &ext = {}) {
        const ImSendOutcome sent = im.sendAsUser(from, type, target, kind, text, raw, ext);
        if (sent.code != 0)
            qWarning().noquote() << "[devserver] demo message from" << from << "not stored:" << sent.error;
        clock.advanceSeconds(1);
    };

    // One-to-one conversations with every kind of last message and times from years ago to now.
    const int kinds[] = {kText, kImage, kAudio, kVideo, kFile, kLocation, kCustom};
    int i = 0;
    for (const Contact &c : kContacts) {
        const QString from = QString::fromLatin1(c.accid);
        QDateTime when;
        // Contacts 0 to 2 go back one year each: 28 December of last year, 27 December of the year
        // before, 26 December of the one before that.
        if (i < 3)
            when = QDateTime(QDate(now.date().year() - 1 - i, 12, 28 - i), QTime(20, 30)); // earlier years
        else if (i < 8)
            when = now.addMonths(-(i - 2));       // this year, other days
        else if (i < 12)
            when = QDateTime(now.date().addDays(-1), QTime(9 + i, 15)); // yesterday
        else
            when = QDateTime(now.date(), QTime(0, 5)).addSecs(qint64(i) * 60 * 20); // today
        // Early in the day some of those times are still ahead. At 05:00, contact 19 (06:25) moves
        // to 11 minutes ago and contact 16 (05:25) to 14 minutes ago, so the later contact stays
        // the newer one.
        if (when > now)
            when = now.addSecs(-60 * (30 - i));
        at(when);
        for (const QString &viewer : kViewers) {
            // The seven kinds repeat over the contacts: 0, 7 and 14 send text, 6 and 13 a card.
            // Only those two kinds carry a text, and only the card carries raw data.
            const int kind = kinds[i % 7];
            const QString text = kind == kText ? QStringLiteral("%1：在吗？明晚有单吗").arg(QString::fromUtf8(c.nickname))
                                 : kind == kCustom ? QStringLiteral("[名片]")
                                                   : QString();
            const QString raw = kind == kCustom ? json({{"type", "card"}, {"action", "share"}}) : QString();
            say(from, kP2P, viewer, kind, text, raw);
        }
        ++i;
    }

    // Groups of the viewers: orders in every status, one order hall, mentions of the user and of everyone.
    const QString merchant = kViewers[0];
    const QString player = kViewers[1];
    const QString service = QStringLiteral("demo_service");
    struct Team {
        const char *name;
        OrderStatus status;
    };
    using S = OrderStatus;
    const Team teams[] = {{"英雄联盟·钻石冲大师", S::PendingConfirm}, {"原神·深渊满星", S::Acceptance},
                          {"和平精英·战神段位", S::Arbitration},       {"永劫无间·宗师", S::PendingSettlement},
                          {"王者荣耀·巅峰2000", S::Completed},         {"CF·枪王排位", S::Voided},
                          {"炉石·传说卡组", S::InProgress}};
    int n = 0;
    // The groups are created on a clock set three days back; the messages in them follow at five
    // hours before the start.
    at(now.addDays(-3));
    QStringList tids;
    for (const Team &t : teams) {
        NewGroup g;
        g.owner = merchant;
        g.name = QString::fromUtf8(t.name);
        g.members = {QString::fromLatin1(kContacts[n].accid)};
        OrderRecord order;
        // The number depends on the position alone, from PXDEMO100001 for the first team, which is
        // how a later run recognises its orders.
        order.orderNo = QStringLiteral("PXDEMO1%1").arg(n + 1, 5, 10, QLatin1Char('0'));
        // The counter still moves on so that the next team keeps its own number, member and
        // amount. The skipped group does not enter tids, so it gets no new messages or flags
        // below.
        if (order_store::byNo(server.db(), order.orderNo)) {
            ++n;
            continue;
        }
        order.merchantAccid = merchant;
        order.playerAccid = player;
        // The service account is optional; without it the order is stored with an empty customer
        // service field.
        order.customerServiceAccid = exists(server, service) ? service : QString();
        // Rises by 10 yuan per team, from 50.00 for the first to 110.00 for the seventh.
        order.amountCents = 5000 + n * 1000;
        order.deadline = now.addDays(3).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        order.remark = QStringLiteral("演示订单");
        order.status = t.status;
        g.order = order;
        g.postCreatedCard = false;
        QString why;
        if (const auto created = createGroup(server, g, &why)) {
            tids << created->tid;
            // Runs only once the group and its order are made, since it finds the order by its
            // number; it may add its own lines to the report.
            seedOrderMoney(server, order.orderNo, lines);
        }
        ++n;
    }
    at(now.addSecs(-3600 * 5));
    for (int k = 0; k < tids.size(); ++k) {
        const QString from = QString::fromLatin1(kContacts[k].accid);
        // The mention itself travels in the ext data, as the player's accid here and as at_all in
        // the next case; the @ in the text is just what is displayed.
        if (k == 0)
            say(from, kTeam, tids[k], kText, QStringLiteral("@打手阿杰 今晚能完成吗？"), {},
                json({{"mentions", QJsonArray{QJsonObject{{"accid", player}}}}}));
        else if (k == 1)
            say(merchant, kTeam, tids[k], kText, QStringLiteral("@所有人 进度请同步一下"), {}, json({{"at_all", true}}));
        else
            say(from, kTeam, tids[k], kText, QStringLiteral("收到，正在处理。"));
    }

    // A conversation with more than 99 unread messages.
    at(now.addSecs(-600));
    const QString chatty = QString::fromLatin1(kContacts[19].accid);
    // Each round sends to both viewers, so 240 messages advance the clock by 240 seconds. Starting
    // 600 seconds back, the run ends before the start time, where the clock would stop and the
    // messages would share one time.
    for (int k = 0; k < kManyUnread; ++k) {
        for (const QString &viewer : kViewers)
            say(chatty, kP2P, viewer, kText, QStringLiteral("第%1条消息").arg(k + 1));
    }

    // Pinned and muted rows.
    for (const QString &viewer : kViewers) {
        im.setConversationFlags(viewer, kP2P, QString::fromLatin1(kContacts[3].accid), true, std::nullopt);
        im.setConversationFlags(viewer, kP2P, QString::fromLatin1(kContacts[5].accid), std::nullopt, true);
        // On a repeated run no group is new and tids is empty, so first() and last() must not be
        // called. With a single group both flags land on the same one.
        if (!tids.isEmpty()) {
            im.setConversationFlags(viewer, kTeam, tids.first(), true, std::nullopt);
            im.setConversationFlags(viewer, kTeam, tids.last(), std::nullopt, true);
        }
        // The system account's conversation, opened with the account.
        clock.daysAgo(40, QTime(9, 0));
        // Sent last but dated 40 days back. The clock is still there when the function returns, so
        // whatever is seeded next has to set its own time.
        im.sendSystemMessage(kP2P, viewer, QStringLiteral("欢迎使用 pexo，祝你接单顺利！"),
                             json({{"type", "notice"}, {"action", "welcome"}}));
    }
    // The groups counted are those created by this call, while the contact number is the size of
    // the table, existing accounts included.
    lines << QStringLiteral("demo conversations: %1 contacts, %2 order groups").arg(std::size(kContacts)).arg(tids.size());
    return lines;
}

} // namespace devserver
