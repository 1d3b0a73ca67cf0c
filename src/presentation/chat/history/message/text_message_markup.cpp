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
#include <QTextCursor>
#include <QTextDocument>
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

using Run = TextMessageContent::Run;

void addText(std::vector<Run> &out, const QString &text)
{
    if (text.isEmpty())
        return;
    if (!out.empty() && out.back().kind == Run::Kind::text)
        out.back().text += text;
    else
        out.push_back({Run::Kind::text, text, {}});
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

void emojiSplit(const QString &text, std::vector<Run> &out)
{
    if (!mightHoldEmoji(text)) {
        addText(out, text);
        return;
    }
    int pos = 0;
    auto it = emojiPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > pos)
            addText(out, text.mid(pos, m.capturedStart() - pos));
        out.push_back({Run::Kind::emoji, m.captured(), {}});
        pos = int(m.capturedEnd());
    }
    if (pos < text.size())
        addText(out, text.mid(pos));
}

void withLinks(const QString &text, std::vector<Run> &out)
{
    int pos = 0;
    auto it = anchorPattern().globalMatch(text);
    while (it.hasNext()) {
        const auto m = it.next();
        if (m.capturedStart() > pos)
            emojiSplit(text.mid(pos, m.capturedStart() - pos), out);
        out.push_back({Run::Kind::link, m.captured(3), m.captured(2)});
        pos = int(m.capturedEnd());
    }
    if (pos < text.size())
        emojiSplit(text.mid(pos), out);
}

void gap(const QString &text, bool linksAllowed, std::vector<Run> &out)
{
    if (linksAllowed)
        withLinks(text, out);
    else
        emojiSplit(text, out);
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

std::vector<TextMessageContent::Run> TextMessageContent::buildRuns(const QString &text, std::vector<MentionPosition> positions,
                                                                  bool linksAllowed, bool own, const Reader &reader)
{
    std::vector<Run> out;
    if (positions.empty()) {
        gap(text, linksAllowed, out);
        return out;
    }
    std::stable_sort(positions.begin(), positions.end(),
                     [](const MentionPosition &a, const MentionPosition &b) { return a.start < b.start; });
    std::vector<MentionPosition> kept;
    for (const auto &p : positions)
        if (kept.empty() || p.start >= kept.back().end)
            kept.push_back(p);
    int cursor = 0;
    for (const auto &p : kept) {
        if (p.start > cursor)
            gap(text.mid(cursor, p.start - cursor), linksAllowed, out);
        const QString piece = text.mid(p.start, p.end - p.start);
        // On an own bubble every mention stands out; on another's, those of the reader.
        if (own || p.accid.isEmpty() || p.accid == reader.accid)
            out.push_back({Run::Kind::mention, piece, {}});
        else
            addText(out, piece);
        cursor = p.end;
    }
    if (cursor < text.size())
        gap(text.mid(cursor), linksAllowed, out);
    return out;
}

QString TextMessageContent::htmlOf(const std::vector<Run> &runs, bool own)
{
    QString body;
    for (const Run &r : runs) {
        switch (r.kind) {
        case Run::Kind::text:
            body += escaped(r.text);
            break;
        case Run::Kind::emoji:
            body += QStringLiteral("<span style=\"font-size:%1px\">%2</span>").arg(kEmojiSize).arg(r.text);
            break;
        case Run::Kind::mention:
            body += QStringLiteral("<span style=\"color:%1;font-weight:600\">%2</span>")
                        .arg(theme::argb(own ? kOwnText : kMentionColour).name(), escaped(r.text));
            break;
        case Run::Kind::link:
            body += QStringLiteral("<a href=\"%1\" style=\"color:%2;text-decoration:underline\">%3</a>")
                        .arg(escaped(r.href), theme::argb(own ? kOwnText : kLinkColour).name(), escaped(r.text));
            break;
        }
    }
    return wrapped(body);
}

QString TextMessageContent::buildHtml(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed,
                                      bool own, const Reader &reader)
{
    return htmlOf(buildRuns(text, std::move(positions), linksAllowed, own, reader), own);
}

void TextMessageContent::insertRuns(QTextDocument *doc, const std::vector<Run> &runs, bool own)
{
    // Straight into the document, as the markup would import: parsing a long text's markup
    // took longer than laying it out.
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    for (const Run &r : runs) {
        QTextCharFormat format;
        switch (r.kind) {
        case Run::Kind::text:
            break;
        case Run::Kind::emoji:
            format.setProperty(QTextFormat::FontPixelSize, kEmojiSize);
            break;
        case Run::Kind::mention:
            format.setForeground(theme::argb(own ? kOwnText : kMentionColour));
            format.setFontWeight(QFont::DemiBold);
            break;
        case Run::Kind::link:
            format.setAnchor(true);
            format.setAnchorHref(r.href);
            format.setForeground(theme::argb(own ? kOwnText : kLinkColour));
            format.setFontUnderline(true);
            break;
        }
        cursor.insertText(r.text, format);
    }
    cursor.endEditBlock();
}

bool TextMessageContent::isOpenableLink(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
