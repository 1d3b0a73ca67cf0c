/*
 * Turns a list of mentions into the compact JSON text described in the header.
 */
#include "presentation/chat/composer/mention/mention_info.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

std::optional<QString> mentionServerExtension(const QList<MentionInfo> &mentions)
{
    if (mentions.isEmpty())
        return std::nullopt;
    QJsonObject o;
    // One entry with an empty accid is enough: at_all then replaces the list, and members named
    // beside it are not written.
    const bool all = std::any_of(mentions.begin(), mentions.end(), [](const MentionInfo &m) { return m.accid.isEmpty(); });
    if (all) {
        o.insert(QStringLiteral("at_all"), true);
    } else {
        QJsonArray list;
        for (const MentionInfo &m : mentions)
            list.append(QJsonObject{{QStringLiteral("accid"), m.accid}});
        o.insert(QStringLiteral("mentions"), list);
    }
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}
