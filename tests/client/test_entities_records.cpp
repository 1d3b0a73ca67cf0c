/*
 * Checks how the record types decode from JSON, write themselves back, copy and compare. Several
 * slots take a complete fixture object, change or remove one member and decode it, so that the
 * outcome can be put down to that member. errorKind turns the two decode exceptions into short
 * texts that fit a table column. For writing, toJson gives an ordered object, whose keys or bytes
 * are compared or which is decoded again. The records differ in how strict they are about the same
 * kind of bad input, and the tables pin down those differences.
 */
#include "test_main.h"
#include <QTest>

#include "domain/entities/friend_item.h"
#include "domain/entities/friend_request_item.h"
#include "domain/entities/group_profile_data.h"
#include "domain/entities/order_detail.h"
#include "domain/entities/team_info.h"
#include "domain/entities/upload_doc.h"
#include "domain/entities/upload_image.h"
#include "domain/entities/user.h"
#include "domain/entities/user_profile_data.h"
#include "domain/entities/wallet.h"
#include "utils/clock.h"
#include "utils/json_reader.h"

namespace {

// A fixture that is broken or not an object aborts the run, so a mistake in a test text is not
// taken for a decode error of the record under test.
QJsonObject obj(const QByteArray &text)
{
    auto v = json::parse(text);
    if (!v || !v->isObject())
        qFatal("fixture is not a JSON object");
    return v->toObject();
}

// Builds a fresh object on each call, so a slot may change its copy freely. QJsonObject sorts its
// keys, so the order written here does not survive.
QJsonObject userJson()
{
    return obj(R"({"id":7,"phone":"13800000000","accid":"u7","nickname":"小七","avatar":"a.png","sign":"hi",
                  "role":2,"status":1,"role_changed":1,"vanity_number":8888,"team_id":0,"team_member_count":0,
                  "name_initial":"X"})");
}

// Holds 11 members and leaves out optional ones such as pending_amount and the ratings. amount is
// a number and deposit a text, so both forms of money take part in a plain decode.
QJsonObject orderJson()
{
    return obj(R"({"order_no":"O1","tid":"t1","merchant_accid":"m","player_accid":"","customer_service_accid":"cs",
                  "amount":100,"deposit":"10.50","deadline":"2024-05-01 12:00","remark":"r","status":1,
                  "created_at":"2024-04-01 10:00:00"})");
}

// Which kind of decode error a call raised, or "" for none.
template <class F>
QString errorKind(F f)
{
    // The value f returns is dropped; what counts is the exception. Exceptions of other kinds are
    // not caught here and pass on to the caller.
    try {
        f();
    } catch (const json::JsonTypeError &) {
        return QStringLiteral("type");
    } catch (const json::JsonFormatError &) {
        return QStringLiteral("format");
    }
    // A null QString compares equal to the empty text in the tables, so it matches the rows that
    // expect no error.
    return QString();
}

} // namespace

class TestEntitiesRecords : public QObject {
    Q_OBJECT

private slots:
    // User

    void userDecodesAndRoundTrips()
    {
        const User u = User::fromJson(userJson());
        QCOMPARE(u.id, 7);
        QCOMPARE(u.role, UserRole::merchant);
        QCOMPARE(u.avatar, std::optional<QString>(QStringLiteral("a.png")));
        // The input was a QJsonObject with sorted keys, so an order that puts id before phone and
        // accid must come from toJson itself.
        QCOMPARE(u.toJson().keys(),
                 (QStringList{"id", "phone", "accid", "nickname", "avatar", "sign", "role", "status", "role_changed",
                              "vanity_number", "team_id", "team_member_count", "name_initial"}));
        QCOMPARE(User::fromJson(u.toJson().toObject()), u);
    }

