/*
 * Turns a quoted message into the one-line text the quote bar shows. Plain kinds map straight to a
 * fixed label or to their shortened text; a custom message is told apart by the "type" in its JSON
 * attachment, and whatever cannot be recognised falls back to one general label.
 */
#include "presentation/chat/composer/composer_quote_preview.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace composer {

// The dots come on top of the limit. With limit 30 and a high surrogate at index 29, the cut moves
// back to 29 units, so half a pair never reaches the display.
QString cutText(const QString &text, int limit)
{
    if (text.size() <= limit)
        return text;
    int n = limit;
    if (n > 0 && text.at(n - 1).isHighSurrogate())
        --n;
    return text.left(n) + QStringLiteral("...");
}

QString quotePreviewText(const im::Message &m)
{
    switch (m.messageType) {
    case im::MessageType::Text: return cutText(m.text, kQuotePreviewChars);
    case im::MessageType::Image: return QStringLiteral("[图片]");
    case im::MessageType::Audio: return QStringLiteral("[语音]");
    case im::MessageType::Video: return QStringLiteral("[视频]");
    case im::MessageType::File: return QStringLiteral("[文件]");
    case im::MessageType::Location: return QStringLiteral("[位置]");
    // Leaves the switch for the JSON below; the other cases return here.
    case im::MessageType::Custom: break;
    default: return QStringLiteral("[消息]");
    }
    const QString raw = m.attachment.raw;
    if (raw.isEmpty())
        return QStringLiteral("[消息]");
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(raw.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return QStringLiteral("[消息]");
    const QJsonObject o = doc.object();
    const QJsonValue typeValue = o.value(QStringLiteral("type"));
    const QString type = typeValue.isString() ? typeValue.toString() : QString();
    if (type == QLatin1String("image"))
        return QStringLiteral("[图片]");
    if (type == QLatin1String("doc"))
        return QStringLiteral("[文件]");
    if (type == QLatin1String("merchant_team") || type == QLatin1String("intent") || type == QLatin1String("group_invite"))
        return QStringLiteral("[卡片]");
    if (type == QLatin1String("quote")) {
        // A missing or non-string text gives an empty preview, not the general label.
        const QJsonValue t = o.value(QStringLiteral("text"));
        return cutText(t.isString() ? t.toString() : QString(), kQuotePreviewChars);
    }
    return QStringLiteral("[消息]");
}

} // namespace composer
