// Names, group names and file names from others inside the client's own lines: each stands on
// an isolate of its own with its direction controls gone, so a nickname holding U+202E cannot
// reverse the words after it ("…皇始秦 exe.png 聊群入加"); texts the backend writes with names
// in them are shown without the controls.

#include "test_main.h"
#include "profile_fixture.h"
#include "presentation/chat/history/message/message_route.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/dialogs/group_invite_confirm_dialog.h"
#include "presentation/contacts/dialogs/team_invite_confirm_dialog.h"
#include "presentation/contacts/friend_request/friend_request_list_view.h"
#include "presentation/contacts/team_member/team_member_list_view.h"
#include "presentation/conversations/conversation_list_format.h"
#include "presentation/profile/profile_avatar.h"
#include "presentation/profile/recharge_dialog.h"
#include "utils/app_constants.h"
#include "utils/shown_text.h"

#include <QJsonDocument>

#include <algorithm>
#include <QJsonObject>
#include <QLabel>
#include <QRegularExpression>
#include <QTest>

namespace {

// Covers the Unicode characters that steer text direction: embeddings and overrides with their end
// (202A to 202E), isolates with theirs (2066 to 2069), and the three single marks. All of them fit
// in one UTF-16 unit, so testing QChar by QChar misses none.
bool isDirectionControl(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E || u == 0x200F || u == 0x061C;
}

bool hasDirectionControl(const QString &text)
{
    return std::any_of(text.begin(), text.end(), isDirectionControl);
}

// For failure messages: a control left in the text would reorder the test output itself. Each one
// is replaced by a single "^", so its position can be read off.
QString visible(QString text)
{
    for (QChar &c : text)
        if (isDirectionControl(c))
            c = QLatin1Char('^');
    return text;
}

// The sender "op" is the operator of the change; targets are the members it concerns, and may be
// empty.
im::Message teamNotification(im::TeamNotificationType type, const QStringList &targets)
{
    im::Message m;
    m.messageType = im::MessageType::Notification;
    m.senderId = QStringLiteral("op");
    im::TeamNotificationAttachment a;
    a.type = type;
    a.targetIds = targets;
    m.attachment.teamNotification = a;
    return m;
}

// A card as the backend sends it: a custom message from the first system account, with its content
// as compact JSON in raw.
im::Message systemCard(const QJsonObject &attachment)
{
    im::Message m;
    m.messageType = im::MessageType::Custom;
    m.senderId = AppConstants::systemAccounts().value(0);
    m.isSelf = false;
    m.attachment.raw = QString::fromUtf8(QJsonDocument(attachment).toJson(QJsonDocument::Compact));
    return m;
}

// A missing widget or label yields a text such as "<no rechargeTarget>", so the case fails with a
// readable line and does not run into a null pointer.
QString labelText(QWidget *w, const char *name)
{
    auto *l = w ? w->findChild<QLabel *>(name) : nullptr;
    return l ? l->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
}

} // namespace

