#pragma once

#include <QList>
#include <QString>

#include <optional>

// One mention in the composer: "@" + displayName + " " standing at [start, end) of its text.
// An empty accid mentions all members ("@所有人").
struct MentionInfo {
    QString accid;
    QString displayName;
    int start = 0;
    int end = 0;

    QString mentionText() const { return QLatin1Char('@') + displayName + QLatin1Char(' '); }
    QString toString() const
    {
        return QStringLiteral("MentionInfo(accid: ") + accid + QStringLiteral(", displayName: ") + displayName +
               QStringLiteral(", start: ") + QString::number(start) + QStringLiteral(", end: ") + QString::number(end) +
               QLatin1Char(')');
    }
    bool operator==(const MentionInfo &) const = default;
};

// The text message's server extension for these mentions: {"at_all": true} when everybody is
// mentioned, else {"mentions": [{"accid": id}, ...]} in their order; none without mentions.
std::optional<QString> mentionServerExtension(const QList<MentionInfo> &mentions);
