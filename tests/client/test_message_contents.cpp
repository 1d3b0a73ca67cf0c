// Message contents: previews, the row router, team notification texts, mention and link
// markup, file and picture labels, send times and the gallery.

#include "test_main.h"
#include "presentation/chat/history/history_state.h"
#include "presentation/chat/history/image_preview_dialog.h"
#include "presentation/chat/history/message/file_message_content.h"
#include "presentation/chat/history/message/image_message_content.h"
#include "presentation/chat/history/message/message_format.h"
#include "presentation/chat/history/message/message_media.h"
#include "presentation/chat/history/message/message_route.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/message_context_menu.h"

#include <build_config.h>

#include "ui/loading.h"
#include "utils/clock.h"
#include "utils/shown_text.h"

#include <QBuffer>
#include <QDir>
#include <QStandardPaths>
#include <QLabel>
#include <QMimeData>
#include <QRegularExpression>
#include <QTest>

namespace {

// The sender that custom() assumes by default. Wallet cards, for one, give a row from this account
// and none from "u1".
const QString kSystem = QString::fromUtf8(build_config::kSystemAccount);

// Builds a delivered custom message around raw attachment text, which may be broken JSON on
// purpose. The text argument fills the message's own text field, the fallback when the attachment
// cannot be read.
im::Message custom(const QString &raw, const QString &sender = kSystem, bool own = false, const QString &text = {})
{
    im::Message m;
    m.messageClientId = "c";
    m.messageType = im::MessageType::Custom;
    m.attachment.raw = raw;
    m.senderId = sender;
    m.isSelf = own;
    m.text = text;
    m.sendingState = im::SendingState::Succeeded;
    return m;
}

// Builds a message with just a type and a text; the remaining fields keep their defaults, and
// tests set further ones themselves.
im::Message ofType(im::MessageType t, const QString &text = {})
{
    im::Message m;
    m.messageType = t;
    m.text = text;
    return m;
}

} // namespace

// The slots ending in _data fill the table for the test of the same name, which Qt Test runs once
// per row. Values are streamed in the order of the addColumn() calls, so a new column means a new
// value in each row of that table.
class TestMessageContents : public QObject {
    Q_OBJECT
private slots:
    void cutNeverSplitsSurrogatePairs_data();
    void cutNeverSplitsSurrogatePairs();
    void quotePreview_data();
    void quotePreview();
    void forwardPreview_data();
    void forwardPreview();
    void customRoute_data();
    void customRoute();
    void teamNotificationText_data();
    void teamNotificationText();
    void sendTime_data();
    void sendTime();
    void fileLabels_data();
    void fileLabels();
    void imageBox_data();
    void imageBox();
    void gallery();
    void mentions_data();
    void mentions();
    void markupIsEscapedAndLinksOnlyFromStaff();
    void openableLinks_data();
    void openableLinks();
    void safeFileNames_data();
    void safeFileNames();
    void menuItems_data();
    void menuItems();
    void copyPlans_data();
    void copyPlans();
    void fileIconsFollowType();
    void copiedPictureKeepsItsBytes_data();
    void copiedPictureKeepsItsBytes();
    void galleryLoadingSpins();
    void galleryPositionHasRoundEnds();
};

// The limit counts UTF-16 units, not visible characters, and the three dots come on top of it. The
// emoji takes two units, so it can straddle the limit.
void TestMessageContents::cutNeverSplitsSurrogatePairs_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("n");
    QTest::addColumn<QString>("expected");
    const QString smile = QString::fromUtf8("😀");
    QTest::newRow("fits") << QString(50, 'a') << 50 << QString(50, 'a');
    QTest::newRow("51 of 50") << QString(51, 'a') << 50 << QString(50, 'a') + "...";
    // 49 + 2 = 51 units. Cutting at 50 would leave half of the pair, so the cut moves back to 49.
    QTest::newRow("pair across the cut") << QString(49, 'a') + smile << 50 << QString(49, 'a') + "...";
    // Here the pair takes units 49 and 50 and ends right at the limit, so it is kept and just the
    // "b" is dropped.
    QTest::newRow("pair before the cut") << QString(48, 'a') + smile + "b" << 50 << QString(48, 'a') + smile + "...";
}

void TestMessageContents::cutNeverSplitsSurrogatePairs()
{
    QFETCH(QString, text);
    QFETCH(int, n);
    QFETCH(QString, expected);
    QCOMPARE(message_format::cut(text, n), expected);
}

void TestMessageContents::quotePreview_data()
{
    QTest::addColumn<im::Message>("quoted");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("msgType");
    QTest::newRow("text") << ofType(im::MessageType::Text, "hello") << "hello" << 0;
    QTest::newRow("custom image") << custom(R"({"type":"image","action":"image"})") << "[图片]" << 1;
    QTest::newRow("custom doc") << custom(R"({"type":"doc","action":"doc"})") << "[文件]" << 6;
    QTest::newRow("intent") << custom(R"({"type":"intent"})") << "[卡片]" << 0;
    QTest::newRow("quote") << custom(R"({"type":"quote"})") << "[引用消息]" << 0;
    // Same text as the custom image, but the number stays 0 because this is a native image
    // message.
    QTest::newRow("IM image") << ofType(im::MessageType::Image) << "[图片]" << 0;
    QTest::newRow("audio") << ofType(im::MessageType::Audio) << "[语音]" << 0;
    QTest::newRow("video") << ofType(im::MessageType::Video) << "[视频]" << 0;
    QTest::newRow("file") << ofType(im::MessageType::File) << "[文件]" << 0;
    QTest::newRow("location") << ofType(im::MessageType::Location) << "[位置]" << 0;
    // A type without a label of its own falls back to the general one.
    QTest::newRow("tip") << ofType(im::MessageType::Tip) << "[消息]" << 0;
}

