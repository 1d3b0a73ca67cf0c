/*
 * Creates a fixed set of demo accounts in a database without users and returns the lines that
 * describe them. An empty users table marks a first start: with even one row present nothing is
 * inserted, but the account lines are still returned, under a different heading. When the table
 * cannot be read, the only line returned is the failure.
 */
#include "demo_seed.h"

#include "database.h"
#include "dev_server.h"
#include "user_store.h"

#include <QSqlQuery>

namespace devserver {

namespace {

// Demo accounts only: this password is printed at every start of the demo.
const QString kDemoPassword = QStringLiteral("pexo123456");

// accid and phone are read as Latin-1 and must stay ASCII; nickname and label are read as UTF-8
// and may hold Chinese text.
struct DemoAccount {
    const char *accid;
    const char *phone;
    const char *nickname;
    int role;
    const char *label;
};

const DemoAccount kAccounts[] = {
    {"demo_merchant", "13800000001", "星辰商家", 2, "商家"},
    {"demo_player1", "13800000002", "打手阿杰", 1, "打手"},
    {"demo_player2", "13800000003", "打手小鱼", 1, "打手"},
    {"demo_service", "13800000004", "客服小美", 3, "客服"},
    {"demo_admin", "13800000005", "管理员", 4, "管理员"},
};

} // namespace

QStringList seedDemo(DevServer &server)
{
    QSqlQuery q(server.db());
    if (!execSql(q, QStringLiteral("SELECT COUNT(*) FROM users")) || !q.next())
        return {QStringLiteral("demo seed: the database cannot be read")};
    const bool fresh = q.value(0).toLongLong() == 0;

    QStringList lines;
    lines << (fresh ? QStringLiteral("demo accounts (password %1):").arg(kDemoPassword)
                    : QStringLiteral("demo accounts (already created; password %1):").arg(kDemoPassword));
    for (const DemoAccount &a : kAccounts) {
        if (fresh) {
            NewUser u;
            u.accid = QString::fromLatin1(a.accid);
            u.phone = QString::fromLatin1(a.phone);
            u.nickname = QString::fromUtf8(a.nickname);
            u.role = a.role;
            u.roleChanged = 1;
            u.password = kDemoPassword;
            u.sign = QStringLiteral("演示账号");
            user_store::insert(server.db(), u, nullptr);
        }
        lines << QStringLiteral("  %1  %2  %3 (%4)")
                     .arg(QString::fromUtf8(a.label), QString::fromLatin1(a.phone), QString::fromUtf8(a.nickname),
                          QString::fromLatin1(a.accid));
    }
    return lines;
}

} // namespace devserver
