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
#include <climits>
#include <vector>

namespace {

// The picker's emoji by their first code unit, in the picker's order: at each place of a text
// the first that matches is the emoji there, as an alternation of them all would match.
const QHash<char16_t, QStringList> &emojiByFirst()
{
    static const QHash<char16_t, QStringList> byFirst = [] {
        QHash<char16_t, QStringList> out;
        for (const auto &e : emojiList())
            if (!e.isEmpty())
                out[e.front().unicode()] << e;
        return out;
    }();
    return byFirst;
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
// never run (or compile) the pattern. One look-up a character, as a text may be long.
bool mightHoldEmoji(QStringView text)
{
    static const std::vector<bool> firsts = [] {
        std::vector<bool> out(0x10000, false);
        for (const auto &e : emojiList())
            if (!e.isEmpty() && e.front().unicode() >= 0x2000)
                out[e.front().unicode()] = true;
        return out;
    }();
    return std::any_of(text.begin(), text.end(), [](QChar c) { return firsts[c.unicode()]; });
}

// Splits text[from, to) into text and emoji runs, looking at places before stop only: an
// emoji begun before stop may reach past it, up to to. Returns where the next look begins.
int emojiSplit(const QString &text, int from, int to, int stop, std::vector<Run> &out)
{
    // Matched by hand: a long text holds many, and a pattern's matches cost more than the text.
    const auto &byFirst = emojiByFirst();
    static const std::vector<bool> first = [&byFirst] {
        std::vector<bool> out(0x10000, false);
        for (auto it = byFirst.begin(); it != byFirst.end(); ++it)
            out[it.key()] = true;
        return out;
    }();
    const QStringView gap = QStringView(text).first(to);
    int pos = from;
    int i = from;
    while (i < stop) {
        if (!first[text.at(i).unicode()]) {
            ++i;
            continue;
        }
        const auto candidates = byFirst.constFind(text.at(i).unicode());
        const QString *match = nullptr;
        for (const QString &e : *candidates)
            if (gap.mid(i).startsWith(e)) {
                match = &e;
                break;
            }
        if (!match) {
            ++i;
            continue;
        }
        if (i > pos)
            addText(out, text.mid(pos, i - pos));
        out.push_back({Run::Kind::emoji, *match, {}});
        i += int(match->size());
        pos = i;
    }
    if (i > pos)
        addText(out, text.mid(pos, i - pos));
    return i;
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

TextMessageContent::RunBuilder::RunBuilder(const QString &text, std::vector<MentionPosition> positions, bool linksAllowed,
                                           bool own, const Reader &reader)
    : m_text(text)
{
    // Where the mentions and links are, found up front (cheap); the gaps between them are split
    // into text and emoji as the runs are asked for.
    std::stable_sort(positions.begin(), positions.end(),
                     [](const MentionPosition &a, const MentionPosition &b) { return a.start < b.start; });
    std::vector<MentionPosition> kept;
    for (const auto &p : positions)
        if (kept.empty() || p.start >= kept.back().end)
            kept.push_back(p);
    const auto gap = [&](int start, int end) {
        if (end <= start)
            return;
        const auto plain = [&](int from, int to) {
            if (to > from)
                m_spans.push_back({Span::Kind::gap, from, to, mightHoldEmoji(QStringView(text).mid(from, to - from)), {}, {}});
        };
        if (!linksAllowed) {
            plain(start, end);
            return;
        }
        int pos = start;
        auto it = anchorPattern().globalMatch(QStringView(text).mid(start, end - start));
        while (it.hasNext()) {
            const auto m = it.next();
            plain(pos, start + int(m.capturedStart()));
            m_spans.push_back({Span::Kind::link, start + int(m.capturedStart()), start + int(m.capturedEnd()), false,
                               m.captured(3), m.captured(2)});
            m_hasLinks = true;
            pos = start + int(m.capturedEnd());
        }
        plain(pos, end);
    };
    int cursor = 0;
    for (const auto &p : kept) {
        gap(cursor, p.start);
        // On an own bubble every mention stands out; on another's, those of the reader.
        const bool shown = own || p.accid.isEmpty() || p.accid == reader.accid;
        m_spans.push_back({shown ? Span::Kind::mention : Span::Kind::plainMention, p.start, p.end, false, {}, {}});
        cursor = p.end;
    }
    gap(cursor, int(text.size()));
}

bool TextMessageContent::RunBuilder::more(std::vector<Run> &runs, int chars)
{
    // Never into a run built before: the document may have taken it already.
    std::vector<Run> out;
    int room = chars;
    while (m_span < m_spans.size() && room > 0) {
        const Span &s = m_spans[m_span];
        int done = s.end;
        switch (s.kind) {
        case Span::Kind::mention:
            out.push_back({Run::Kind::mention, m_text.mid(s.start, s.end - s.start), {}});
            break;
        case Span::Kind::plainMention:
            addText(out, m_text.mid(s.start, s.end - s.start));
            break;
        case Span::Kind::link:
            out.push_back({Run::Kind::link, s.label, s.href});
            break;
        case Span::Kind::gap: {
            const int from = std::max(s.start, m_offset);
            int stop = int(std::min<qint64>(s.end, qint64(from) + room));
            // Never between the halves of a pair, nor between the CR and LF of one line break.
            if (stop < s.end && (m_text.at(stop - 1).isHighSurrogate() ||
                                 (m_text.at(stop - 1) == u'\r' && m_text.at(stop) == u'\n')))
                ++stop;
            if (s.emoji) {
                done = emojiSplit(m_text, from, s.end, stop, out);
            } else {
                addText(out, m_text.mid(from, stop - from));
                done = stop;
            }
            break;
        }
        }
        room -= done - std::max(s.start, m_offset);
        if (done >= s.end) {
            ++m_span;
            m_offset = 0;
        } else {
            m_offset = done;
        }
    }
    runs.insert(runs.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
    return m_span < m_spans.size();
}

std::vector<TextMessageContent::Run> TextMessageContent::buildRuns(const QString &text, std::vector<MentionPosition> positions,
                                                                  bool linksAllowed, bool own, const Reader &reader)
{
    RunBuilder builder(text, std::move(positions), linksAllowed, own, reader);
    std::vector<Run> out;
    while (builder.more(out, INT_MAX)) {
    }
    return out;
}

QString TextMessageContent::htmlOf(const std::vector<Run> &runs, bool own)
{
    static const QString emojiOpen = QStringLiteral("<span style=\"font-size:%1px\">").arg(kEmojiSize);
    QString body;
    for (const Run &r : runs) {
        switch (r.kind) {
        case Run::Kind::text:
            body += escaped(r.text);
            break;
        case Run::Kind::emoji:
            body += emojiOpen;
            body += r.text;
            body += QLatin1String("</span>");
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

bool TextMessageContent::appendRuns(QTextDocument *doc, const std::vector<Run> &runs, bool own, Fed &fed, int most)
{
    // Straight into the document, as the markup would import: parsing a long text's markup
    // took longer than laying it out.
    QTextCursor cursor(doc);
    // Moved inside the edit block: a cursor moved outside one asks the paragraph's own layout
    // where it is, which takes the whole paragraph apart.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    int room = most;
    while (fed.run < runs.size() && room > 0) {
        const Run &r = runs[fed.run];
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
        int take = std::min<int>(room, int(r.text.size()) - fed.offset);
        const int end = fed.offset + take;
        // Never between the halves of a pair, nor between the CR and LF of one line break.
        if (end < r.text.size() && (r.text.at(end - 1).isHighSurrogate() ||
                                    (r.text.at(end - 1) == QLatin1Char('\r') && r.text.at(end) == QLatin1Char('\n'))))
            ++take;
        cursor.insertText(fed.offset == 0 && take == r.text.size() ? r.text : r.text.mid(fed.offset, take), format);
        room -= take;
        fed.offset += take;
        if (fed.offset >= r.text.size()) {
            ++fed.run;
            fed.offset = 0;
        }
    }
    cursor.endEditBlock();
    return fed.run < runs.size();
}

namespace {
// The document holds a line break as one position: a CR LF, or any of these alone.
bool breaksLine(QChar c)
{
    const char16_t u = c.unicode();
    return u == u'\n' || u == u'\r' || u == QChar::ParagraphSeparator || u == 0xFDD0 || u == 0xFDD1;
}

// Calls f(index, count) for each position of the run's text in the document: count 2 for a CR LF.
template <typename F>
void positionsOf(const QString &text, F f)
{
    for (int i = 0; i < text.size(); ++i) {
        const int count = text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n' ? 2 : 1;
        f(i, count);
        i += count - 1;
    }
}
} // namespace

QString TextMessageContent::documentTextOf(const std::vector<Run> &runs)
{
    QString out;
    qsizetype size = 0;
    for (const Run &r : runs)
        size += r.text.size();
    out.reserve(size);
    for (const Run &r : runs) {
        if (std::none_of(r.text.begin(), r.text.end(), breaksLine)) {
            out += r.text;
            continue;
        }
        positionsOf(r.text, [&](int i, int) {
            out += breaksLine(r.text.at(i)) ? QChar(QChar::ParagraphSeparator) : r.text.at(i);
        });
    }
    return out;
}

std::vector<TextMessageContent::Run> TextMessageContent::runsBetween(const std::vector<Run> &runs, int from, int to)
{
    std::vector<Run> out;
    int at = 0;
    for (const Run &r : runs) {
        if (at >= to)
            break;
        const bool plain = std::none_of(r.text.begin(), r.text.end(), [](QChar c) { return c == u'\r'; });
        if (plain) {
            const int start = std::max(at, from), end = std::min(at + int(r.text.size()), to);
            if (end > start)
                out.push_back({r.kind, start == at && end - at == r.text.size() ? r.text : r.text.mid(start - at, end - start), r.href});
            at += int(r.text.size());
            continue;
        }
        int first = -1, last = -1;
        positionsOf(r.text, [&](int i, int count) {
            if (at >= from && at < to) {
                if (first < 0)
                    first = i;
                last = i + count;
            }
            ++at;
        });
        if (first >= 0)
            out.push_back({r.kind, r.text.mid(first, last - first), r.href});
    }
    return out;
}

bool TextMessageContent::isOpenableLink(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}