void TestMessageContents::quotePreview()
{
    QFETCH(im::Message, quoted);
    QFETCH(QString, text);
    QFETCH(int, msgType);
    const auto p = message_format::quotePreviewFor(quoted);
    QCOMPARE(p.text, text);
    QCOMPARE(p.msgType, msgType);
}

// Text is cut after 40 units here. Cards and media become a bracketed label, and a document adds
// its file name.
void TestMessageContents::forwardPreview_data()
{
    QTest::addColumn<im::Message>("message");
    QTest::addColumn<QString>("preview");
    QTest::newRow("40 whole") << ofType(im::MessageType::Text, QString(40, 'x')) << QString(40, 'x');
    QTest::newRow("41 cut") << ofType(im::MessageType::Text, QString(41, 'x')) << QString(40, 'x') + "...";
    // The name stands between U+2068 and U+2069, a bidi isolate, so that right-to-left characters
    // in it cannot reorder the label around it.
    QTest::newRow("doc") << custom(R"({"type":"doc","name":"报价.pdf"})") << QStringLiteral(u"[文件] \u2068报价.pdf\u2069");
    // U+202E would make the rest of the name read backwards and disguise the .exe ending. It is
    // removed, and what remains is isolated.
    QTest::newRow("doc with bidi override") << custom(QStringLiteral(u"{\"type\":\"doc\",\"name\":\"invoice\u202etxt.exe\"}"))
                                            << QStringLiteral(u"[文件] \u2068invoicetxt.exe\u2069");
    // Without a name the label keeps its trailing blank, and no empty isolate is added.
    QTest::newRow("doc without name") << custom(R"({"type":"doc"})") << "[文件] ";
    QTest::newRow("order card") << custom(R"({"type":"order"})") << "[消息]";
    QTest::newRow("group invite") << custom(R"({"type":"group_invite"})") << "[卡片]";
    QTest::newRow("quote text") << custom(R"({"type":"quote","text":"ok"})") << "ok";
    QTest::newRow("quote without text") << custom(R"({"type":"quote"})") << "[引用消息]";
    QTest::newRow("not JSON") << custom("nope") << "[消息]";
    // A name that is a number makes the whole attachment unreadable, so the result is the general
    // label and not the one for a document.
    QTest::newRow("wrong kind") << custom(R"({"type":"doc","name":3})") << "[消息]";
    QTest::newRow("video") << ofType(im::MessageType::Video) << "[视频]";
}

void TestMessageContents::forwardPreview()
{
    QFETCH(im::Message, message);
    QFETCH(QString, preview);
    QCOMPARE(message_format::forwardPreviewFor(message), preview);
}

// A custom message becomes a card, a bubble, a system line or no row at all. The choice depends on
// type and action, on the sender, on whether the message is one's own, and on whether the fields
// have the expected JSON kinds.
void TestMessageContents::customRoute_data()
{
    QTest::addColumn<im::Message>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    const int nothing = int(RowKind::nothing), line = int(RowKind::systemLine), bubble = int(RowKind::bubble);
    QTest::newRow("order without action") << custom(R"({"type":"order"})") << nothing << "";
    QTest::newRow("order created") << custom(R"({"type":"order","action":"created","text":"订单已创建","order_no":"P1"})")
                                   << int(RowKind::orderCreatedLine) << "订单已创建";
    QTest::newRow("order completed") << custom(R"({"type":"order","action":"completed","text":"完成"})") << line << "完成";
    // An unknown action gives no row even though a text is present.
    QTest::newRow("order unknown action") << custom(R"({"type":"order","action":"x","text":"t"})") << nothing << "";
    // A missing text is replaced by a default one. The amount and the balance may each be a number
    // or a string, and a string is shown as written, so "250.50" keeps its last zero.
    QTest::newRow("recharge without text")
        << custom(R"({"type":"wallet","action":"recharge","amount":100,"balance":"250.50"})") << line
        << "充值成功, 充值100; 余额: 250.50";
    QTest::newRow("recharge fraction") << custom(R"({"type":"wallet","action":"recharge","text":"到账","amount":0.5,"balance":1})")
                                       << line << "到账, 充值0.5; 余额: 1";
    QTest::newRow("wallet refund") << custom(R"({"type":"wallet","action":"refund","text":"退款"})") << line << "退款";
    // The inviting side sees a line saying that the invitation was sent; the same attachment with
    // own set to false becomes the card in the next row.
    QTest::newRow("own merchant invite") << custom(R"({"type":"merchant_team","action":"invite"})", kSystem, true) << line
                                         << "商家团队邀请已发送，等待对方接受";
    QTest::newRow("merchant invite card") << custom(R"({"type":"merchant_team","action":"invite","invite_id":7})")
                                          << int(RowKind::merchantInviteCard) << "";
    QTest::newRow("merchant joined") << custom(R"({"type":"merchant_team","action":"joined","text":"加入"})") << line << "加入";
    QTest::newRow("group invite") << custom(R"({"type":"group_invite","action":"invite","member_count":3})")
                                  << int(RowKind::groupInviteCard) << "";
    QTest::newRow("placeholder") << custom(R"({"type":"conversation_jump_placeholder","action":"x"})", "me") << nothing << "";
    QTest::newRow("group setting") << custom(R"({"type":"group_setting","action":"update"})") << nothing << "";
    QTest::newRow("image") << custom(R"({"type":"image","action":"image","url":"u","width":4,"height":2})", "u1") << bubble << "";
    // A width given as a string is the wrong kind, and the picture gets no row instead of one with
    // a guessed size.
    QTest::newRow("image text width") << custom(R"({"type":"image","action":"image","width":"4"})", "u1") << nothing << "";
    QTest::newRow("doc fractional size") << custom(R"({"type":"doc","action":"doc","size":1.5})", "u1") << nothing << "";
    QTest::newRow("quote") << custom(R"({"type":"quote","action":"quote","text":"r"})", "u1") << bubble << "r";
    // When the attachment is not JSON, the message's own text is shown as a line, unless it is
    // blank.
    QTest::newRow("not JSON shows the text") << custom("garbage", "u1", false, "原文") << line << "原文";
    QTest::newRow("not JSON blank text") << custom("garbage", "u1", false, "  ") << nothing << "";
    // The wallet text has the wrong kind, so the message's own text "t" takes its place. Pictures
    // and documents with a wrong kind give no row instead.
    QTest::newRow("wrong kind outside image") << custom(R"({"type":"wallet","action":"refund","text":5})", kSystem, false, "t")
                                              << line << "t";
    // The same card from the system account gives a line, as in the refund row above. From an
    // ordinary user it gives nothing, so users cannot fake wallet messages.
    QTest::newRow("card from a user") << custom(R"({"type":"wallet","action":"refund","text":"假"})", "u1") << nothing << "";
}

