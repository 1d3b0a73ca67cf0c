#pragma once

// The backend's groups: one row per IM team, with its members and their roles.

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace devserver {

struct GroupRecord {
    qint64 id = 0;
    QString tid;                 // the IM team id
    QString name;
    QString avatar;
    QString announcement;
    bool scrolling = false;      // show the announcement as a scrolling bar
    int groupType = 1;           // 1 normal, 2 order hall
    QString ownerAccid;
    QString createdAt;
};

namespace group_store {

// Member roles, the same numbers as the IM team roles.
inline constexpr int kMember = 0;
inline constexpr int kOwner = 1;
inline constexpr int kManager = 2;

bool migrate(const QSqlDatabase &db, QString *error = nullptr);

std::optional<GroupRecord> byTid(const QSqlDatabase &db, const QString &tid);
bool insert(const QSqlDatabase &db, const GroupRecord &group, QString *error = nullptr);
// Sets one column; `column` must be one of the editable ones (name, avatar, announcement,
// scrolling, group_type, owner_accid).
bool setField(const QSqlDatabase &db, const QString &tid, const QString &column, const QVariant &value);

// Removes the group and its member rows (a dismissed group).
bool remove(const QSqlDatabase &db, const QString &tid);
bool addMember(const QSqlDatabase &db, const QString &tid, const QString &accid, int role = kMember);
bool removeMember(const QSqlDatabase &db, const QString &tid, const QString &accid);
bool setMemberRole(const QSqlDatabase &db, const QString &tid, const QString &accid, int role);
// None when the account is not a member.
std::optional<int> memberRole(const QSqlDatabase &db, const QString &tid, const QString &accid);
bool isMember(const QSqlDatabase &db, const QString &tid, const QString &accid);
int memberCount(const QSqlDatabase &db, const QString &tid);
QStringList members(const QSqlDatabase &db, const QString &tid);
// Every group's team id, oldest group first.
QStringList allTids(const QSqlDatabase &db);

} // namespace group_store
} // namespace devserver
