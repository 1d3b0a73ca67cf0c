/*
 * Derives media URLs and the system account check from build_config on each call, keeping no
 * state.
 */
#include "utils/app_constants.h"

#include "build_config.h"

QString AppConstants::mediaBaseUrl()
{
    QString base = QString::fromUtf8(build_config::kMediaBaseUrl);
    // fullUrl() appends without a separator of its own, so the slash has to be here.
    if (!base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base;
}

QStringList AppConstants::systemAccounts()
{
    return {QString::fromUtf8(build_config::kSystemAccount)};
}

QString AppConstants::fullUrl(const QString &path)
{
    if (path.startsWith(QLatin1String("http")))
        return path;
    return mediaBaseUrl() + path;
}

bool AppConstants::isSystemAccount(const QString &accid)
{
    return systemAccounts().contains(accid, Qt::CaseSensitive);
}