void TestMessageContents::customRoute()
{
    QFETCH(im::Message, message);
    QFETCH(int, kind);
    QFETCH(QString, text);
    const auto r = message_route::routeCustom(message);
    QCOMPARE(int(r.kind), kind);
    // An empty expected text means that the text is not compared; such rows check the kind alone.
    if (!text.isEmpty())
        QCOMPARE(r.text, text);
}

// The update column is a code that the test turns into an UpdatedTeamInfo: empty means none is
// attached, "none" attaches one without fields. Type -1 stands for a message without a
// notification attachment. Braces mark the parts that must be isolated.
void TestMessageContents::teamNotificationText_data()
{
    using T = im::TeamNotificationType;
    QTest::addColumn<int>("type");
    QTest::addColumn<QStringList>("targets");
    QTest::addColumn<bool>("banned");
    QTest::addColumn<QString>("update");
    QTest::addColumn<QString>("text");
    QTest::newRow("invite") << int(T::Invite) << QStringList{"a", "b"} << false << "" << "{OP} 邀请 {A}、{B} 加入群聊";
    QTest::newRow("kick two") << int(T::Kick) << QStringList{"a", "b"} << false << "" << "{A}、{B} 被移出群聊";
    QTest::newRow("leave") << int(T::Leave) << QStringList{} << false << "" << "{OP} 退出了群聊";
    QTest::newRow("dismiss") << int(T::Dismiss) << QStringList{} << false << "" << "群聊已解散";
    QTest::newRow("transfer") << int(T::OwnerTransfer) << QStringList{"a"} << false << "" << "{OP} 将群主转让给 {A}";
    // Ban and unban share one notification type; the banned flag alone decides the wording.
    QTest::newRow("ban") << int(T::MemberChatBan) << QStringList{"a"} << true << "" << "{A} 被禁言";
    QTest::newRow("unban") << int(T::MemberChatBan) << QStringList{"a"} << false << "" << "{A} 被解除禁言";
    QTest::newRow("no fields") << int(T::UpdateTeamInfo) << QStringList{} << false << "none" << "{OP} 更新了群信息";
    // With several changed fields just one is reported, and the name comes before the
    // announcement.
    QTest::newRow("name beats announcement") << int(T::UpdateTeamInfo) << QStringList{} << false << "name+ann"
                                             << "{OP} 修改群名称为「{新名}」";
    // An empty result tells the caller that there is nothing to show for this change.
    QTest::newRow("avatar only: no row") << int(T::UpdateTeamInfo) << QStringList{} << false << "avatar" << "";
    QTest::newRow("ban all") << int(T::UpdateTeamInfo) << QStringList{} << false << "mode1" << "{OP} [开启]了全员禁言";
    QTest::newRow("unban all") << int(T::UpdateTeamInfo) << QStringList{} << false << "mode0" << "{OP} [关闭]了全员禁言";
    QTest::newRow("unreadable") << -1 << QStringList{} << false << "" << "群通知";
}

