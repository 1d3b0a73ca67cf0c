// Accounts, tokens, profiles, friends and block lists of the IM service.

#include "im/im_service.h"

#include "im/im_state.h"

#include <QJsonArray>
#include <QRandomGenerator>

#include <im_protocol_names.h>

namespace devserver {

namespace ev = im::protocol::event;

// ---- accounts ----

void ImService::ensureAccount(const ImAccount &a)
{
    // An account without an id is ignored, since the id is the key of the map.
    if (a.accid.isEmpty())
        return;
    Tx tx(*this);
    touchAccount(a.accid);
    // The lookup creates a blank entry when the id is new, and the empty accid below is how a new
    // entry is told from a known one. Only a new entry gets its id and createTime, so calling this
    // again refreshes the profile and leaves creation time, tokens, friends and blocks as they
    // were.
    auto &acc = s->accounts[a.accid];
    if (acc.accid.isEmpty()) {
        acc.accid = a.accid;
        acc.createTime = now();
    }
    acc.name = a.name;
    acc.avatar = a.avatar;
    acc.sign = a.sign;
    acc.serverExtension = a.serverExtension;
    acc.updateTime = now();
}

// Finds an account in memory and, failing that, asks accountLoader and stores the result through
// ensureAccount, so a mere lookup can add an entry. Null means neither source knows the id. The
// pointer leads into s->accounts, so writes through it change the stored account.
ImService::Account *ImService::account(const QString &accid)
{
    if (accid.isEmpty())
        return nullptr;
    auto it = s->accounts.find(accid);
    if (it != s->accounts.end())
        return &it.value();
    if (s->accountLoader) {
        if (auto loaded = s->accountLoader(accid)) {
            ensureAccount(*loaded);
            return &s->accounts[accid];
        }
    }
    return nullptr;
}

// Goes through account(), so asking may also load the account into memory.
bool ImService::hasAccount(const QString &accid) { return account(accid) != nullptr; }

QString ImService::mintToken(const QString &accid)
{
    Tx tx(*this);
    auto *acc = account(accid);
    if (!acc)
        return {};
    // The 24 random bytes are filled as 6 words of 32 bits, so the length must stay a multiple of
    // 4. In hex they make a token of 48 characters.
    QByteArray raw(24, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
    const QString token = QString::fromLatin1(raw.toHex());
    // The token is recorded in the account's own set, by owner and among the new ones; these
    // entries have to agree.
    acc->tokens.insert(token);
    s->tokenOwner.insert(token, accid);
    s->newTokens.insert(token, accid);
    return token;
}

QJsonObject ImService::userJson(const Account &a) const
{
    // serverExtension is left out when empty, so a reader must take its absence as empty.
    QJsonObject o{{"accountId", a.accid}, {"name", a.name},         {"avatar", a.avatar},
                  {"sign", a.sign},       {"createTime", a.createTime}, {"updateTime", a.updateTime}};
    if (!a.serverExtension.isEmpty())
        o.insert("serverExtension", a.serverExtension);
    return o;
}

void ImService::updateUserProfile(const QString &accid, std::optional<QString> name, std::optional<QString> avatar,
                                  std::optional<QString> sign)
{
    Tx tx(*this);
    auto *acc = account(accid);
    if (!acc)
        return;
    touchAccount(accid);
    // A field without a value keeps what it had, while a present but empty string clears it. The
    // update time moves and the event goes out in either case.
    if (name)
        acc->name = *name;
    if (avatar)
        acc->avatar = *avatar;
    if (sign)
        acc->sign = *sign;
    acc->updateTime = now();
    pushAll(ev::kUserProfileChanged, QJsonObject{{"users", QJsonArray{userJson(*acc)}}});
}

void ImService::setUserServerExtension(const QString &accid, const QString &json)
{
    Tx tx(*this);
    auto *acc = account(accid);
    if (!acc)
        return;
    touchAccount(accid);
    acc->serverExtension = json;
    acc->updateTime = now();
    pushAll(ev::kUserProfileChanged, QJsonObject{{"users", QJsonArray{userJson(*acc)}}});
}

// Takes the profile afresh from the loader even when the account is already in memory, which
// account() would not do. ensureAccount itself announces nothing, so the event is sent here.
void ImService::reloadAccount(const QString &accid)
{
    if (!s->accountLoader)
        return;
    Tx tx(*this);
    auto loaded = s->accountLoader(accid);
    if (!loaded)
        return;
    ensureAccount(*loaded);
    pushAll(ev::kUserProfileChanged, QJsonObject{{"users", QJsonArray{userJson(s->accounts[accid])}}});
}

// ---- friends and block lists ----

void ImService::addFriend(const QString &a, const QString &b, bool announce)
{
    Tx tx(*this);
    auto *x = account(a);
    auto *y = account(b);
    if (!x || !y || a == b)
        return;
    // A silent call for two accounts that are already friends changes nothing. With announce set
    // it goes on, and both sides get the event again.
    if (x->friends.contains(b) && y->friends.contains(a) && !announce)
        return;
    touchAccount(a);
    touchAccount(b);
    // Friendship is held on both accounts, so both sets change together.
    x->friends.insert(b);
    y->friends.insert(a);
    if (!announce)
        return;
    const qint64 t = now();
    keep(a, ev::kFriendAdded, QJsonObject{{"friend", QJsonObject{{"accountId", b}, {"createTime", t}, {"updateTime", t}}}});
    keep(b, ev::kFriendAdded, QJsonObject{{"friend", QJsonObject{{"accountId", a}, {"createTime", t}, {"updateTime", t}}}});
}

void ImService::removeFriend(const QString &by, const QString &other)
{
    Tx tx(*this);
    auto *x = account(by);
    auto *y = account(other);
    if (!x || !y)
        return;
    touchAccount(by);
    touchAccount(other);
    x->friends.remove(other);
    y->friends.remove(by);
    // Each side is told about the other one: deletionType 1 goes to the account that removed, 2 to
    // the one that was removed. The events are sent even if the two were not friends.
    keep(by, ev::kFriendDeleted, QJsonObject{{"accountId", other}, {"deletionType", 1}});
    keep(other, ev::kFriendDeleted, QJsonObject{{"accountId", by}, {"deletionType", 2}});
}

void ImService::addToBlockList(const QString &owner, const QString &target)
{
    Tx tx(*this);
    auto *x = account(owner);
    auto *y = account(target);
    if (!x || !y || owner == target)
        return;
    touchAccount(owner);
    // The block takes effect in store(), which hides a blocked sender's one-to-one messages from
    // the owner. Only the owner is told of it here.
    x->blocked.insert(target);
    keep(owner, ev::kUserBlockAdded, QJsonObject{{"user", userJson(*y)}});
}

void ImService::removeFromBlockList(const QString &owner, const QString &target)
{
    Tx tx(*this);
    auto *x = account(owner);
    // remove() reports whether the target was in the set, so lifting a block that does not exist
    // sends no event. The target is not looked up, so an id that no longer resolves can still be
    // unblocked.
    if (!x || !x->blocked.remove(target))
        return;
    touchAccount(owner);
    keep(owner, ev::kUserBlockRemoved, QJsonObject{{"accountId", target}});
}

} // namespace devserver
