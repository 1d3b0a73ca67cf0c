#pragma once

#include <QString>
#include <QStringList>

// Deployment constants that screens and caches share.
class AppConstants {
public:
    // Media storage base URL; always ends with "/".
    static QString mediaBaseUrl();
    // IM account ids of the backend's system accounts.
    static QStringList systemAccounts();

    // A path beginning with "http" is returned unchanged; anything else is appended
    // to the media base URL as it is (no separator added or removed).
    static QString fullUrl(const QString &path);
    // Exact match against the system account ids.
    static bool isSystemAccount(const QString &accid);
};
