#include "service/update/update_version.h"

#include <algorithm>
#include <QStringList>

namespace update_version {

namespace {

qint64 partAt(const QStringList &parts, int i)
{
    if (i >= parts.size())
        return 0;
    bool ok = false;
    const qint64 v = parts.at(i).toLongLong(&ok, 10);
    return ok ? v : 0;
}

} // namespace

int compare(const QString &a, const QString &b)
{
    const QStringList pa = a.split(QLatin1Char('.'));
    const QStringList pb = b.split(QLatin1Char('.'));
    for (int i = 0; i < 4; ++i) {
        const qint64 x = partAt(pa, i);
        const qint64 y = partAt(pb, i);
        if (x != y)
            return x > y ? 1 : -1;
    }
    return 0;
}

bool shouldUpdate(const QString &offeredVersion, qint64 offeredBuild, const QString &runningVersion,
                  qint64 runningBuild)
{
    const int c = compare(offeredVersion, runningVersion);
    return c == 1 || (c == 0 && offeredBuild > runningBuild);
}

bool isSafeVersionText(const QString &version)
{
    // One to four parts of ASCII digits; scanned by hand: a regular expression is compiled
    // (with a JIT) the first time, in the seconds after start-up.
    if (version.isEmpty() || version.size() > 64)
        return false;
    const QStringList parts = version.split(QLatin1Char('.'));
    if (parts.size() > 4)
        return false;
    for (const QString &part : parts) {
        if (part.isEmpty() || !std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return false;
        // A part too large for its integer would compare as 0: the version is not valid.
        bool ok = false;
        part.toLongLong(&ok, 10);
        if (!ok)
            return false;
    }
    return true;
}

qint64 parseBuildNumber(const QString &text)
{
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 10);
    return ok ? v : 0;
}

} // namespace update_version