// Feeds names and texts that hold direction controls into the code that builds the client's lines,
// dialogs and rows, and inspects the text that would be shown. The expected form of a name comes
// from utils::isolatedName(), so the cases check that each place uses it, and check its result as
// well.
class TestShownNames : public QObject {
    Q_OBJECT

private slots:
    void namesInLines_data()
    {
        QTest::addColumn<QString>("place");
        QTest::addColumn<QString>("raw");
        // Each entry must match a branch of namesInLines() word for word. One without a branch
        // would leave the line empty and fail there, because the name is not found. The 12 places
        // with 5 names each give 60 rows.
        const QStringList places{"invite line",   "leave line", "kick line",          "group renamed line", "mention preview",
                                 "friend request", "team title",         "team member removal", "merchant team card",
                                 "group invitation", "team invitation",  "recharge"};
        // The names differ in how they would harm the line: some leave an isolate, embedding or
        // override open, which would reach into the words that follow, while others hold marks or
        // an end without any use to the reader.
        const QList<std::pair<const char *, QString>> names{
            {"override", QStringLiteral(u"孙悟空\u202egnp.exe")},
            {"isolates", QStringLiteral(u"\u2067朱丽叶\u2066 abc")},
            {"unclosed isolate", QStringLiteral(u"秦始皇\u2068")},
            {"marks", QStringLiteral(u"\u200f里尤\u200e\u061c")},
            {"embedding", QStringLiteral(u"\u202bab\u202ccd\u202a")},
        };
        for (const QString &place : places)
            for (const auto &[label, raw] : names)
                QTest::newRow(qPrintable(place + QStringLiteral(", ") + QLatin1String(label))) << place << raw;
    }
    // The name is in the line once, as isolatedName(raw); outside it the line holds no control.
    void namesInLines()
    {
        QFETCH(QString, place);
        QFETCH(QString, raw);
        ProfileFixture f;
        // "a" is the hostile member; the operator too on the leave line.
        const auto nameFor = [raw, place](const QString &id) {
            return id == QLatin1String("a") || (id == QLatin1String("op") && place == QLatin1String("leave line")) ? raw : id;
        };
        QString line;
        if (place == "invite line") {
            line = message_route::teamNotificationText(teamNotification(im::TeamNotificationType::Invite, {"a", "b"}), nameFor);
        } else if (place == "leave line") {
            // Leaving has no targets: the line names the operator, so nameFor gives "op" the raw
            // name in this place.
            line = message_route::teamNotificationText(teamNotification(im::TeamNotificationType::Leave, {}), nameFor);
        } else if (place == "kick line") {
            // The hostile name comes second here and first on the invite line, so both positions
            // in a list of names are covered.
            line = message_route::teamNotificationText(teamNotification(im::TeamNotificationType::Kick, {"b", "a"}), nameFor);
        } else if (place == "group renamed line") {
            im::Message m = teamNotification(im::TeamNotificationType::UpdateTeamInfo, {});
            im::UpdatedTeamInfo u;
            u.name = raw;
            m.attachment.teamNotification->updatedTeamInfo = u;
            // The raw name travels in the updated team info, so the ids can stand for themselves.
            line = message_route::teamNotificationText(m, [](const QString &id) { return id; });
        } else if (place == "mention preview") {
            f.biz->init();
            // Gives bob the raw name as his nickname before his message arrives; the preview is
            // expected to show it.
            f.biz->mergeNimUser(QStringLiteral("bob"), raw, std::nullopt, std::nullopt);
            im::Message m;
            m.conversationId = QStringLiteral("me|2|t1");
            m.conversationType = im::ConversationType::Team;
            m.senderId = QStringLiteral("bob");
            m.messageClientId = QStringLiteral("c1");
            m.createTime = 5;
            m.text = QStringLiteral("hi");
            // Names "me" as mentioned, which is what makes this message one for the mention
            // preview.
            m.serverExtension = QStringLiteral("{\"mentions\":[{\"accid\":\"me\"}]}");
            f.biz->onReceiveMessages({m});
            f.settle();
            im::Conversation c;
            // The same id as in the message above, so the row and the received mention belong
            // together.
            c.conversationId = m.conversationId;
            c.type = im::ConversationType::Team;
            c.createTime = 1;
            auto row = UnifiedConversation::fromNIM(std::make_shared<const im::Conversation>(c), *f.biz);
            // Without a mention there is no value; the empty text then fails the check for the
            // name below.
            line = conversation_format::mentionContent(*row, *f.biz).value_or(QString());
        } else if (place == "friend request") {
            FriendRequestItem item;
            FriendRequestUser u;
            u.accid = QStringLiteral("p1");
            u.nickname = raw;
            item.fromUser = u;
            line = FriendRequestRow::acceptQuestion(item);
        } else if (place == "team title") {
            TeamMemberState s;
            TeamInfo t;
            t.name = raw;
            t.members << TeamMemberItem{};
            s.team = t;
            s.isOwner = true;
            line = TeamMemberListView::title(s);
        } else if (place == "team member removal") {
            TeamMemberItem member;
            member.nickname = raw;
            line = TeamMemberListView::removeQuestion(member);
        } else if (place == "merchant team card") {
            MessageRowContext ctx;
            ctx.conversationId = QStringLiteral("me|1|pexo");
            ctx.ownAccid = QStringLiteral("me");
            ctx.biz = f.biz.get();
            const im::Message m = systemCard(QJsonObject{{"type", "merchant_team"}, {"action", "invite"}, {"team_name", "星辰"},
                                                         {"owner_name", raw}, {"invite_id", 3}});
            QWidget *row = message_rows::buildRow(std::make_shared<const im::Message>(m), ctx, 600, &f.window);
            // The row has several labels, and the one with the owner's name is known by its
            // ending. If none matches, line stays empty and the case fails.
            for (QLabel *l : row->findChildren<QLabel *>())
                if (l->text().endsWith(QStringLiteral(" 的团队")))
                    line = l->text();
        } else if (place == "group invitation") {
            auto *d = GroupInviteConfirmDialog::open(&f.window, "t9", "群", "", 12, raw);
            // The text is read before close(), while the dialog is sure to exist.
            line = labelText(d, "groupInviteLine");
            d->close();
        } else if (place == "team invitation") {
            auto *d = TeamInviteConfirmDialog::open(&f.window, 3, "星辰", raw);
            line = labelText(d, "teamInviteLine");
            d->close();
        } else if (place == "recharge") {
            RechargeDialog d(raw, &f.window);
            line = labelText(&d, "rechargeTarget");
        }
        const QString name = utils::isolatedName(raw);
        // Exactly once, and in the isolated form: for the "override" row that is 孙悟空gnp.exe
        // between U+2068 and U+2069. A raw name in the line would not be counted.
        QVERIFY2(line.count(name) == 1, qPrintable(visible(line)));
        // Leaves off the first and last character, the isolate's own pair, so what remains is the
        // bare name.
        QVERIFY(!hasDirectionControl(name.mid(1, name.size() - 2)));
        // Past the isolates that hold a name without controls, nothing directs the line.
        static const QRegularExpression isolate(QStringLiteral(u"\u2068[^\u202a-\u202e\u2066-\u2069\u200e\u200f\u061c]*\u2069"));
        // The pattern takes out just those isolates that hold no control inside. A nested or
        // unclosed one stays in the text and is found here. Works on a copy, as remove() changes
        // the string in place.
        QVERIFY2(!hasDirectionControl(QString(line).remove(isolate)), qPrintable(visible(line)));
    }