void TestMessageContents::teamNotificationText()
{
    QFETCH(int, type);
    QFETCH(QStringList, targets);
    QFETCH(bool, banned);
    QFETCH(QString, update);
    QFETCH(QString, text);
    im::Message m = ofType(im::MessageType::Notification);
    m.senderId = "op";
    // Skipped for -1, which leaves the attachment unset and leads to the general text.
    if (type >= 0) {
        im::TeamNotificationAttachment a;
        a.type = im::TeamNotificationType(type);
        a.targetIds = targets;
        a.chatBanned = banned;
        if (!update.isEmpty()) {
            im::UpdatedTeamInfo u;
            if (update == "name+ann") {
                u.name = QStringLiteral("新名");
                u.announcement = QStringLiteral("公告");
            } else if (update == "avatar") {
                u.avatar = QStringLiteral("x.png");
            } else if (update == "mode1") {
                u.chatBannedMode = im::TeamChatBannedMode::BannedNormal;
            } else if (update == "mode0") {
                u.chatBannedMode = im::TeamChatBannedMode::None;
            }
            // Runs for "none" too, which matches no branch above, so an info object is present
            // with no field set.
            a.updatedTeamInfo = u;
        }
        m.attachment.teamNotification = a;
    }
    // Every name, and a new group name, stands on an isolate of its own: {X} in the table.
    static const QRegularExpression named(QStringLiteral("\\{([^}]*)\\}"));
    QString expected = text;
    // The matches are taken from text while the replacements go into expected, so the changing
    // length does not shift later matches. For the invite row, {OP}, {A} and {B} each become an
    // isolated name.
    for (auto it = named.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        expected.replace(match.captured(0), utils::isolated(match.captured(1)));
    }
    // The resolver turns an id into capitals, so "op" must appear as "OP". A raw id in the result
    // would show that a name was not looked up.
    QCOMPARE(message_route::teamNotificationText(m, [](const QString &id) { return id.toUpper(); }), expected);
}

void TestMessageContents::sendTime_data()
{
    QTest::addColumn<QDateTime>("time");
    QTest::addColumn<QString>("text");
    const QDateTime now(QDate(2026, 6, 15), QTime(18, 0));
    QTest::newRow("today") << QDateTime(QDate(2026, 6, 15), QTime(9, 5)) << "09:05";
    // This is 18 hours and 1 minute before the reference time, less than a day, and still counts
    // as yesterday: the calendar date decides, not the elapsed time.
    QTest::newRow("yesterday by calendar") << QDateTime(QDate(2026, 6, 14), QTime(23, 59)) << "昨天 23:59";
    QTest::newRow("this year") << QDateTime(QDate(2026, 3, 3), QTime(9, 5)) << "03月03日";
    QTest::newRow("earlier year") << QDateTime(QDate(2023, 3, 3), QTime(9, 5)) << "2023年03月03日";
}

// The reference time is fixed, so the result does not depend on the day of the run. Both times are
// local, so the time zone of the machine does not matter either.
void TestMessageContents::sendTime()
{
    QFETCH(QDateTime, time);
    QFETCH(QString, text);
    const QDateTime now(QDate(2026, 6, 15), QTime(18, 0));
    QCOMPARE(message_format::sendTimeText(time.toMSecsSinceEpoch(), now), std::optional<QString>(text));
    // A time of 0 means that no time is known, and gives no text at all, not a date in 1970.
    QCOMPARE(message_format::sendTimeText(0, now), std::optional<QString>());
}

// A row holds two unrelated cases: a size with its text, and a file name with its type label and
// tile colour.
void TestMessageContents::fileLabels_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("sizeText");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("type");
    QTest::addColumn<quint32>("colour");
    // The qint64 cast and the u suffix matter, because Qt Test insists that a streamed value has
    // exactly the column's type. The label is in capitals whatever the case of the extension.
    QTest::newRow("0") << qint64(0) << "0B" << "报价.PDF" << "PDF" << 0xFFE53935u;
    // The last byte count before the unit changes; of a double extension the last part counts.
    QTest::newRow("1023") << qint64(1023) << "1023B" << "a.tar.gz" << "GZ" << 0xFF757575u;
    QTest::newRow("1024") << qint64(1024) << "1.0K" << "README" << "FILE" << 0xFF757575u;
    // The unit is chosen before rounding: 1048575 is below 1024 × 1024, so it stays in K, and
    // 1023.999 rounds to 1024.0.
    QTest::newRow("1048575") << qint64(1048575) << "1024.0K" << "x.et" << "ET" << 0xFF217346u;
    QTest::newRow("1048576") << qint64(1048576) << "1.0M" << "x.dps" << "DPS" << 0xFFD24726u;
    QTest::newRow("1G") << qint64(1073741824) << "1.0G" << "x.md" << "MD" << 0xFF5B8FF9u;
}

void TestMessageContents::fileLabels()
{
    QFETCH(qint64, size);
    QFETCH(QString, sizeText);
    QFETCH(QString, name);
    QFETCH(QString, type);
    QFETCH(quint32, colour);
    QCOMPARE(FileMessageContent::sizeLabel(size), sizeText);
    QCOMPARE(FileMessageContent::typeLabel(name), type);
    QCOMPARE(FileMessageContent::tileColour(name), colour);
}

void TestMessageContents::imageBox_data()
{
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::addColumn<QSize>("box");
    QTest::newRow("wide") << 400 << 200 << QSize(180, 90);
    QTest::newRow("tall") << 200 << 400 << QSize(90, 180);
    QTest::newRow("small square grows") << 100 << 100 << QSize(180, 180);
    // An unknown width gives the default QSize(), which is invalid and differs from a QSize(0, 0).
    QTest::newRow("no width") << 0 << 100 << QSize();
}

