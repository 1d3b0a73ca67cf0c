/*
 * Answers the calls of the contacts screens from queues that a test fills beforehand. A lambda
 * built by FakeContactBackend::ports() writes a line into `calls` and, for most operations,
 * returns the task of the matching Script; group updates and image uploads are scripted by plain
 * fields instead. ContactFixture joins this backend to the cache, user and fake clock of
 * BizFixture, and records navigation in lists. Answers must be pushed before the call that is to
 * take them, and delayed ones arrive only once the clock is advanced.
 */
#pragma once

// Scripted backend calls for the contacts screens: each call takes the next scripted
// answer (after its delay on the fake clock) and notes what it was asked.

#include "biz_fixture.h"
#include "recording_server.h"
#include "presentation/contacts/contact_services.h"

#include <QJsonArray>
#include <QJsonObject>

#include <deque>
#include <optional>

// A queue of answers for one operation, used first in, first out. `fallback` serves calls made
// while the queue is empty and is not used up, so it suits operations that are called an unknown
// number of times.
template <class T>
struct Script {
    struct Answer {
        qint64 delayMs = -1;
        std::optional<Result<T>> result;
    };
    std::deque<Answer> answers;
    std::optional<Result<T>> fallback;

    void push(Result<T> r, qint64 delayMs = -1) { answers.push_back(Answer{delayMs, std::move(r)}); }
    void ok(T v, qint64 delayMs = -1) { push(Result<T>::success(std::move(v)), delayMs); }
    void fail(QString message, qint64 delayMs = -1) { push(Result<T>::failure(std::move(message)), delayMs); }

    // The answer is taken when the call starts, before its delay, so overlapping calls are matched
    // in call order even if they end in another. After ok(a, 200) and ok(b, 50), two calls made
    // together get a and b in that order, but the second ends first, at 50 ms.
    QCoro::Task<Result<T>> next()
    {
        Answer a;
        if (!answers.empty()) {
            a = answers.front();
            answers.pop_front();
        } else {
            // A fallback answer keeps the default delay of -1. If no fallback is set either, the
            // result stays empty and the call ends as the failure "unscripted", which shows up in
            // the test as an ordinary failed request.
            a.result = fallback;
        }
        co_await utils::delay(a.delayMs);
        if (!a.result)
            co_return Result<T>::failure(QStringLiteral("unscripted"));
        co_return *a.result;
    }
};

// The account id is derived from the numeric id: 7 gives "u7". Tests can rely on that when they
// compare noted calls.
inline FriendItem makeFriend(qint64 id, QString nickname, QString initial = QStringLiteral("#"), QString alias = {},
                             qint64 vanity = 0)
{
    FriendItem f;
    f.id = id;
    f.accid = QStringLiteral("u%1").arg(id);
    f.nickname = std::move(nickname);
    f.nameInitial = std::move(initial);
    f.alias = std::move(alias);
    f.vanityNumber = vanity;
    return f;
}

// Ids run from `first` up to, but not including, `first + count`: makeFriends(3, 2) gives friend3
// and friend4. A count of 0 gives an empty list.
inline QList<FriendItem> makeFriends(int first, int count)
{
    QList<FriendItem> out;
    for (int i = first; i < first + count; ++i)
        out << makeFriend(i, QStringLiteral("friend%1").arg(i), QStringLiteral("F"));
    return out;
}

// `more` and `cursor` are set independently, so a page that promises more can also come without a
// cursor.
inline FriendListPage friendPage(QList<FriendItem> items, bool more, std::optional<QString> cursor = std::nullopt)
{
    FriendListPage p;
    p.items = std::move(items);
    p.hasMore = more;
    p.nextCursor = std::move(cursor);
    return p;
}

struct FakeContactBackend {
    QStringList calls;
    Script<FriendListPage> friendList;
    Script<QList<FriendItem>> allFriends;
    Script<FriendRequestPage> requests;
    Script<Unit> handle;
    Script<Unit> remove;
    Script<int> unread;
    Script<std::optional<QJsonObject>> search;
    Script<QString> sendRequest;
    Script<QJsonArray> groups;
    Script<QString> createGroup;
    Script<std::optional<QJsonObject>> groupUser;
    Script<Unit> inviteGroup;
    std::optional<QString> updateGroupError;
    qint64 updateGroupDelayMs = -1;
    Script<std::optional<TeamInfo>> teamInfo;
    Script<Unit> inviteTeam;
    Script<Unit> removeTeam;
    Script<Unit> leaveTeam;
    Script<QList<QJsonObject>> merchants;
    QList<std::optional<UploadImage>> uploads;
    qint64 uploadDelayMs = -1;
    Script<Unit> complaint;
    QList<QByteArray> complaints;

    int count(const QString &prefix) const
    {
        int n = 0;
        for (const auto &c : calls)
            n += c.startsWith(prefix) ? 1 : 0;
        return n;
    }

