/*
 * Reads and writes the rows of the users table and derives the values an account needs but the
 * caller may leave out. The lookups that return a whole record go through selectOne and fromQuery,
 * which share one column list. insert fills in a missing accid, nickname and vanity number, and
 * both insert and setField derive name_initial from the nickname, so the two columns stay in step.
 * userInfoJson turns a loaded record into the client's form without touching the database.
 */
#include "stores/user_store.h"

#include "stores/database.h"
#include "dev_server.h"
#include "password_hash.h"

#include <QCollator>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace devserver::user_store {

namespace {

// fromQuery reads these columns by position, so a column added, removed or moved here needs the
// same change in its indexes.
const QString kColumns = QStringLiteral(
    "id, accid, phone, nickname, avatar, sign, role, status, role_changed, vanity_number, name_initial,"
    " password_hash, created_at");

UserRecord fromQuery(const QSqlQuery &q)
{
    UserRecord u;
    u.id = q.value(0).toLongLong();
    u.accid = q.value(1).toString();
    u.phone = q.value(2).toString();
    u.nickname = q.value(3).toString();
    // NULL stays distinct from text here, and userInfoJson passes it on as a JSON null. The other
    // columns read NULL as an empty string or 0.
    if (!q.value(4).isNull())
        u.avatar = q.value(4).toString();
    u.sign = q.value(5).toString();
    u.role = q.value(6).toInt();
    u.status = q.value(7).toInt();
    u.roleChanged = q.value(8).toInt();
    u.vanityNumber = q.value(9).toLongLong();
    u.nameInitial = q.value(10).toString();
    u.passwordHash = q.value(11).toString();
    u.createdAt = q.value(12).toString();
    return u;
}

// `where` becomes part of the SQL text as a column name, so it has to be a fixed name from the
// code, as in the callers here; only `value` is bound.
std::optional<UserRecord> selectOne(const QSqlDatabase &db, const QString &where, const QVariant &value)
{
    CachedStatement q(db, QStringLiteral("SELECT %1 FROM users WHERE %2 = ?").arg(kColumns, where), {value});
    if (!q.ok() || !q->next())
        return std::nullopt;
    return fromQuery(q.query());
}

QString randomAccid()
{
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    QString s = QStringLiteral("u");
    // The alphabet has 36 characters and bounded(36) gives 0 to 35, so the string's closing zero
    // is not picked. The result is "u" plus 11 characters.
    for (int i = 0; i < 11; ++i)
        s += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(36)]);
    return s;
}

} // namespace

std::optional<UserRecord> byId(const QSqlDatabase &db, qint64 id)
{
    return selectOne(db, QStringLiteral("id"), id);
}

std::optional<int> roleByAccid(const QSqlDatabase &db, const QString &accid)
{
    CachedStatement q(db, QStringLiteral("SELECT role FROM users WHERE accid = ?"), {accid});
    if (!q.ok() || !q->next())
        return std::nullopt;
    return q->value(0).toInt();
}

std::optional<UserRecord> byPhone(const QSqlDatabase &db, const QString &phone)
{
    // Accounts without a phone are stored with NULL, so an empty phone identifies nobody.
    if (phone.isEmpty())
        return std::nullopt;
    return selectOne(db, QStringLiteral("phone"), phone);
}

std::optional<UserRecord> byAccid(const QSqlDatabase &db, const QString &accid)
{
    if (accid.isEmpty())
        return std::nullopt;
    return selectOne(db, QStringLiteral("accid"), accid);
}

