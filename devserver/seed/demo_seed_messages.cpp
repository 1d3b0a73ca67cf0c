/*
 * Sends the demo messages that need more than plain text, and the long chat that exercises paging.
 * The three entry points serve the history step of demo_seed.cpp and send as a demo user or as the
 * system account; cards, custom pictures and documents carry JSON written as compact text. Files
 * are generated in memory and stored first, because the rows need the url the media store returns.
 * seedMessageKinds and seedLongConversation move the shared clock themselves, while seedCards
 * keeps the time its caller set. A refused message or file is logged and the others still go out.
 */
#include "seed/demo_seed_messages.h"

#include "seed/demo_clock.h"

#include "dev_server.h"
#include "im/im_service.h"
#include "routes/contact_routes.h"
#include "stores/media_store.h"
#include "stores/order_store.h"
#include "stores/wallet_ledger.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QDebug>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPen>

namespace devserver {

namespace {
// Conversation types first, then message types. kImage and kFile go through sendFileAsUser, the
// other message types through sendAsUser.
constexpr int kP2P = 1;
constexpr int kTeam = 2;
constexpr int kText = 0;
constexpr int kImage = 1;
constexpr int kFile = 6;
constexpr int kTip = 10;
constexpr int kCustom = 100;
constexpr int kAudio = 2;
// Keep the length a multiple of the burst and at least two bursts long, because
// seedLongConversation divides by the number of bursts minus one.
constexpr int kLongConversationLength = 5000;
constexpr int kLongConversationBurst = 25;
constexpr int kLongConversationDays = 120;
// Large enough that a download shows its progress for a moment.
constexpr int kLargeDocumentBytes = 6 * 1024 * 1024;

const QString kMerchant = QStringLiteral("demo_merchant");
const QString kPlayer1 = QStringLiteral("demo_player1");
const QString kPlayer2 = QStringLiteral("demo_player2");
const QString kService = QStringLiteral("demo_service");

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

void check(const ImSendOutcome &sent, const QString &from)
{
    if (sent.code != 0)
        qWarning().noquote() << "[devserver] demo message from" << from << "not stored:" << sent.error;
}

void store(DevServer &server, const QString &from, int convType, const QString &target, int type, const QString &text,
           const QString &attachment = {}, const QString &extension = {})
{
    check(server.im().sendAsUser(from, convType, target, type, text, attachment, extension), from);
}

// The system account is the sender, so no user is passed; its name is looked up here only for the
// warning.
void card(DevServer &server, int convType, const QString &target, const QString &text, const QJsonObject &attachment)
{
    check(server.im().sendSystemMessage(convType, target, text, compact(attachment)), server.im().systemAccount());
}

// A picture with a diagonal gradient, so each one is recognisable.
QByteArray picture(int width, int height, QColor from, QColor to)
{
    // A new QImage holds undefined pixels; the gradient fill below covers all of them, so no
    // clearing is needed.
    QImage img(width, height, QImage::Format_RGB32);
    QPainter p(&img);
    QLinearGradient g(0, 0, width, height);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    p.fillRect(img.rect(), g);
    // A frame, so the picture's edges show whether the row cropped it (no text: no fonts in a server).
    p.setPen(QPen(Qt::white, std::max(1, std::min(width, height) / 40)));
    // The pen is a fortieth of the shorter side but at least 1: a side of 400 gives 10, a side of
    // 16 gives 0 and so 1. drawRect reaches one pixel beyond the rectangle's width and height,
    // hence the -1.
    p.drawRect(img.rect().adjusted(0, 0, -1, -1));
    // Painting has to be finished before the image is encoded.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, "PNG");
    return bytes;
}

// Filled from the media store's answer, not from what was handed in, so rows show the url, name
// and size as stored.
struct Media {
    QString url;
    QString name;
    qint64 size = 0;
    QString md5;
};

// nullopt means the file was not stored and the warning is already logged; callers then leave out
// the row that would show it.
std::optional<Media> upload(DevServer &server, const QString &category, const QByteArray &bytes, const QString &name)
{
    const auto stored = server.media().store(category, bytes, name);
    if (!stored) {
        qWarning().noquote() << "[devserver] demo file not stored:" << name;
        return std::nullopt;
    }
    return Media{stored->url, stored->name, stored->size, stored->md5};
}

// w and h are not read from the file: callers repeat the size they painted, and both places must
// change together.
void customImage(DevServer &server, const QString &from, const QString &group, const QString &url, int w, int h)
{
    store(server, from, kTeam, group, kCustom, QStringLiteral("[图片]"),
          compact({{"type", "image"}, {"action", "image"}, {"url", url}, {"width", w}, {"height", h}}));
}

void customDoc(DevServer &server, const QString &from, const QString &group, const Media &m)
{
    store(server, from, kTeam, group, kCustom, QStringLiteral("[文件]"),
          compact({{"type", "doc"}, {"action", "doc"}, {"url", m.url}, {"name", m.name}, {"size", m.size}}));
}

// Attachment for the native image and file messages; width and height stay 0 for a document.
QJsonObject fileJson(const Media &m, const QString &ext, int w = 0, int h = 0)
{
    return {{"url", m.url}, {"name", m.name}, {"size", m.size}, {"md5", m.md5}, {"ext", ext}, {"width", w}, {"height", h}};
}
} // namespace

// Expects a clock earlier than 20:00 three days ago; the caller sets 9:00 four days ago. From
// there the fixed days and the small steps only move forward, so the rows keep their order.
void seedMessageKinds(DevServer &server, DemoClock &clock, const QString &group)
{
    // The mention itself is in the extension, by accid; the name in the text is plain text. The
    // accid written there must stay equal to kPlayer2.
    store(server, kService, kTeam, group, kText, QStringLiteral("@打手小鱼 接单前先看一下群公告"), {},
          QStringLiteral(R"({"mentions":[{"accid":"demo_player2"}]})"));
    clock.advanceMinutes(2);
    // The quote copies the text of the message above and must be changed along with it. The
    // reply's own words stand both in the message text and in the attachment.
    store(server, kPlayer2, kTeam, group, kCustom, QStringLiteral("好的，马上看"),
          QStringLiteral(R"({"type":"quote","action":"quote","text":"好的，马上看","quote":{"id":"","name":"客服小美","text":"@打手小鱼 接单前先看一下群公告","msg_type":0}})"));
    clock.advanceMinutes(1);
    store(server, kMerchant, kTeam, group, kText, QStringLiteral("辛苦两位 😀"));
    clock.daysAgo(3, QTime(20, 0));
    store(server, kService, kTeam, group, kText, QStringLiteral("@所有人 今晚十点系统维护半小时，请提前安排好订单。"), {},
          QStringLiteral(R"({"at_all":true})"));
    clock.advanceMinutes(10);
    // This row and the next cover a link with double quotes, one with single quotes and a bare
    // address.
    store(server, kService, kTeam, group, kText, QStringLiteral("接单规则见 <a href=\"https://pexo.example/rules\">接单规则</a>，有疑问联系客服。"));
    clock.advanceMinutes(4);
    store(server, kPlayer1, kTeam, group, kText, QStringLiteral("我的战绩在这 <a href='https://pexo.example/u/ajie'>战绩页</a> 大家看看 https://pexo.example"));
    clock.advanceMinutes(40);
    store(server, kMerchant, kTeam, group, kText,
          QStringLiteral("今晚的单子要求如下：王者荣耀钻石一到星耀一，全程开语音，不能使用小号，"
                         "每局结束截图发群里，打完后在群里说一声，我这边确认后结算。有任何问题随时在群里沟通，"
                         "不要私下交易，平台会全程保障双方权益。<b>粗体</b>不会生效。"));
    store(server, kMerchant, kTeam, group, kTip, QStringLiteral("商家已开启接单提醒"));

    // The shapes are extreme on purpose: 3 to 1, then 1 to 3, then 16 by 16 pixels, followed by an
    // ordinary screen size.
    const auto wide = upload(server, QStringLiteral("images"), picture(1200, 400, QColor(0x0066FF), QColor(0x00C2A8)),
                             QStringLiteral("wide.png"));
    const auto tall = upload(server, QStringLiteral("images"), picture(300, 900, QColor(0xFF7A45), QColor(0x9254DE)),
                             QStringLiteral("tall.png"));
    const auto tiny = upload(server, QStringLiteral("images"), picture(16, 16, QColor(0xFAAD14), QColor(0xF5222D)),
                             QStringLiteral("tiny.png"));
    const auto native = upload(server, QStringLiteral("images"), picture(640, 480, QColor(0x52C41A), QColor(0x1890FF)),
                               QStringLiteral("screen.png"));
    clock.daysAgo(2, QTime(15, 0));
    if (wide)
        customImage(server, kPlayer1, group, wide->url, 1200, 400);
    clock.advanceMinutes(1);
    if (tall)
        customImage(server, kPlayer2, group, tall->url, 300, 900);
    if (tiny)
        customImage(server, kMerchant, group, tiny->url, 16, 16);
    // Its file is missing: the row shows the broken-picture look.
    customImage(server, kPlayer1, group, QStringLiteral("/uploads/images/missing.png"), 400, 300);
    // Sent as a native image message, where the rows above are custom messages with a JSON
    // attachment, so both forms appear.
    if (native)
        check(server.im().sendFileAsUser(kPlayer2, kTeam, group, kImage, fileJson(*native, "png", 640, 480)), kPlayer2);

    const auto small = upload(server, QStringLiteral("docs"), QByteArrayLiteral("接单规则\n1. 文明沟通\n2. 按时完成\n"),
                              QStringLiteral("接单规则.txt"));
    // 6291456 bytes of the letter x: only the size and the name matter here, the content is no
    // archive.
    const auto large = upload(server, QStringLiteral("docs"), QByteArray(kLargeDocumentBytes, 'x'),
                              QStringLiteral("战绩录像合集.zip"));
    clock.daysAgo(1, QTime(16, 20));
    if (small)
        customDoc(server, kService, group, *small);
    if (large)
        customDoc(server, kMerchant, group, *large);
    // The small document's one upload serves two rows, the custom one above and this native file
    // message.
    if (small)
        check(server.im().sendFileAsUser(kPlayer1, kTeam, group, kFile, fileJson(*small, "txt")), kPlayer1);
    clock.minutesAgo(95);
    store(server, kPlayer2, kTeam, group, kAudio, QStringLiteral("[语音]"));
    clock.advanceMinutes(3);

    card(server, kTeam, group, QStringLiteral("[卡片]"),
         {{"type", "intent"}, {"action", "interested"}, {"text", QStringLiteral("打手小鱼 对订单【王者上分】感兴趣")},
          {"content", QStringLiteral("钻石一到星耀一，今晚完成")}});
}

void seedCards(DevServer &server, const std::optional<QString> &orderGroup)
{
    // Without a system account no card has a sender, so the team invite is not created either.
    const QString system = server.im().systemAccount();
    if (system.isEmpty())
        return;
    // The wallet lines tell the merchant's first movements as the ledger holds them.
    const QList<WalletMovement> moves = wallet_ledger::movements(server.db(), kMerchant);
    // Walks the list from its last entry to its first. Recharges met before the first deduction
    // get a card each, and that deduction is the last one told, so further orders add no cards.
    for (auto m = moves.crbegin(); m != moves.crend(); ++m) {
        if (m->kind == QLatin1String("recharge")) {
            card(server, kP2P, kMerchant, QStringLiteral("[钱包]"),
                 {{"type", "wallet"},
                  {"action", "recharge"},
                  {"text", QStringLiteral("充值成功")},
                  {"amount", order_store::centsText(m->deltaCents)},
                  {"balance", order_store::centsText(m->balanceCents)}});
        } else if (m->kind == QLatin1String("deduct")) {
            // Deductions are stored as negative amounts, so the sign is turned for the text:
            // -12800 is shown as 12800 cents.
            card(server, kP2P, kMerchant, QStringLiteral("[钱包]"),
                 {{"type", "wallet"},
                  {"action", "deduct"},
                  {"text", QStringLiteral("订单 %1 扣款 %2 元").arg(m->orderNo, order_store::centsText(-m->deltaCents))}});
            break;
        }
    }
    // The invite is created first because the card carries its id; if there is none, no card is
    // sent.
    if (const auto invite = seedTeamInvite(server, kMerchant, kPlayer2))
        card(server, kP2P, kPlayer2, QStringLiteral("[卡片]"),
             {{"type", "merchant_team"}, {"action", "invite"}, {"invite_id", invite->id},
              {"team_name", invite->teamName}, {"owner_name", QStringLiteral("星辰商家")}});
    // The group name and the member count are fixed text here, so they must follow kOrderGroupName
    // and the group's make-up in demo_seed.cpp.
    if (orderGroup)
        card(server, kP2P, kPlayer2, QStringLiteral("[卡片]"),
             {{"type", "group_invite"}, {"action", "invite"}, {"tid", *orderGroup},
              {"group_name", QStringLiteral("王者荣耀上分·订单群")}, {"group_avatar", ""}, {"member_count", 3},
              {"inviter_name", QStringLiteral("星辰商家")}, {"text", QStringLiteral("星辰商家 邀请你加入群聊")}});
}

void seedLongConversation(DevServer &server, DemoClock &clock)
{
    // Bursts a minute apart, the pauses between them filling the months up to the last hours.
    constexpr qint64 span = qint64(kLongConversationDays) * 24 * 60 - 30;
    constexpr int bursts = kLongConversationLength / kLongConversationBurst;
    // The span is 172770 minutes; less 5000 for the messages, 167770 are shared by 199 gaps, which
    // gives 843 each. All steps add up to 199 * 843 + 4801 = 172558, so the last message lies 242
    // minutes back. Rounding down keeps the chat from running past the present.
    constexpr qint64 pause = (span - kLongConversationLength) / (bursts - 1);
    clock.minutesAgo(span + 30);
    // All 5000 messages are written inside one inOneCommit call instead of being stored one by
    // one.
    server.im().inOneCommit([&server, &clock] {
        for (int i = 1; i <= kLongConversationLength; ++i) {
            // Messages 26, 51, 76 and so on open a burst after the long pause; the test for i > 1
            // keeps the first message from waiting too.
            clock.advanceMinutes(i > 1 && (i - 1) % kLongConversationBurst == 0 ? pause : 1);
            const QString &from = i % 2 ? kPlayer1 : kPlayer2;
            const QString &to = i % 2 ? kPlayer2 : kPlayer1;
            store(server, from, kP2P, to, kText, QStringLiteral("第 %1 条消息").arg(i));
        }
    });
}

} // namespace devserver
