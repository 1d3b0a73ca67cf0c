#pragma once

// Shared reading and writing of message contents: the "quote" attachment, the preview
// texts of quotes and forwards, strict reading of custom attachments and the send time.

#include <im_types.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QColor>
#include <QString>

#include <optional>

namespace message_format {

constexpr int kQuotePreviewLength = 50;
constexpr int kForwardPreviewLength = 40;
inline constexpr char kEllipsis[] = "...";

// A message is own when the IM record says so; our SDK always sets the flag.
inline bool isOwn(const im::Message &m) { return m.isSelf; }

// The first n UTF-16 units and "..." when the text is longer; never ends inside a surrogate pair.
QString cut(const QString &text, int n);

struct QuotePreview {
    QString text;
    int msgType = 0;
    bool operator==(const QuotePreview &) const = default;
};

// "text" and "msg_type" of the quote object for a quoted message (cut to 50 units).
QuotePreview quotePreviewFor(const im::Message &quoted);

// {"type":"quote","action":"quote","text","quote":{"id","name","text","msg_type"}} in this order.
QByteArray quoteAttachmentJson(const QString &replyText, const im::Message &quoted, const QString &quotedName);

// One-line preview of the forwarding dialog.
QString forwardPreviewFor(const im::Message &m);

// The raw attachment as a JSON object; none when empty or not an object.
std::optional<QJsonObject> attachmentObject(const QString &raw);

// Strict member reads: absent or null gives none, a value of another kind throws
// json::JsonTypeError naming the key.
std::optional<QString> optText(const QJsonObject &o, const QString &key);
std::optional<qint64> optInteger(const QJsonObject &o, const QString &key);
std::optional<QJsonObject> optObject(const QJsonObject &o, const QString &key);

// "HH:mm" today, "昨天 HH:mm" yesterday, "MM月dd日" earlier this year, else "yyyy年MM月dd日";
// none for a missing time (0).
std::optional<QString> sendTimeText(qint64 createTimeMs, const QDateTime &now);

} // namespace message_format
