/*
 * Turns message records into short display texts and reads or writes the JSON of custom
 * attachments. attachmentObject does the parsing, and the opt functions then read single members
 * and throw on a wrong kind. The two preview functions treat bad attachments differently:
 * quotePreviewFor reads the type leniently and does not meet those exceptions, while
 * forwardPreviewFor reads strictly and catches them. The functions keep no state between calls.
 */
#include "presentation/chat/history/message/message_format.h"

#include "utils/json_reader.h"
#include "utils/ordered_json.h"
#include "utils/shown_text.h"

#include <QJsonDocument>

namespace message_format {

// The ellipsis comes on top of n: "abcde" with n = 3 gives "abc...", six units.
QString cut(const QString &text, int n)
{
    if (text.size() <= n)
        return text;
    int k = n;
    // A high surrogate as the last kept unit would lose its other half, so the cut moves back by
    // one. With n = 0 there is no unit to look at.
    if (k > 0 && text.at(k - 1).isHighSurrogate())
        --k;
    return text.left(k) + QString::fromLatin1(kEllipsis);
}

std::optional<QJsonObject> attachmentObject(const QString &raw)
{
    if (raw.trimmed().isEmpty())
        return std::nullopt;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(raw.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    return doc.object();
}

namespace {

// Lenient on purpose of its callers: a missing, unparsable or non-string type all give an empty
// string, which ends in the generic label.
QString typeOf(const im::Message &m)
{
    const auto o = attachmentObject(m.attachment.raw);
    if (!o)
        return {};
    const auto v = o->value(QStringLiteral("type"));
    return v.isString() ? v.toString() : QString();
}

// Being noreturn, it lets the readers below go straight on to use the value after the check.
[[noreturn]] void wrongKind(const QString &key, const QJsonValue &v, const char *want)
{
    throw json::JsonTypeError(QStringLiteral("\"%1\" should be %2, got %3").arg(key, QString::fromLatin1(want), json::kindName(v)));
}

} // namespace

std::optional<QString> optText(const QJsonObject &o, const QString &key)
{
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isString())
        wrongKind(key, v, "a string");
    return v.toString();
}

std::optional<qint64> optInteger(const QJsonObject &o, const QString &key)
{
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    auto i = json::integralValue<qint64>(v);
    // A present but unreadable number throws instead of giving none, so callers can take none to
    // mean absent or null.
    if (!i)
        wrongKind(key, v, "an integer");
    return i;
}

std::optional<QJsonObject> optObject(const QJsonObject &o, const QString &key)
{
    const auto v = o.value(key);
    if (v.isUndefined() || v.isNull())
        return std::nullopt;
    if (!v.isObject())
        wrongKind(key, v, "an object");
    return v.toObject();
}

QuotePreview quotePreviewFor(const im::Message &q)
{
    QuotePreview p;
    switch (q.messageType) {
    case im::MessageType::Text:
        p.text = q.text;
        break;
    case im::MessageType::Custom: {
        const QString type = typeOf(q);
        if (type == QLatin1String("image")) {
            // Of the cases here, custom images and docs alone set a msgType; the others, including
            // a plain IM image, keep 0.
            p = {QStringLiteral("[图片]"), 1};
        } else if (type == QLatin1String("doc")) {
            p = {QStringLiteral("[文件]"), 6};
        } else if (type == QLatin1String("intent")) {
            p.text = QStringLiteral("[卡片]");
        } else if (type == QLatin1String("quote")) {
            p.text = QStringLiteral("[引用消息]");
        } else {
            p.text = QStringLiteral("[消息]");
        }
        break;
    }
    case im::MessageType::Image: p.text = QStringLiteral("[图片]"); break;
    case im::MessageType::Audio: p.text = QStringLiteral("[语音]"); break;
    case im::MessageType::Video: p.text = QStringLiteral("[视频]"); break;
    case im::MessageType::File: p.text = QStringLiteral("[文件]"); break;
    case im::MessageType::Location: p.text = QStringLiteral("[位置]"); break;
    default: p.text = QStringLiteral("[消息]"); break;
    }
    // Applied to every case, though the fixed labels are far shorter than the limit. A text of 60
    // units becomes 50 plus the three dots.
    p.text = cut(p.text, kQuotePreviewLength);
    return p;
}

QByteArray quoteAttachmentJson(const QString &replyText, const im::Message &quoted, const QString &quotedName)
{
    // The quoted message is reduced to its preview, so the reply carries at most a shortened copy
    // of the original text.
    const QuotePreview p = quotePreviewFor(quoted);
    // QJsonObject sorts its keys, so OrderedJson is used to keep the order in which they are
    // added.
    OrderedJson inner;
    inner.add(QStringLiteral("id"), quoted.messageClientId)
        .add(QStringLiteral("name"), quotedName)
        .add(QStringLiteral("text"), p.text)
        .add(QStringLiteral("msg_type"), p.msgType);
    OrderedJson o;
    o.add(QStringLiteral("type"), "quote").add(QStringLiteral("action"), "quote").add(QStringLiteral("text"), replyText)
        .add(QStringLiteral("quote"), inner);
    return o.toJson();
}

QString forwardPreviewFor(const im::Message &m)
{
    if (m.messageType == im::MessageType::Text)
        return cut(m.text, kForwardPreviewLength);
    if (m.messageType == im::MessageType::Custom) {
        try {
            // An attachment that is not a JSON object skips this block and reaches the switch
            // below, where Custom falls under the default label.
            if (const auto o = attachmentObject(m.attachment.raw)) {
                const QString type = optText(*o, QStringLiteral("type")).value_or(QString());
                if (type == QLatin1String("image"))
                    return QStringLiteral("[图片]");
                if (type == QLatin1String("doc"))
                    return QStringLiteral("[文件] ") + utils::isolatedName(optText(*o, QStringLiteral("name")).value_or(QString()));
                if (type == QLatin1String("merchant_team") || type == QLatin1String("intent") ||
                    type == QLatin1String("group_invite"))
                    return QStringLiteral("[卡片]");
                if (type == QLatin1String("quote"))
                    return optText(*o, QStringLiteral("text")).value_or(QStringLiteral("[引用消息]"));
                return QStringLiteral("[消息]");
            }
        } catch (const json::JsonError &) {
            // fields of other kinds: fall back to the kind of message
        }
    }
    switch (m.messageType) {
    case im::MessageType::Image: return QStringLiteral("[图片]");
    case im::MessageType::Audio: return QStringLiteral("[语音]");
    case im::MessageType::Video: return QStringLiteral("[视频]");
    case im::MessageType::File: return QStringLiteral("[文件]");
    default: return QStringLiteral("[消息]");
    }
}

std::optional<QString> sendTimeText(qint64 createTimeMs, const QDateTime &now)
{
    if (createTimeMs <= 0)
        return std::nullopt;
    // Both times are converted to local time before their dates are compared, so the day boundary
    // is local midnight.
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(createTimeMs).toLocalTime();
    const QDate today = now.toLocalTime().date();
    const QDate day = t.date();
    if (day == today)
        return t.toString(QStringLiteral("HH:mm"));
    // Counts calendar days, not hours: a message sent at 23:50 and viewed at 00:10 already reads
    // as yesterday. Testing this before the year keeps that true on 1 January for a message of 31
    // December.
    if (day == today.addDays(-1))
        return QStringLiteral("昨天 ") + t.toString(QStringLiteral("HH:mm"));
    if (day.year() == today.year())
        return t.toString(QStringLiteral("MM月dd日"));
    return t.toString(QStringLiteral("yyyy年MM月dd日"));
}

} // namespace message_format