    // Each row changes one member of a valid user and names the error expected. team_id must be
    // present and not null, sign and avatar may be missing, and a wrong type is refused even for
    // the optional avatar. A row with an empty error shows no more than that decoding succeeds;
    // userRoles checks which role results.
    void userMembers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value"); // Undefined removes the key
        QTest::addColumn<QString>("error");
        const QJsonValue absent(QJsonValue::Undefined);
        const QJsonValue null(QJsonValue::Null);
        QTest::newRow("team_id missing") << "team_id" << absent << "type";
        QTest::newRow("team_id null") << "team_id" << null << "type";
        QTest::newRow("phone number") << "phone" << QJsonValue(1) << "type";
        QTest::newRow("name_initial missing") << "name_initial" << absent << "type";
        QTest::newRow("status text") << "status" << QJsonValue("1") << "type";
        QTest::newRow("id huge") << "id" << QJsonValue(1e30) << "type";
        QTest::newRow("sign missing ok") << "sign" << absent << "";
        QTest::newRow("avatar missing ok") << "avatar" << absent << "";
        QTest::newRow("avatar number") << "avatar" << QJsonValue(3) << "type";
        QTest::newRow("role text") << "role" << QJsonValue("2") << "type";
        // The same 1e30 is a type error for id, but role tolerates numbers it does not know.
        QTest::newRow("role huge is guest") << "role" << QJsonValue(1e30) << "";
        QTest::newRow("vanity fraction truncates") << "vanity_number" << QJsonValue(12.9) << "";
    }
    void userMembers()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);
        QJsonObject o = userJson();
        // Undefined stands for a missing key; null could not do so, because it is a case of its
        // own in the table.
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        QCOMPARE(errorKind([&] { User::fromJson(o); }), error);
    }

    // A number outside the known roles gives guest instead of an error. A fraction is cut off, not
    // rounded: 1.9 becomes 1, which is player, rather than 2, which is merchant.
    void userRoles_data()
    {
        QTest::addColumn<QJsonValue>("role");
        QTest::addColumn<int>("expected");
        QTest::newRow("7") << QJsonValue(7) << int(UserRole::guest);
        QTest::newRow("-1") << QJsonValue(-1) << int(UserRole::guest);
        QTest::newRow("2.0") << QJsonValue(2.0) << int(UserRole::merchant);
        QTest::newRow("4") << QJsonValue(4) << int(UserRole::admin);
        QTest::newRow("1.9") << QJsonValue(1.9) << int(UserRole::player);
    }
    void userRoles()
    {
        QFETCH(QJsonValue, role);
        QFETCH(int, expected);
        QJsonObject o = userJson();
        o.insert(QStringLiteral("role"), role);
        QCOMPARE(int(User::fromJson(o).role), expected);
    }

    void userDefaultsAndCopy()
    {
        QJsonObject o = userJson();
        o.remove(QStringLiteral("sign"));
        o.remove(QStringLiteral("avatar"));
        const User u = User::fromJson(o);
        // A missing sign becomes empty text, whereas a missing avatar stays unset; toJson then
        // keeps the avatar key and writes null.
        QCOMPARE(u.sign, QString());
        QVERIFY(!u.avatar);
        QCOMPARE(u.toJson().toJson().contains("\"avatar\":null"), true);

        // The argument is a set of changes: fields not named in it keep the value from u, so the
        // copy differs from u in roleChanged alone.
        const User c = u.copyWith({.roleChanged = 2});
        User expected = u;
        expected.roleChanged = 2;
        QCOMPARE(c, expected);
        const User withAvatar = u.copyWith({.avatar = QStringLiteral("b.png")});
        // An avatar not set in the changes means keep, not clear, so b.png survives an empty
        // copyWith.
        QCOMPARE(withAvatar.copyWith({}).avatar, std::optional<QString>(QStringLiteral("b.png")));
        QVERIFY(!(u == withAvatar));
        // Equal records must hash alike, or lookups in a QHash or QSet would miss them; both sides
        // here are decoded from the same object.
        QCOMPARE(qHash(u), qHash(User::fromJson(o)));
    }

    void userTextForm()
    {
        User u = User::fromJson(userJson());
        u.avatar.reset();
        // If toString chained QString::arg calls over text already filled in, a later value would
        // replace this %1; the nickname has to come out unchanged.
        u.nickname = QStringLiteral("%1");
        // The two team fields are not part of the text, and an unset avatar prints as null.
        QCOMPARE(u.toString(), QStringLiteral("User(id: 7, phone: 13800000000, accid: u7, nickname: %1, nameInitial: X, "
                                              "avatar: null, sign: hi, role: UserRole.merchant, status: 1, "
                                              "roleChanged: 1, vanityNumber: 8888)"));
    }

    // UserProfileData

    void profileEmptyObjectDefaults()
    {
        // Unlike User, this record decodes from an empty object. The defaults checked are zero,
        // false or empty, with two exceptions to keep in mind: role is guest and status is 1.
        const UserProfileData p = UserProfileData::fromJson(QJsonObject());
        QCOMPARE(p.id, 0);
        QCOMPARE(p.accid, QString());
        QCOMPARE(p.role, UserRole::guest);
        QCOMPARE(p.vanityNumber, 0);
        QCOMPARE(p.isOnline, false);
        QCOMPARE(p.balance, 0.0);
        QCOMPARE(p.status, std::optional<int>(1));
        QVERIFY(!p.createdAt);
    }

    void profileMembers_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        // Even numeric text is refused for balance, and the error is of the format kind, while the
        // wrong types of the other members in this table give type errors.
        QTest::newRow("balance text is a format error") << QByteArray(R"({"balance":"12"})") << "format";
        QTest::newRow("balance bool is a format error") << QByteArray(R"({"balance":true})") << "format";
        QTest::newRow("balance number") << QByteArray(R"({"balance":12.5})") << "";
        // Unreadable date text is tolerated and raises nothing, yet a number in the same member is
        // a type error in the next row.
        QTest::newRow("created_at not a date") << QByteArray(R"({"created_at":"soon"})") << "";
        QTest::newRow("created_at number") << QByteArray(R"({"created_at":5})") << "type";
        // Stricter than User, where a role of 1.9 is cut to 1 without an error.
        QTest::newRow("role fraction") << QByteArray(R"({"role":1.5})") << "type";
        QTest::newRow("is_online text") << QByteArray(R"({"is_online":"yes"})") << "type";
        QTest::newRow("nulls everywhere")
            << QByteArray(R"({"id":null,"accid":null,"balance":null,"status":null,"created_at":null})") << "";
    }
    void profileMembers()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QCOMPARE(errorKind([&] { UserProfileData::fromJson(obj(json)); }), error);
    }

    void profileCreatedAtAndCopy()
    {
        const UserProfileData p = UserProfileData::fromJson(obj(R"({"created_at":"2024-01-02 03:04:05","accid":"a"})"));
        QVERIFY(p.createdAt);
        // The text names no zone, so the calendar day is compared rather than a moment in UTC.
        QCOMPARE(p.createdAt->date(), QDate(2024, 1, 2));
        // Designated initializers must follow the order in which the fields are declared, so
        // nickname has to stand before vanityNumber.
        const UserProfileData c = p.copyWith({.nickname = QStringLiteral("n"), .vanityNumber = 5});
        QCOMPARE(c.nickname, QStringLiteral("n"));
        QCOMPARE(c.vanityNumber, 5);
        QCOMPARE(c.accid, QStringLiteral("a"));
        QCOMPARE(c.createdAt, p.createdAt);
    }

    // GroupProfileData

    void groupDecodeEqualityAndJson()
    {
        const GroupProfileData g = GroupProfileData::fromJson(
            obj(R"({"tid":"t1","name":"g","member_count":3,"scrolling":true,"group_type":2,"order_no":"O1"})"));
        QCOMPARE(g.memberCount, 3);
        QVERIFY(g.scrolling);
        // avatar and announcement were not in the input and are still written, as empty texts.
        QCOMPARE(g.toJson().toJson(), QByteArray(R"({"tid":"t1","name":"g","avatar":"","announcement":"",)"
                                                 R"("member_count":3,"scrolling":true,"group_type":2,"order_no":"O1"})"));
        // isAdmin takes part in equality although the bytes above carry no such key, so comparing
        // records is not the same as comparing their JSON.
        QVERIFY(!(g == g.copyWith({.isAdmin = true})));
        // nullopt in the changes reads as no change: orderNo stays O1 and is not cleared this way.
        QCOMPARE(g.copyWith({.orderNo = std::nullopt}).orderNo, g.orderNo);
        QCOMPARE(errorKind([] { GroupProfileData::fromJson(obj(R"({"member_count":"3"})")); }), QStringLiteral("type"));
        QCOMPARE(errorKind([] { GroupProfileData::fromJson(obj(R"({"scrolling":1})")); }), QStringLiteral("type"));
    }

    // OrderDetail

    void orderMoney_data()
    {
        // Money that cannot be read follows two rules: amount and deposit fall back to 0, while
        // the pending fields stay unset. Text counts as a number when it is finite, so "100.50"
        // gives 100.5 but "inf" is treated like letters.
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("expected"); // "none" or a number
        QTest::newRow("amount 100") << "amount" << QJsonValue(100) << "100";
        QTest::newRow("amount 100.5") << "amount" << QJsonValue(100.5) << "100.5";
        QTest::newRow("amount text") << "amount" << QJsonValue("100.50") << "100.5";
        QTest::newRow("amount null") << "amount" << QJsonValue(QJsonValue::Null) << "0";
        QTest::newRow("amount bool") << "amount" << QJsonValue(true) << "0";
        QTest::newRow("deposit letters") << "deposit" << QJsonValue("abc") << "0";
        QTest::newRow("deposit inf text") << "deposit" << QJsonValue("inf") << "0";
        QTest::newRow("pending letters") << "pending_amount" << QJsonValue("abc") << "none";
        QTest::newRow("pending absent") << "pending_amount" << QJsonValue(QJsonValue::Undefined) << "none";
        // Zero is a value and not a missing one, so this text must give a set optional that holds
        // 0.
        QTest::newRow("pending zero text") << "pending_amount" << QJsonValue("0") << "0";
        QTest::newRow("pending deposit number") << "pending_deposit" << QJsonValue(5.25) << "5.25";
        QTest::newRow("pending object") << "pending_deposit" << QJsonValue(QJsonObject()) << "none";
    }
    void orderMoney()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, expected);
        QJsonObject o = orderJson();
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        const OrderDetail d = OrderDetail::fromJson(o);
        // The plain fields are wrapped in the same optional as the pending ones, so that one
        // comparison serves all four keys.
        std::optional<double> got;
        if (key == "amount")
            got = d.amount;
        else if (key == "deposit")
            got = d.deposit;
        else if (key == "pending_amount")
            got = d.pendingAmount;
        else if (key == "pending_deposit")
            got = d.pendingDeposit;
        if (expected == "none")
            QVERIFY(!got);
        else
            QCOMPARE(got, std::optional<double>(expected.toDouble()));
    }

    void orderRequiredAndIntegers_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::addColumn<QString>("error");
        QTest::newRow("status 3.0") << "status" << QJsonValue(3.0) << "";
        QTest::newRow("status text") << "status" << QJsonValue("3") << "type";
        // 1e20 does not fit an int and is reported as a type error rather than cut to some value.
        QTest::newRow("status huge") << "status" << QJsonValue(1e20) << "type";
        // The key must be present as text: the empty string in the fixture is enough, but a
        // missing key or null is not.
        QTest::newRow("player_accid missing") << "player_accid" << QJsonValue(QJsonValue::Undefined) << "type";
        QTest::newRow("player_accid null") << "player_accid" << QJsonValue(QJsonValue::Null) << "type";
        QTest::newRow("created_at number") << "created_at" << QJsonValue(1) << "type";
        // Passes because ratings drop their fraction; the next slot checks that 4.7 gives 4. Text
        // is still refused, as the row below shows.
        QTest::newRow("rating 4.7") << "merchant_rating" << QJsonValue(4.7) << "";
        QTest::newRow("rating text") << "player_rating" << QJsonValue("4") << "type";
        QTest::newRow("cancel_by number") << "cancel_by" << QJsonValue(1) << "type";
    }
    void orderRequiredAndIntegers()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        QFETCH(QString, error);
        QJsonObject o = orderJson();
        if (value.isUndefined())
            o.remove(key);
        else
            o.insert(key, value);
        QCOMPARE(errorKind([&] { OrderDetail::fromJson(o); }), error);
    }

    void orderRatingTruncatesAndEquality()
    {
        QJsonObject o = orderJson();
        o.insert(QStringLiteral("merchant_rating"), 4.7);
        const OrderDetail a = OrderDetail::fromJson(o);
        QCOMPARE(a.merchantRating, std::optional<int>(4));
        QCOMPARE(a.status, 1);
        // The first record is already decoded and does not see this change, so the two differ by
        // pending_remark alone.
        o.insert(QStringLiteral("pending_remark"), QStringLiteral("x"));
        const OrderDetail b = OrderDetail::fromJson(o);
        QVERIFY(!(a == b));
        // The written form has null for unset members such as pending_amount, so the round trip
        // also shows that the decoder takes those nulls back as unset.
        QCOMPARE(a, OrderDetail::fromJson(a.toJson().toObject()));
        QCOMPARE(qHash(a), qHash(OrderDetail::fromJson(a.toJson().toObject())));
    }

    // The fixture has 11 members yet 28 keys are expected, so toJson writes the full set whatever
    // the input held. Positions count from 0, which makes status the seventeenth key.
    void orderToJsonWritesAll28InOrder()
    {
        const OrderDetail d = OrderDetail::fromJson(orderJson());
        const QStringList keys = d.toJson().keys();
        QCOMPARE(keys.size(), 28);
        QCOMPARE(keys.first(), QStringLiteral("order_no"));
        QCOMPARE(keys.at(16), QStringLiteral("status"));
        QCOMPARE(keys.last(), QStringLiteral("pending_remark"));
        const QByteArray text = d.toJson().toJson();
        // The fixture gives deposit as the text "10.50"; it must be written as a number, without
        // quotes or the trailing zero.
        QVERIFY(text.contains(R"("deposit":10.5,)"));
        QVERIFY(text.contains(R"("pending_amount":null,)"));
    }

    // Contact and team records

    void friendItemDefaults()
    {
        // An empty alias counts as none, so displayName falls back to the nickname, and a missing
        // name_initial becomes #.
        const FriendItem f = FriendItem::fromJson(obj(R"({"nickname":"n","alias":""})"));
        QCOMPARE(f.nameInitial, QStringLiteral("#"));
        QCOMPARE(f.displayName(), QStringLiteral("n"));
        QCOMPARE(FriendItem::fromJson(obj(R"({"nickname":"n","alias":"a"})")).displayName(), QStringLiteral("a"));
        QCOMPARE(errorKind([] { FriendItem::fromJson(obj(R"({"role":"1"})")); }), QStringLiteral("type"));
        QCOMPARE(errorKind([] { FriendItem::fromJson(obj(R"({"avatar":false})")); }), QStringLiteral("type"));
    }

    // The rows bracket the limit: 30 days 23 hours is still pending and 31 days is expired, which
    // fits a count of full days above 30. A request with status 1 is neither pending nor expired
    // even after 40 days, and one without a date stays pending.
    void friendRequestDirectionAndExpiry_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("ageMs"); // from created_at to now; -1: no date
        QTest::addColumn<bool>("pending");
        QTest::addColumn<bool>("expired");
        // The 24LL makes the product 64 bits wide; 31 days are 2678400000 ms, more than a 32-bit
        // int can hold.
        const qint64 day = 24LL * 3600 * 1000;
        QTest::newRow("30 days 23 hours") << QByteArray(R"({"status":0})") << (30 * day + 23 * 3600 * 1000LL) << true
                                          << false;
        QTest::newRow("31 days") << QByteArray(R"({"status":0})") << 31 * day << false << true;
        QTest::newRow("handled") << QByteArray(R"({"status":1})") << 40 * day << false << false;
        QTest::newRow("no date") << QByteArray(R"({"status":0})") << qint64(-1) << true << false;
    }
    void friendRequestDirectionAndExpiry()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, ageMs);
        QFETCH(bool, pending);
        QFETCH(bool, expired);
        // Fixes the time at 2024-06-01 12:00 UTC and has to stay alive until both checks have run,
        // because they depend on the current time. For the row of 31 days, created_at becomes
        // 2024-05-01T12:00:00Z.
        utils::ScopedFakeClock clock(QDateTime(QDate(2024, 6, 1), QTime(12, 0), Qt::UTC).toMSecsSinceEpoch());
        QJsonObject o = obj(json);
        // A negative age leaves the key out. ISODate drops milliseconds, but the ages are whole
        // seconds, so the text gives back the exact moment.
        if (ageMs >= 0)
            o.insert(QStringLiteral("created_at"),
                     QDateTime::fromMSecsSinceEpoch(clock.clock.nowMs() - ageMs, Qt::UTC).toString(Qt::ISODate));
        const FriendRequestItem r = FriendRequestItem::fromJson(o);
        QCOMPARE(r.isPending(), pending);
        QCOMPARE(r.isExpired(), expired);
    }

    void friendRequestUsers()
    {
        // Without a direction the request counts as received and shows from_user, while a sent one
        // shows to_user. The unreadable created_at must not raise an error.
        const FriendRequestItem r = FriendRequestItem::fromJson(
            obj(R"({"from_user":{"accid":"a","nickname":"A"},"to_user":{"accid":"b"},"created_at":"bad"})"));
        QVERIFY(r.isReceived());
        QCOMPARE(r.displayUser()->accid, QStringLiteral("a"));
        const FriendRequestItem s = FriendRequestItem::fromJson(obj(R"({"direction":"sent","to_user":{"accid":"b"}})"));
        QVERIFY(s.isSent());
        QCOMPARE(s.displayUser()->accid, QStringLiteral("b"));
        QCOMPARE(errorKind([] { FriendRequestItem::fromJson(obj(R"({"from_user":[]})")); }), QStringLiteral("type"));
    }

    void teamInfo()
    {
        // Missing members and owner are not errors: the list is empty and the owner stays unset.
        const TeamInfo empty = TeamInfo::fromJson(obj(R"({"id":1,"name":"t"})"));
        QVERIFY(empty.members.isEmpty());
        QVERIFY(!empty.owner);
        // The second member has neither accid nor joined_at and still decodes. joined_at is kept
        // as text, so "2024" does not have to be a full date.
        const TeamInfo t = TeamInfo::fromJson(obj(R"({"id":1,"owner":{"id":2,"nickname":"o"},
            "members":[{"user_id":5,"accid":"m1","joined_at":"2024"},{"user_id":6}]})"));
        QCOMPARE(t.owner->nickname, QStringLiteral("o"));
        QCOMPARE(t.members.size(), 2);
        QCOMPARE(t.members.at(0).joinedAt, std::optional<QString>(QStringLiteral("2024")));
        QCOMPARE(t.members.at(1).userId, 6);
        // One element that is not an object fails the whole team instead of being skipped, and an
        // object in place of the list is refused as well.
        QCOMPARE(errorKind([] { TeamInfo::fromJson(obj(R"({"members":[1]})")); }), QStringLiteral("type"));
        QCOMPARE(errorKind([] { TeamInfo::fromJson(obj(R"({"members":{}})")); }), QStringLiteral("type"));
    }

    // More lenient than the balance in UserProfileData: numeric text is read, and a bool gives 0
    // instead of an error. Text that is not a number still raises a format error.
    void wallet_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::addColumn<double>("balance");
        QTest::newRow("number") << QByteArray(R"({"balance":12})") << "" << 12.0;
        QTest::newRow("numeric text") << QByteArray(R"({"balance":"12.5"})") << "" << 12.5;
        QTest::newRow("null") << QByteArray(R"({"balance":null})") << "" << 0.0;
        QTest::newRow("absent") << QByteArray("{}") << "" << 0.0;
        QTest::newRow("bool") << QByteArray(R"({"balance":true})") << "" << 0.0;
        QTest::newRow("letters") << QByteArray(R"({"balance":"abc"})") << "format" << 0.0;
    }
    void wallet()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        QFETCH(double, balance);
        // Declared outside the lambda so that the decoded wallet outlives errorKind. If decoding
        // throws, the assignment does not take place, which is why the value checks below depend
        // on an empty error.
        Wallet w;
        QCOMPARE(errorKind([&] { w = Wallet::fromJson(obj(json)); }), error);
        if (error.isEmpty()) {
            QCOMPARE(w.balance, balance);
            QCOMPARE(Wallet::fromJson(w.toJson().toObject()), w);
        }
    }

    void uploads()
    {
        // The input lacks name, width and height; they are written back as empty text and 0, so
        // the output keeps its full set of keys.
        const UploadImage i = UploadImage::fromJson(obj(R"({"url":"/u/a.png","md5":"m","size":10})"));
        QCOMPARE(i.width, 0);
        QCOMPARE(i.height, 0);
        QCOMPARE(i.toJson().toJson(), QByteArray(R"({"url":"/u/a.png","name":"","width":0,"height":0,"size":10,"md5":"m"})"));
        const UploadDoc d = UploadDoc::fromJson(obj(R"({"url":"/u/a.pdf","name":"a.pdf","size":3})"));
        QCOMPARE(d.toJson().toJson(), QByteArray(R"({"url":"/u/a.pdf","name":"a.pdf","size":3,"md5":""})"));
        // Numeric text is not accepted for a pixel size, unlike for the wallet balance.
        QCOMPARE(errorKind([] { UploadImage::fromJson(obj(R"({"width":"1"})")); }), QStringLiteral("type"));
    }
};

PEXO_TEST_GUILESS_MAIN(TestEntitiesRecords)
#include "test_entities_records.moc"