void TestMessageContents::imageBox()
{
    QFETCH(int, w);
    QFETCH(int, h);
    QFETCH(QSize, box);
    QCOMPARE(ImageMessageContent::boxSize(w, h), box);
}

// Six messages go in and four pictures come out, in list order. The text is passed over, and so is
// the native image with the relative URL, while relative URLs in custom images are kept.
void TestMessageContents::gallery()
{
    const QString conv = "me|2|t1";
    // A native image message, with its URL in the file attachment.
    auto plain = [&](const QString &url) {
        auto m = std::make_shared<im::Message>(ofType(im::MessageType::Image));
        m->conversationId = conv;
        im::FileAttachment f;
        f.url = url;
        m->attachment.file = f;
        return MessagePtr(m);
    };
    // A custom image message, with its URL in the raw JSON.
    auto mine = [&](const QString &url) {
        auto m = std::make_shared<im::Message>(custom(QStringLiteral(R"({"type":"image","action":"image","url":"%1"})").arg(url), "u1"));
        m->conversationId = conv;
        return MessagePtr(m);
    };
    auto text = std::make_shared<im::Message>(ofType(im::MessageType::Text, "x"));
    HistoryState s;
    s.all.conversationId = conv;
    s.all.messages = utils::makeListRows<im::Message>({plain("http://h/a.png"), plain("uploads/rel.png"), text,
                                                       mine("uploads/b.png"), mine("uploads/c.png"), mine("uploads/b.png")});
    // Both lists now hold the same messages; the four URLs expected below show that a picture is
    // not gathered twice because of that.
    s.ongoing = s.all;
    const Gallery g = gatherGallery(s, conv, "uploads/b.png");
    // Equal URLs are not merged, so uploads/b.png appears at 1 and at 3, and positions match the
    // messages.
    QCOMPARE(g.urls, (QStringList{"http://h/a.png", "uploads/b.png", "uploads/c.png", "uploads/b.png"}));
    QCOMPARE(g.start, 3); // the later of two equal pictures
    QCOMPARE(gatherGallery(s, conv, "uploads/c.png").start, 2);
    QCOMPARE(gatherGallery(s, conv, "http://h/a.png").start, 0);
    // Nothing gathered: the tapped picture alone, never an empty gallery.
    const Gallery none = gatherGallery(HistoryState{}, conv, "uploads/rel.png");
    QCOMPARE(none.urls, QStringList{"uploads/rel.png"});
    QCOMPARE(none.start, 0);
}

// A mention needs the sign, the name and a blank after it in the text, and also a matching entry
// in the extension. Either one alone counts nothing.
void TestMessageContents::mentions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QString>("nickname");
    QTest::addColumn<int>("count");
    QTest::newRow("at all in the middle") << "hi @所有人 go" << R"({"at_all":true})" << "Me" << 1;
    // The extension has the flag, but no blank follows the name at the end of the text, so it is
    // not a mention.
    QTest::newRow("at all at the end without blank") << "hi @所有人" << R"({"at_all":true})" << "Me" << 0;
    QTest::newRow("at all text without flag") << "hi @所有人 go" << R"({"mentions":[]})" << "Me" << 0;
    QTest::newRow("others only") << "@Bob hi" << R"({"mentions":[{"accid":"bob"}]})" << "Me" << 0;
    QTest::newRow("me twice") << "@Me a @Me b" << R"({"mentions":[{"accid":"me"}]})" << "Me" << 2;
    // Each listed entry is searched for separately, so a repeated entry gives the same range
    // twice. buildHtml() copes with such duplicates, as the markup test checks.
    QTest::newRow("listed twice") << "@Me a" << R"({"mentions":[{"accid":"me"},{"accid":"me"}]})" << "Me" << 2;
    QTest::newRow("overlapping") << "@aa aa " << R"({"mentions":[{"accid":"me"}]})" << "aa aa" << 1;
    // With an empty nickname a bare "@ " would match; such a reader gets no mentions.
    QTest::newRow("empty nickname") << "@ hi" << R"({"mentions":[{"accid":"me"}]})" << "" << 0;
    // An extension that is valid JSON but not an object counts as having no mentions, and so does
    // a flag of the wrong kind.
    QTest::newRow("not an object") << "@Me hi" << R"([1])" << "Me" << 0;
    QTest::newRow("wrong kind") << "@Me hi" << R"({"at_all":"yes"})" << "Me" << 0;
}

void TestMessageContents::mentions()
{
    QFETCH(QString, text);
    QFETCH(QString, extension);
    QFETCH(QString, nickname);
    QFETCH(int, count);
    // The reader is the account "me" with the row's nickname: the account is matched against the
    // extension, the nickname against the text.
    const auto p = TextMessageContent::parseMentions(text, extension, {"me", nickname});
    QCOMPARE(int(p.size()), count);
}