    void backendTexts_data()
    {
        QTest::addColumn<QJsonObject>("card");
        // The override and its end stand around two characters in the middle; once both are gone,
        // the words must read in their stored order.
        const QString text = QStringLiteral(u"打手\u202e鱼小\u202c申请接你的订单 [查看订单]");
        // Each row has another type or action, so that every kind of card listed here is checked
        // for the same text.
        QTest::newRow("intent card") << QJsonObject{{"type", "intent"}, {"action", "interested"}, {"text", text}, {"content", "x"}};
        QTest::newRow("order line") << QJsonObject{{"type", "order"}, {"action", "modified"}, {"text", text}};
        QTest::newRow("order created line") << QJsonObject{{"type", "order"}, {"action", "created"}, {"text", text}, {"order_no", "O1"}};
        QTest::newRow("merchant team line") << QJsonObject{{"type", "merchant_team"}, {"action", "joined"}, {"text", text}};
        QTest::newRow("wallet line") << QJsonObject{{"type", "wallet"}, {"action", "refund"}, {"text", text}};
        QTest::newRow("group invitation card") << QJsonObject{{"type", "group_invite"}, {"action", "invite"}, {"text", text}};
    }
    // The backend writes names into these texts: shown without the controls, words kept.
    void backendTexts()
    {
        QFETCH(QJsonObject, card);
        const auto route = message_route::route(systemCard(card), [](const QString &id) { return id; });
        QVERIFY2(!hasDirectionControl(route.text), qPrintable(visible(route.text)));
        // Compares the beginning only, so a card may treat the bracketed "[查看订单]" at the end in
        // its own way.
        QVERIFY(route.text.startsWith(QStringLiteral("打手鱼小申请接你的订单")));
    }

    void initials_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("initial");
        QTest::newRow("override first") << QStringLiteral(u"\u202eexe.gnp") << QStringLiteral("e");
        QTest::newRow("override inside") << QStringLiteral(u"打手\u202egnp.exe") << QStringLiteral("打");
        // U+1F600 takes two UTF-16 units, so the initial has to be the whole pair and not its
        // first half.
        QTest::newRow("mark then astral") << QStringLiteral(u"\u200f\U0001F600x") << QStringLiteral(u"\U0001F600");
        // Nothing is left once the controls are skipped, so the name counts as empty and gives
        // "?".
        QTest::newRow("only controls") << QStringLiteral(u"\u2067\u2069") << QStringLiteral("?");
        QTest::newRow("empty") << QString() << QStringLiteral("?");
    }
    // An avatar without picture shows the first character of the name as shown: a control is
    // no letter (the contact tiles, the profile dialog and the mention list read the same one).
    void initials()
    {
        QFETCH(QString, name);
        QFETCH(QString, initial);
        QCOMPARE(utils::initialOf(name), initial);
        QCOMPARE(contact_ui::firstLetter(name, false), initial);
        // The profile avatar shows its letter in upper case: "E" for the first row, where the two
        // calls above give "e".
        QCOMPARE(ProfileAvatar::initialOf(name), initial.toUpper());
    }
};

PEXO_TEST_MAIN(TestShownNames)
#include "test_shown_names.moc"
