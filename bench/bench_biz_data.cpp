// Business data cache: view-model building, a burst of received messages, memory of cached users.

#include "api/nim/nim_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/unified_conversation.h"

#include <build_config.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <malloc.h>

#include <cstdio>

namespace {

// The accid "me" is the same one that opens each conversation id below and stands in the burst's
// mention list, so those messages mention the signed-in user.
std::optional<User> me()
{
    User u;
    u.accid = "me";
    u.nickname = "Me";
    return u;
}

// Bytes in allocated malloc chunks. Blocks that glibc serves through mmap are counted in hblkhd
// instead, so they are not part of this figure.
size_t heapInUse() { return mallinfo2().uordblks; }

double ms(qint64 ns) { return ns / 1e6; }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    qSetMessagePattern(QString()); // keep the cache's log lines out of the numbers
    // Drops Qt messages of every type, warnings included; the results go through printf and are
    // not affected.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});

    NimService nim;
    BizSession session;
    session.currentUser = [] { return me(); };
    BizDataProvider biz(nim, {}, session);

    // 5,000 conversations over cached records: 2,500 peers and 2,500 teams with summaries.
    QList<std::shared_ptr<const im::Conversation>> conversations;
    // Each pass adds one peer and one team conversation, so 2,500 passes give the 5,000.
    for (int i = 0; i < 2500; ++i) {
        const QString peer = QStringLiteral("u%1").arg(i);
        UserProfileData p;
        p.accid = peer;
        p.nickname = QStringLiteral("User %1").arg(i);
        biz.updateUserFromBiz(peer, p);
        auto c = std::make_shared<im::Conversation>();
        // For i = 7 the id is "me|1|u7": its last part is the accid the profile was just stored
        // under.
        c->conversationId = QStringLiteral("me|1|") + peer;
        conversations << c;

        const QString tid = QStringLiteral("t%1").arg(i);
        GroupProfileData g;
        g.tid = tid;
        g.name = QStringLiteral("Team %1").arg(i);
        biz.updateGroupFromBiz(tid, g);
        auto t = std::make_shared<im::Conversation>();
        t->conversationId = QStringLiteral("me|2|") + tid;
        // The summary is keyed by the whole conversation id, while the team profile above is keyed
        // by the bare tid.
        biz.upsertOrderSummary(t->conversationId, QStringLiteral("O%1").arg(i), 1);
        conversations << t;
    }
    // first pass parses and caches the ids, as the list does at its first load
    for (const auto &c : conversations)
        UnifiedConversation::fromNIM(c, biz);

    QElapsedTimer timer;
    timer.start();
    std::vector<std::shared_ptr<UnifiedConversation>> models;
    // One allocation up front, so the timed loop does not also pay for the vector growing.
    models.reserve(conversations.size());
    QString names;
    for (const auto &c : conversations)
        models.push_back(UnifiedConversation::fromNIM(c, biz));
    const qint64 buildNs = timer.nsecsElapsed();
    timer.restart();
    // The summed lengths are printed, which gives the reads a result that is used.
    int shown = 0;
    for (const auto &m : models)
        shown += m->displayName().size() + m->avatarUrl().size();
    const qint64 readNs = timer.nsecsElapsed();
    std::printf("build 5000 UnifiedConversation models: %.2f ms (aim < 20 ms); displayName+avatarUrl for all: %.2f ms [%d]\n",
                ms(buildNs), ms(readNs), shown);

    // A burst of 1,000 received messages: mentions and order cards from the system account.
    const QString system = QString::fromUtf8(build_config::kSystemAccount);
    QList<im::Message> burst;
    for (int i = 0; i < 1000; ++i) {
        im::Message m;
        m.createTime = 1000 + i;
        m.messageClientId = QStringLiteral("c%1").arg(i);
        // Even numbers become mentions and odd ones order cards. Each message goes to a team of
        // its own, t0 to t999, all among the 2,500 cached above.
        if (i % 2 == 0) {
            m.messageType = im::MessageType::Text;
            m.senderId = QStringLiteral("u%1").arg(i);
            m.conversationId = QStringLiteral("me|2|t%1").arg(i);
            m.text = QStringLiteral("@Me look");
            // The user's accid comes second, after one that is not theirs.
            m.serverExtension = QStringLiteral(R"({"mentions":[{"accid":"x"},{"accid":"me"}]})");
        } else {
            m.messageType = im::MessageType::Custom;
            m.senderId = system;
            m.conversationId = QStringLiteral("me|2|t%1").arg(i);
            // %2 has no quotes, so the status is a JSON number. As i is odd here, it is 3 (i = 1)
            // or 5 (i = 3).
            m.attachment.raw = QStringLiteral(R"({"type":"order","action":"modified","text":"订单已修改","order_no":"O%1","status":%2})")
                                   .arg(i)
                                   .arg(2 + i % 4);
        }
        burst << m;
    }
    // Restarted only once the burst is built, so making the messages is not timed.
    timer.restart();
    biz.onReceiveMessages(burst);
    const qint64 burstNs = timer.nsecsElapsed();
    int mentions = 0;
    // Steps over the even numbers only, the conversations that got a mention; 500 means that each
    // was recorded.
    for (int i = 0; i < 1000; i += 2)
        mentions += biz.hasMention(QStringLiteral("me|2|t%1").arg(i));
    std::printf("apply a burst of 1000 received messages (500 mentions, 500 order cards): %.2f ms (aim < 20 ms) [%d mentions]\n",
                ms(burstNs), mentions);

    // Memory of 10,000 cached users with backend profiles and IM fields.
    BizDataProvider users(nim, {}, session);
    // Read after the second provider is constructed, so its empty state is not charged to the
    // users.
    const size_t before = heapInUse();
    for (int i = 0; i < 10000; ++i) {
        // Padded to six digits: i = 42 gives "acc_000042", so all ids have the same length.
        const QString id = QStringLiteral("acc_%1").arg(i, 6, 10, QLatin1Char('0'));
        UserProfileData p;
        p.id = i;
        p.accid = id;
        p.nickname = QStringLiteral("昵称%1").arg(i);
        p.avatar = QStringLiteral("uploads/avatar/%1.png").arg(i);
        // A literal's text is static data, so it takes no heap, unlike the strings arg() builds
        // for each user.
        p.sign = QStringLiteral("签名");
        users.updateUserFromBiz(id, p);
        users.mergeNimUser(id, QStringLiteral("name%1").arg(i), QStringLiteral("uploads/a/%1.png").arg(i), std::nullopt);
    }
    // Each pass's locals are gone by now and the provider is still alive, so the difference is
    // what stayed allocated.
    const size_t after = heapInUse();
    // A growth of 5,242,880 bytes would print as 5.00 MiB and 524 bytes per user.
    std::printf("memory of 10000 cached users: %.2f MiB (%.0f bytes per user)\n", (after - before) / 1048576.0,
                double(after - before) / 10000.0);
    return 0;
}