void TestMessageContents::markupIsEscapedAndLinksOnlyFromStaff()
{
    const TextMessageContent::Reader reader{"me", "Me"};
    // Capitals and single quotes in the tag are deliberate: the link must be recognised in this
    // form too. The ampersand in the address checks the escaping, and the bold tag checks that
    // other markup stays text.
    const QString anchor = R"(<A HREF='https://x.test/a?b=1&c=2'>看这里</A> <b>bold</b>)";
    const QString plain = TextMessageContent::buildHtml(anchor, {}, false, false, reader);
    QVERIFY(!plain.contains("<b>"));
    QVERIFY(plain.contains("&lt;b&gt;"));
    QVERIFY(!plain.contains("<a "));
    const QString staff = TextMessageContent::buildHtml(anchor, {}, true, false, reader);
    // The link is written anew with a small tag name, double quotes and &amp; in the address, not
    // copied from the message.
    const QString staffLink = QStringLiteral("<a href=\"https://x.test/a?b=1&amp;c=2\"");
    QVERIFY(staff.contains(staffLink));
    QVERIFY(staff.contains("看这里</a>"));
    QVERIFY(staff.contains("&lt;b&gt;"));
    // An empty label is no link.
    const QString emptyLabel = QStringLiteral("<a href=\"https://x\"></a>");
    QVERIFY(!TextMessageContent::buildHtml(emptyLabel, {}, true, false, reader).contains("<a href"));
    // Emoji of the list are enlarged; mentions are highlighted once each.
    const QString smile = QString::fromUtf8("😀");
    QVERIFY(TextMessageContent::buildHtml(smile, {}, false, false, reader).contains("font-size:22px"));
    // The same range is passed twice, as parseMentions() can return it. One highlight is expected,
    // since a second pass over the range would nest or repeat the markup.
    const QString withMention = TextMessageContent::buildHtml("@Me hi", {{0, 4, "me"}, {0, 4, "me"}}, false, false, reader);
    QCOMPARE(withMention.count("font-weight:600"), 1);
    // A text message with an empty text shows a notice in place of an empty bubble.
    QCOMPARE(TextMessageContent::displayText(ofType(im::MessageType::Text)), QStringLiteral("[Unsupported Message]"));
}

// Of the schemes in the table just http and https open; the others would reach local files,
// network shares, other programs or scripts.
void TestMessageContents::openableLinks_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("open");
    QTest::newRow("https") << "https://pexo.test/a" << true;
    QTest::newRow("http") << "http://pexo.test" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("unc-ish") << "smb://host/share" << false;
    QTest::newRow("custom scheme") << "steam://run/1" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
}

void TestMessageContents::openableLinks()
{
    QFETCH(QString, url);
    QFETCH(bool, open);
    QCOMPARE(TextMessageContent::isOpenableLink(url), open);
}

// The name comes from the sender, so it is reduced to something that can be offered as a file name
// on the local disk.
void TestMessageContents::safeFileNames_data()
{
    QTest::addColumn<QString>("suggested");
    QTest::addColumn<QString>("safe");
    QTest::newRow("plain") << "报价.docx" << "报价.docx";
    // Backslashes separate folders here, also on systems where they are ordinary characters; just
    // the last part is kept.
    QTest::newRow("traversal") << "..\\..\\evil.exe" << "evil.exe";
    QTest::newRow("bidi") << QString::fromUtf8("invoice\u202Etxt.exe") << "invoicetxt.exe";
    // Windows reserves CON as a device name even with an extension, hence the underscore in front.
    QTest::newRow("reserved") << "CON.txt" << "_CON.txt";
    // Forbidden characters are dropped and not replaced, so the parts close up to "abc.png".
    QTest::newRow("separators") << "a:b*c?.png" << "abc.png";
    QTest::newRow("empty") << "" << "download";
}

void TestMessageContents::safeFileNames()
{
    QFETCH(QString, suggested);
    QFETCH(QString, safe);
    QCOMPARE(message_media::safeFileName(suggested), safe);
    // The save dialog starts in the download folder, not in the working folder.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    QCOMPARE(message_media::saveSuggestion(suggested), QDir(downloads.isEmpty() ? QDir::homePath() : downloads).filePath(safe));
}

// The age is in milliseconds since the message was sent. Forwarding needs a sent message, revoking
// needs one's own recent message, and deleting for everyone needs a managed team and the right
// account role.
void TestMessageContents::menuItems_data()
{
    QTest::addColumn<bool>("own");
    QTest::addColumn<int>("state");
    QTest::addColumn<qint64>("age");
    QTest::addColumn<bool>("team");
    QTest::addColumn<bool>("manager");
    QTest::addColumn<int>("role");
    QTest::addColumn<bool>("forward");
    QTest::addColumn<bool>("revoke");
    QTest::addColumn<bool>("deleteForAll");
    const int sending = int(im::SendingState::Sending), ok = int(im::SendingState::Succeeded);
    const int merchant = int(UserRole::merchant), service = int(UserRole::service), admin = int(UserRole::admin);
    QTest::newRow("own sending") << true << sending << 0LL << false << false << merchant << false << false << false;
    // The last moment at which revoking is offered: the limit of 120000 ms is inclusive, and the
    // next row is one past it.
    QTest::newRow("own at 120000") << true << ok << 120000LL << false << false << merchant << true << true << false;
    QTest::newRow("own at 120001") << true << ok << 120001LL << false << false << merchant << true << false << false;
    QTest::newRow("other") << false << ok << 0LL << false << false << merchant << true << false << false;
    QTest::newRow("service admin of team") << false << ok << 0LL << true << true << service << true << false << true;
    QTest::newRow("admin account") << false << ok << 0LL << true << true << admin << true << false << true;
    // Managing the team is not enough for a merchant; the two rows above differ in the role alone.
    QTest::newRow("merchant owner") << false << ok << 0LL << true << true << merchant << true << false << false;
    QTest::newRow("service not manager") << false << ok << 0LL << true << false << service << true << false << false;
    // A message still being sent offers none of the three, not even to a service account that
    // manages the team.
    QTest::newRow("service, own unsent") << true << sending << 0LL << true << true << service << false << false << false;
}

