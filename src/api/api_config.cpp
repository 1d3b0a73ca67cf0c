/*
 * Builds the client's settings from build constants, cutting the host's trailing slashes so that
 * "/api/v1" follows without a double slash.
 */
#include "api/api_config.h"

#include "build_config.h"

ApiConfig ApiConfig::fromBuildSettings()
{
    ApiConfig c;
    QString host = QString::fromUtf8(build_config::kBackendHost);
    while (host.endsWith(QLatin1Char('/')))
        host.chop(1);
    c.baseUrl = host + QStringLiteral("/api/v1");
    c.signSalt = QString::fromUtf8(build_config::kSignSalt);
    return c;
}