    // The lambdas hold `this`, so this object must stay in place for as long as the ports are
    // used. Texts in `calls` do not always match the field names: handleFriendRequest is noted as
    // "accept:" and answered from `handle`, deleteFriendRequest as "delete:" and answered from
    // `remove`.
    ContactBackend ports()
    {
        ContactBackend b;
        b.getFriendList = [this](std::optional<QString> cursor) {
            // A first page, asked for without a cursor, is noted as "friends:-".
            calls << "friends:" + cursor.value_or(QStringLiteral("-"));
            return friendList.next();
        };
        b.getAllFriends = [this] {
            calls << QStringLiteral("allFriends");
            return allFriends.next();
        };
        b.getFriendRequests = [this](int page) {
            calls << QStringLiteral("requests:%1").arg(page);
            return requests.next();
        };
        b.handleFriendRequest = [this](qint64 id) {
            calls << QStringLiteral("accept:%1").arg(id);
            return handle.next();
        };
        b.deleteFriendRequest = [this](qint64 id) {
            calls << QStringLiteral("delete:%1").arg(id);
            return remove.next();
        };
        b.getUnreadRequestCount = [this] {
            calls << QStringLiteral("unread");
            return unread.next();
        };
        b.searchByVanityNumber = [this](QString n) {
            calls << "search:" + n;
            return search.next();
        };
        b.sendFriendRequest = [this](QString accid) {
            calls << "request:" + accid;
            return sendRequest.next();
        };
        b.getGroupList = [this](int offset) {
            calls << QStringLiteral("groups:%1").arg(offset);
            return groups.next();
        };
        b.createGroup = [this](QString name, int type, QStringList accids) {
            calls << QStringLiteral("create:%1:%2:%3").arg(name).arg(type).arg(accids.join(','));
            return createGroup.next();
        };
        b.searchGroupUser = [this](QString tid, QString n) {
            calls << "groupUser:" + tid + ":" + n;
            return groupUser.next();
        };
        b.inviteGroupMembers = [this](QString tid, QList<qint64> ids) {
            QStringList t;
            for (qint64 id : ids)
                t << QString::number(id);
            calls << "inviteGroup:" + tid + ":" + t.join(',');
            return inviteGroup.next();
        };
        b.updateGroup = [this](QString tid, OrderedJson fields) -> QCoro::Task<void> {
            calls << "updateGroup:" + tid + ":" + QString::fromUtf8(fields.toJson());
            co_await utils::delay(updateGroupDelayMs);
            // The error is not used up: once set, it makes later updates throw as well, until the
            // test clears it.
            if (updateGroupError)
                throw AppException(*updateGroupError);
        };
        b.getTeamInfo = [this] {
            calls << QStringLiteral("teamInfo");
            return teamInfo.next();
        };
        b.inviteTeamMember = [this](QString accid) {
            calls << "inviteTeam:" + accid;
            return inviteTeam.next();
        };
        b.removeTeamMember = [this](QString accid) {
            calls << "removeTeam:" + accid;
            return removeTeam.next();
        };
        b.leaveTeam = [this] {
            calls << QStringLiteral("leaveTeam");
            return leaveTeam.next();
        };
        b.searchMerchantByVanityNumber = [this](QString n) {
            calls << "merchants:" + n;
            return merchants.next();
        };
        b.uploadImage = [this](QString path) -> QCoro::Task<std::optional<UploadImage>> {
            calls << "upload:" + path;
            co_await utils::delay(uploadDelayMs);
            // Unlike a Script, the upload answer is taken after the delay, so an entry added
            // during the wait still counts. An empty list and an entry without a value both give
            // nullopt.
            if (uploads.isEmpty())
                co_return std::nullopt;
            co_return uploads.takeFirst();
        };
        b.submitComplaint = [this](OrderedJson body) {
            calls << QStringLiteral("complaint");
            // The body is kept apart from `calls`, where only the word "complaint" is noted, so a
            // test can compare its exact JSON.
            complaints << body.toJson();
            return complaint.next();
        };
        return b;
    }
};

// The contacts screens over a scripted backend, the cache of BizFixture and a signed-in user.
struct ContactFixture : BizFixture {
    FakeContactBackend contact;
    ContactServices services;
    utils::ReplaySubject<AuthStatus> status{AuthStatus::authenticated};
    utils::ReplaySubject<std::optional<UserRole>> role{std::optional<UserRole>(UserRole::merchant)};
    QStringList jumps;
    QStringList profiles;
    QStringList picks;

    ContactFixture()
    {
        // BizFixture has already filled `me` at this point. The role set here matches the first
        // value of the `role` subject.
        me->role = UserRole::merchant;
        services.backend = contact.ports();
        // A borrowed pointer: BizFixture owns the cache, and as the base class it is destroyed
        // after `services`.
        services.biz = biz.get();
        services.currentUser = [this] { return me; };
        services.authStatus = [this] { return status.stream(); };
        services.role = [this] { return role.stream(); };
        services.jumpToConversation = [this](QWidget *, QString id) -> QCoro::Task<> {
            jumps << id;
            co_return;
        };
        services.openUserProfile = [this](QWidget *, QString accid) -> QCoro::Task<> {
            profiles << accid;
            co_return;
        };
        services.pickImage = [this](QWidget *) -> std::optional<QString> {
            // With no path queued the picker returns nullopt, as if nothing had been chosen.
            if (picks.isEmpty())
                return std::nullopt;
            return picks.takeFirst();
        };
    }

    // Changes the user before publishing, so a listener that reads currentUser() on the new role
    // finds both in agreement. `me` must hold a user.
    void setRole(UserRole r)
    {
        me->role = r;
        role.publish(r);
        settle();
    }
};