void TestMessageContents::menuItems()
{
    QFETCH(bool, own);
    QFETCH(int, state);
    QFETCH(qint64, age);
    QFETCH(bool, team);
    QFETCH(bool, manager);
    QFETCH(int, role);
    QFETCH(bool, forward);
    QFETCH(bool, revoke);
    QFETCH(bool, deleteForAll);
    im::Message m = ofType(im::MessageType::Text, "x");
    m.isSelf = own;
    m.sendingState = im::SendingState(state);
    m.createTime = 1'000'000;
    // The current time is passed in, so the limit can be tested to the millisecond without
    // waiting.
    const auto items = message_menu::itemsFor(m, 1'000'000 + age, team, manager, UserRole(role));
    QCOMPARE(items, (message_menu::MenuItems{forward, revoke, deleteForAll}));
}

// The plan says what goes to the clipboard: a text, a picture named by its URL, or nothing. A
// selection takes the place of the whole text.
void TestMessageContents::copyPlans_data()
{
    using P = message_menu::CopyPlan;
    QTest::addColumn<im::Message>("message");
    QTest::addColumn<QString>("selection");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("value");
    QTest::newRow("text whole") << ofType(im::MessageType::Text, "hello") << "" << int(P::text) << "hello";
    QTest::newRow("text selection") << ofType(im::MessageType::Text, "hello") << "ell" << int(P::text) << "ell";
    QTest::newRow("empty text") << ofType(im::MessageType::Text, "") << "" << int(P::nothing) << "";
    // The whole quote is copied as the reply, a line break, then the quoted name and text. With a
    // selection, as in the next row, the quoted part is left out.
    QTest::newRow("quote") << custom(R"({"type":"quote","text":"r","quote":{"name":"N","text":"q"}})", "u1") << ""
                           << int(P::text) << "r\nN: q";
    QTest::newRow("quote selection") << custom(R"({"type":"quote","text":"reply"})", "u1") << "rep" << int(P::text) << "rep";
    // A document is copied as its address in text form, whereas an image has a kind of its own so
    // that the picture itself can be fetched.
    QTest::newRow("custom doc url") << custom(R"({"type":"doc","url":"uploads/d.pdf"})", "u1") << "" << int(P::text)
                                    << "uploads/d.pdf";
    QTest::newRow("custom image") << custom(R"({"type":"image","url":"uploads/i.png"})", "u1") << "" << int(P::image)
                                  << "uploads/i.png";
    QTest::newRow("intent") << custom(R"({"type":"intent","text":"接单"})") << "" << int(P::text) << "接单";
    QTest::newRow("voice") << ofType(im::MessageType::Audio) << "" << int(P::nothing) << "";
    QTest::newRow("location") << ofType(im::MessageType::Location) << "" << int(P::nothing) << "";
}

void TestMessageContents::copyPlans()
{
    QFETCH(im::Message, message);
    QFETCH(QString, selection);
    QFETCH(int, kind);
    QFETCH(QString, value);
    // The table writes "no selection" as an empty string; the function expects nullopt for it.
    const auto plan = message_menu::copyPlanFor(message, selection.isEmpty() ? std::nullopt : std::optional<QString>(selection));
    QCOMPARE(int(plan.kind), kind);
    QCOMPARE(plan.value, value);
}

void TestMessageContents::fileIconsFollowType()
{
    // The white strokes of each card's icon tile: one drawing per kind, none shared.
    const QStringList names{"a.txt", "a.docx", "a.xlsx", "a.pptx", "a.pdf", "a.csv", "a.zip"};
    QList<QImage> icons;
    for (const QString &name : names) {
        // The card is never shown: grab() lays it out and paints it off screen, which is why it is
        // given its size by hand.
        FileMessageContent card(im::Message(), QStringLiteral("u/x"), name, 10);
        card.resize(card.sizeHint());
        const QImage shot = card.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const qreal dpr = shot.devicePixelRatio();
        // The grabbed image is in device pixels and the constants are in logical ones. At a ratio
        // of 2 the tile's offset and side double; without the factor the mask would cover the
        // wrong part of the card.
        const QRect tile = QRectF(FileMessageContent::kPadding * dpr, FileMessageContent::kPadding * dpr,
                                  FileMessageContent::kTile * dpr, FileMessageContent::kTile * dpr).toRect();
        // The tiles differ in colour, so comparing them directly would find a difference even
        // between equal drawings. The mask keeps just what is lighter than 200, the strokes, and
        // drops the colour.
        QImage mask(tile.size(), QImage::Format_Mono);
        for (int y = 0; y < tile.height(); ++y)
            for (int x = 0; x < tile.width(); ++x)
                mask.setPixel(x, y, qGray(shot.pixel(tile.topLeft() + QPoint(x, y))) > 200 ? 1 : 0);
        // Compares with the icons of all earlier names, so the seven names give 21 pairs, and the
        // message says which two are alike.
        for (int i = 0; i < icons.size(); ++i)
            QVERIFY2(icons[i] != mask, qPrintable(names[i] + " and " + name + " draw the same icon"));
        icons << mask;
    }
}