namespace {

// Numbers the staff may give lie in 1000-3000000; new accounts count up from 100001.
constexpr qint64 kVanityMin = 1000;
constexpr qint64 kVanityFirst = 100001;
constexpr qint64 kVanityMax = 3000000;

// The smallest free number from `low` on that follows a taken one (or is `low` itself).
std::optional<qint64> firstFreeFrom(const QSqlDatabase &db, qint64 low)
{
    QSqlQuery q(db);
    // The candidates are `low` and the successor of each taken number, and the smallest one not
    // taken wins: with 100001, 100002 and 100005 taken, 100003 and 100006 remain and 100003 is
    // returned. Stopping at kVanityMax - 1 keeps the successors inside the range. The NOT NULL
    // filter matters because NOT IN against a list holding a NULL is not true for any number. With
    // no candidate left, MIN still gives one row holding NULL, hence the isNull check.
    if (!execSql(q,
                 QStringLiteral("SELECT MIN(c) FROM (SELECT ? AS c UNION ALL SELECT vanity_number + 1 FROM users"
                                " WHERE vanity_number BETWEEN ? AND ?)"
                                " WHERE c NOT IN (SELECT vanity_number FROM users WHERE vanity_number IS NOT NULL)"),
                 {low, low, kVanityMax - 1})
        || !q.next() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toLongLong();
}

// The number after the highest one in the range, as before; once the top of the range is
// taken, the first free one inside it.
std::optional<qint64> nextVanityNumber(const QSqlDatabase &db)
{
    QSqlQuery q(db);
    if (!execSql(q, QStringLiteral("SELECT MAX(vanity_number) FROM users WHERE vanity_number BETWEEN ? AND ?"),
                 {kVanityFirst, kVanityMax})
        || !q.next())
        return std::nullopt;
    // An empty range counts as 100000, so the first account gets 100001. Numbers below
    // kVanityFirst are outside the query and do not move the count.
    const qint64 highest = q.value(0).isNull() ? kVanityFirst - 1 : q.value(0).toLongLong();
    if (highest < kVanityMax)
        return highest + 1;
    // Gaps among the ordinary numbers are used up first; only then does the search widen down to
    // kVanityMin. For example, once 3000000 is taken, a free 100003 is chosen before a free 1000.
    if (const auto free = firstFreeFrom(db, kVanityFirst))
        return free;
    return firstFreeFrom(db, kVanityMin);
}

} // namespace

std::optional<qint64> insert(const QSqlDatabase &db, const NewUser &user, QString *error)
{
    // Checked ahead of the INSERT so that the caller gets a message fit for the user instead of
    // database text. Accounts without a phone skip it.
    if (!user.phone.isEmpty() && byPhone(db, user.phone)) {
        if (error)
            *error = QStringLiteral("该手机号已注册");
        return std::nullopt;
    }
    QSqlQuery q(db);
    qint64 vanity = user.vanityNumber;
    // A positive number from the caller is kept as given; 0 or less asks for the next free one.
    if (vanity <= 0) {
        const auto next = nextVanityNumber(db);
        if (!next) {
            if (error)
                *error = QStringLiteral("璞梭号已用尽");
            return std::nullopt;
        }
        vanity = *next;
    }
    // Phone 13812345678 without a nickname gives "用户5678". With fewer than four characters of
    // phone the nickname stays empty, and its initial becomes "#".
    const QString nickname = user.nickname.isEmpty() && user.phone.size() >= 4
                                 ? QStringLiteral("用户") + user.phone.right(4)
                                 : user.nickname;
    const QString accid = user.accid.isEmpty() ? randomAccid() : user.accid;
    const QString created = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    // Empty avatar, phone and password are stored as NULL rather than as empty text, which is what
    // fromQuery and byPhone rely on.
    const QVariant avatar = user.avatar.isEmpty() ? QVariant() : QVariant(user.avatar);
    const QVariant phone = user.phone.isEmpty() ? QVariant() : QVariant(user.phone);
    const QVariant hash = user.password.isEmpty() ? QVariant() : QVariant(hashPassword(user.password));
    if (!execSql(q,
                 QStringLiteral("INSERT INTO users (accid, phone, nickname, avatar, sign, role, status, role_changed,"
                                " vanity_number, name_initial, password_hash, created_at)"
                                " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                 {accid, phone, nickname, avatar, user.sign, user.role, user.status, user.roleChanged, vanity,
                  nameInitialFor(nickname), hash, created})) {
        if (error)
            *error = q.lastError().text();
        return std::nullopt;
    }
    return q.lastInsertId().toLongLong();
}

bool setPassword(const QSqlDatabase &db, qint64 id, const QString &password)
{
    QSqlQuery q(db);
    return execSql(q, QStringLiteral("UPDATE users SET password_hash = ? WHERE id = ?"), {hashPassword(password), id});
}

bool setField(const QSqlDatabase &db, qint64 id, const QString &column, const QVariant &value)
{
    // A column name cannot be bound as a parameter, so this list decides what may enter the SQL
    // text below. The phone, accid and password_hash are not on it; a new password goes through
    // setPassword, which hashes it.
    static const QStringList editable = {
        QStringLiteral("nickname"), QStringLiteral("avatar"), QStringLiteral("sign"),
        QStringLiteral("role"), QStringLiteral("status"), QStringLiteral("role_changed"),
        QStringLiteral("vanity_number"), QStringLiteral("name_initial"),
    };
    if (!editable.contains(column))
        return false;
    QSqlQuery q(db);
    if (!execSql(q, QStringLiteral("UPDATE users SET %1 = ? WHERE id = ?").arg(column), {value, id}))
        return false;
    // Keeps the initial in step with the new nickname. An initial set directly through this method
    // therefore lasts until the nickname next changes.
    if (column == QLatin1String("nickname"))
        execSql(q, QStringLiteral("UPDATE users SET name_initial = ? WHERE id = ?"),
                {nameInitialFor(value.toString()), id});
    return true;
}

QJsonObject userInfoJson(const UserRecord &user)
{
    QJsonObject o;
    o.insert(QStringLiteral("id"), user.id);
    o.insert(QStringLiteral("phone"), user.phone);
    o.insert(QStringLiteral("accid"), user.accid);
    o.insert(QStringLiteral("nickname"), user.nickname);
    o.insert(QStringLiteral("avatar"), user.avatar ? QJsonValue(*user.avatar) : QJsonValue(QJsonValue::Null));
    o.insert(QStringLiteral("sign"), user.sign);
    o.insert(QStringLiteral("role"), user.role);
    o.insert(QStringLiteral("status"), user.status);
    o.insert(QStringLiteral("role_changed"), user.roleChanged);
    o.insert(QStringLiteral("vanity_number"), user.vanityNumber);
    o.insert(QStringLiteral("team_id"), 0);
    o.insert(QStringLiteral("team_member_count"), 0);
    // An empty stored initial is sent as "#", the same value nameInitialFor gives to names it
    // cannot place.
    o.insert(QStringLiteral("name_initial"), user.nameInitial.isEmpty() ? QStringLiteral("#") : user.nameInitial);
    return o;
}

namespace {

// The first character of each pinyin initial in Chinese collation order; a Han character
// belongs to the last boundary that does not sort after it.
struct PinyinBoundary {
    const char16_t *first;
    char letter;
};
// The entries must stay in ascending collation order, because pinyinInitial stops at the first one
// that sorts after the character. I, U and V have no entry since no pinyin syllable starts with
// them.
constexpr PinyinBoundary kPinyinBoundaries[] = {
    {u"阿", 'A'}, {u"芭", 'B'}, {u"擦", 'C'}, {u"搭", 'D'}, {u"蛾", 'E'}, {u"发", 'F'}, {u"噶", 'G'},
    {u"哈", 'H'}, {u"击", 'J'}, {u"喀", 'K'}, {u"垃", 'L'}, {u"妈", 'M'}, {u"拿", 'N'}, {u"哦", 'O'},
    {u"啪", 'P'}, {u"期", 'Q'}, {u"然", 'R'}, {u"撒", 'S'}, {u"塌", 'T'}, {u"挖", 'W'}, {u"昔", 'X'},
    {u"压", 'Y'}, {u"匝", 'Z'},
};

QString pinyinInitial(QChar c)
{
    // Built once and reused. The boundaries fit only a collation that orders Han characters by
    // pinyin, which is why the Chinese locale is named instead of taking the system's.
    static const QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    const QString s(c);
    if (collator.compare(s, QString::fromUtf16(kPinyinBoundaries[0].first)) < 0)
        return {};
    char letter = 0;
    // Keeps the letter of the last boundary passed: 李 (li) sorts after 垃 and before 妈, so the loop
    // stops at 妈 with L in hand.
    for (const auto &b : kPinyinBoundaries) {
        if (collator.compare(s, QString::fromUtf16(b.first)) < 0)
            break;
        letter = b.letter;
    }
    return letter ? QString(QLatin1Char(letter)) : QString();
}

} // namespace

// Looks only at the first character after trimming: " alice" gives "A", "李雷" gives "L", and a
// digit, an accented letter or an empty name gives "#".
QString nameInitialFor(const QString &nickname)
{
    const QString trimmed = nickname.trimmed();
    if (!trimmed.isEmpty()) {
        const QChar c = trimmed.at(0);
        if (c.isLetter() && c.unicode() < 128)
            return QString(c.toUpper());
        if (c.script() == QChar::Script_Han) {
            const QString initial = pinyinInitial(c);
            if (!initial.isEmpty())
                return initial;
        }
    }
    return QStringLiteral("#");
}

bool isValidPhone(const QString &phone)
{
    // Eleven digits beginning with 13 to 19, so 12812345678 does not match.
    static const QRegularExpression re(QStringLiteral("^1[3-9][0-9]{9}$"));
    return re.match(phone).hasMatch();
}

} // namespace devserver::user_store
