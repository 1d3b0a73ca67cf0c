// The markup of a text bubble: escaped pieces, the picker's emoji, mentions of the reader and
// staff links.

#include "presentation/chat/history/message/text_message_content.h"

#include "presentation/chat/composer/emoji_list.h"
#include "ui/theme.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>

namespace {

const QRegularExpression &emojiPattern()
{
    static const QRegularExpression re = [] {
        QStringList parts;
        for (const auto &e : emojiList())
            parts << QRegularExpression::escape(e);
        return QRegularExpression(parts.join(QLatin1Char('|')));
    }();
    return re;
}

const QRegularExpression &anchorPattern()
{
    static const QRegularExpression re(QStringLiteral(R"re(<a\s+href=(["'])([^"']+)\1[^>]*>([^<]+)</a>)re"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

QString wrapped(const QString &body)
{
    return QStringLiteral("<div style=\"white-space:pre-wrap\">") + body + QStringLiteral("</div>");
}

QString escaped(const QString &s)
{
    return s.toHtmlEscaped();
}

// Whether the text holds the first code unit of any picker emoji: most texts hold none and
// never run (or compile) the pattern.
bool mightHoldEmoji(const QString &text)
{
    static const QList<QChar> firsts = [] {
        QList<QChar> out;
        for (const auto &e : emojiList())
            if (!e.isEmpty() && !out.contains(e.front()))
                out << e.front();
        return out;
    }();
    for (const QChar c : text)
        if (c.unicode() >= 0x2000 && firsts.contains(c))
            return true;
    return false;
}

QString emojiSplit(const QString &text)
{
    if (!mightHoldEmoji(text))
        return escaped(text);
    QString out;
    int pos = 0;
    auto it = emojiPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > pos)
            out += escaped(text.mid(pos, m.capturedStart() - pos));
        out += QStringLiteral("<span style=\"font-size:%1px\">%2</span>").arg(TextMessageContent::kEmojiSize).arg(m.captured());
        pos = m.capturedEnd();
    }
    if (pos < text.size())
        out += escaped(text.mid(pos));
    return out;
}

QString withLinks(const QString &text, bool own)
{
    QString out;
    int pos = 0;
    auto it = anchorPattern().globalMatch(text);
    const QString colour = theme::argb(own ? TextMessageContent::kOwnText : TextMessageContent::kLinkColour).name();
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > pos)
            out += emojiSplit(text.mid(pos, m.capturedStart() - pos));
        out += QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:underline\">%3</a>")
                   .arg(escaped(m.captured(2)), colour, escaped(m.captured(3)));
        pos = m.capturedEnd();
    }
    if (pos < text.size())
        out += emojiSplit(text.mid(pos));
    return out;
}

QString gap(const QString &text, bool linksAllowed, bool own)
{
    return linksAllowed ? withLinks(text, own) : emojiSplit(text);
}

void findAll(const QString &text, const QString &pattern, const QString &accid, std::vector<MentionPosition> &out)
{
    if (pattern.isEmpty())
        return;
    int from = 0;
    while (true) {
        const int at = text.indexOf(pattern, from);
        if (at < 0)
            break;
        out.push_back({at, int(at + pattern.size()), accid});
        from = at + 1;
    }
}

// One line of ordinary characters: no breaks, tabs or other controls, whose import as rich
// text could differ from the plain one.
bool isPlainLine(const QString &text)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u < 0x20 || u == 0x7F || u == QChar::LineSeparator || u == QChar::ParagraphSeparator || u == QChar::Nbsp)
            return false;
    }
    return true;
}

} // namespace

QString TextMessageContent::displayText(const im::Message &m)
{
    return m.text.isEmpty() ? QStringLiteral("[Unsupported Message]") : m.text;
}

std::vector<MentionPosition> TextMessageContent::parseMentions(const QString &text, const QString &serverExtension,
                                                               const Reader &reader)
{
    std::vector<MentionPosition> out;
    if (serverExtension.isEmpty())
        return out;
    QJsonParseError err{};
    const auto doc = QJsonDocument::fromJson(serverExtension.toUtf8(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) {
        qDebug().noquote() << QStringLiteral("[TextMessage] parse mention error: ") +
                                  (err.error != QJsonParseError::NoError ? err.errorString() : QStringLiteral("not an object"));
        return {};
    }
    const QJsonObject o = doc.object();
    const QJsonValue mentions = o.value(QStringLiteral("mentions"));
    const QJsonValue atAllValue = o.value(QStringLiteral("at_all"));
    if ((!mentions.isUndefined() && !mentions.isNull() && !mentions.isArray()) ||
        (!atAllValue.isUndefined() && !atAllValue.isNull() && !atAllValue.isBool())) {
        qDebug().noquote() << QStringLiteral("[TextMessage] parse mention error: wrong kind of \"mentions\" or \"at_all\"");
        return {};
    }
    const bool atAll = atAllValue.toBool(false);
    if (!mentions.isArray() && !atAll)
        return out;
    if (atAll)
        findAll(text, QStringLiteral("@所有人 "), QString(), out);
    for (const auto &v : mentions.toArray()) {
        if (!v.isObject())
            continue;
        const QJsonValue accid = v.toObject().value(QStringLiteral("accid"));
        if (!accid.isUndefined() && !accid.isString()) {
            qDebug().noquote() << QStringLiteral("[TextMessage] parse mention error: \"accid\" is not a string");
            return {};
        }
        const QString id = accid.toString();
        if (id.isEmpty() || reader.accid.isEmpty() || id != reader.accid || reader.nickname.isEmpty())
            continue;
        findAll(text, QStringLiteral("@") + reader.nickname + QStringLiteral(" "), id, out);
    }
    return out;
}

QString TextMessageContent::buildHtml(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed,
                                      bool own, const Reader &reader)
{
    QString body;
    if (positions.empty()) {
        body = gap(text, linksAllowed, own);
    } else {
        std::stable_sort(positions.begin(), positions.end(),
                         [](const MentionPosition &a, const MentionPosition &b) { return a.start < b.start; });
        std::vector<MentionPosition> kept;
        for (const auto &p : positions)
            if (kept.empty() || p.start >= kept.back().end)
                kept.push_back(p);
        int cursor = 0;
        for (const auto &p : kept) {
            if (p.start > cursor)
                body += gap(text.mid(cursor, p.start - cursor), linksAllowed, own);
            const QString piece = escaped(text.mid(p.start, p.end - p.start));
            const bool forReader = p.accid.isEmpty() || p.accid == reader.accid;
            if (own)
                body += QStringLiteral("<span style=\"color:%1;font-weight:600\">%2</span>").arg(theme::argb(kOwnText).name(), piece);
            else if (forReader)
                body += QStringLiteral("<span style=\"color:%1;font-weight:600\">%2</span>").arg(theme::argb(kMentionColour).name(), piece);
            else
                body += piece;
            cursor = p.end;
        }
        if (cursor < text.size())
            body += gap(text.mid(cursor), linksAllowed, own);
    }
    return wrapped(body);
}

bool TextMessageContent::isOpenableLink(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool TextMessageContent::importsAsPlain(const QString &text, const QString &html)
{
    return isPlainLine(text) && html == wrapped(text.toHtmlEscaped());
}