void TestMessageContents::copiedPictureKeepsItsBytes_data()
{
    QTest::addColumn<QByteArray>("format");
    QTest::addColumn<QString>("mime");
    QTest::newRow("gif") << QByteArray("GIF") << "image/gif";
    QTest::newRow("png") << QByteArray("PNG") << "image/png";
    QTest::newRow("jpeg") << QByteArray("JPEG") << "image/jpeg";
}

// The clipboard must hold the file's bytes unchanged under their own type, next to a decoded
// picture for programs that take just that. Encoding again would alter a JPEG and reduce an
// animated GIF to one frame.
void TestMessageContents::copiedPictureKeepsItsBytes()
{
    QFETCH(QByteArray, format);
    QFETCH(QString, mime);
    QImage picture(8, 6, QImage::Format_RGB32);
    picture.fill(Qt::red);
    QByteArray bytes;
    if (format == "GIF") {
        // Qt reads GIF but has no writer: a 1 x 1 GIF, byte for byte.
        bytes = QByteArray::fromHex("47494638396101000100800000000000ffffff21f90401000000002c00000000010001000002024401003b");
        // Replaces the 8 × 6 picture, so that the size check at the end compares with what the GIF
        // really holds.
        picture = QImage::fromData(bytes);
    } else {
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QVERIFY(picture.save(&buffer, format.constData()));
    }
    const auto data = message_menu::imageClipboardData(bytes);
    QVERIFY(data);
    QCOMPARE(data->data(mime), bytes);
    QVERIFY(data->hasImage());
    QCOMPARE(qvariant_cast<QImage>(data->imageData()).size(), picture.size());
    // Bytes that cannot be decoded give no clipboard data, so the caller has to check the result
    // before using it.
    QVERIFY(!message_menu::imageClipboardData(QByteArray("not a picture")));
}

void TestMessageContents::galleryLoadingSpins()
{
    // Stands before the dialog so that the spinner is created under the fake clock, and so that
    // the clock is destroyed after the dialog.
    utils::ScopedFakeClock clock;
    // A port nobody listens on: the picture stays loading until the refusal arrives.
    ImagePreviewDialog dialog({QStringLiteral("http://127.0.0.1:9/a.png")}, 0, nullptr);
    dialog.resize(400, 300);
    auto *spinner = dialog.findChild<Spinner *>(QStringLiteral("previewSpinner"));
    QVERIFY(spinner);
    // isHidden() and not isVisible(), because the dialog is never shown and nothing inside it
    // could be visible.
    QVERIFY(!spinner->isHidden());
    const int before = spinner->angle();
    // A quarter of a turn, since after a whole turn the angle could be back where it began. The
    // fake clock moves on without any real waiting.
    clock.clock.advance(Spinner::kTurnMs / 4);
    QVERIFY(spinner->angle() != before);
}

// Paints the position label by itself and looks at single pixels, because a wrong corner radius
// would not show in any property of the widget.
void TestMessageContents::galleryPositionHasRoundEnds()
{
    ImagePreviewDialog dialog({QStringLiteral("http://127.0.0.1:9/a.png"), QStringLiteral("http://127.0.0.1:9/b.png")}, 0,
                              nullptr);
    dialog.resize(400, 300);
    auto *label = dialog.findChild<QLabel *>(QStringLiteral("previewPosition"));
    QVERIFY(label);
    // The start index 0 is shown as 1: positions count from one for the reader.
    QCOMPARE(label->text(), QStringLiteral("1 / 2"));
    // Drawn over white, where the black box shows: its corners are left out, its ends are round.
    QImage shot(label->size(), QImage::Format_ARGB32);
    shot.fill(Qt::white);
    // DrawChildren without DrawWindowBackground keeps Qt from filling the area first, so the white
    // shows wherever the label itself does not paint.
    label->render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    const int h = label->height();
    // A radius of 20 does not fit into a height below 40, so the ends are round only if the radius
    // is brought down to half the height.
    QVERIFY(h < 40); // lower than twice the radius of 20
    const auto grey = [&shot](int x, int y) { return qGray(shot.pixel(x, y)); };
    // Near the corner the white must remain. At a height of 30, for instance, the point (1, 1) is
    // about 20 px from the centre of the curve and so outside its radius of 15.
    QVERIFY2(grey(1, 1) > 240, qPrintable(QString::number(grey(1, 1))));
    QVERIFY(grey(label->width() - 2, h - 2) > 240);
    // Black at 54 %: 255 × 0.46 on white, at the middle of the left end and of the top edge.
    QVERIFY2(std::abs(grey(3, h / 2) - 117) < 12, qPrintable(QString::number(grey(3, h / 2))));
    // The tolerance of 12 accepts values from 106 to 128, enough for rounding and smoothed edges
    // yet far from the white of the corners.
    QVERIFY(std::abs(grey(label->width() / 2, 1) - 117) < 12);
}

// The .moc file is included below because the Q_OBJECT class is defined in a .cpp file; its
// generated code needs the full class definition above it.
PEXO_TEST_MAIN(TestMessageContents)
#include "test_message_contents.moc"
