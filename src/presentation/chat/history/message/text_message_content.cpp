#include "presentation/chat/history/message/text_message_content.h"

#include "presentation/chat/composer/emoji_list.h"
#include "ui/theme.h"

#include <QDebug>
#include <QDesktopServices>
#include <QEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTextDocument>
#include <QTextOption>
#include <QUrl>

#include <cmath>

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

QString escaped(const QString &s)
{
    return s.toHtmlEscaped();
}

QString emojiSplit(const QString &text)
{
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

} // namespace

SelectionStore &TextMessageContent::store()
{
    static SelectionStore s;
    return s;
}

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
    return QStringLiteral("<div style=\"white-space:pre-wrap\">") + body + QStringLiteral("</div>");
}

bool TextMessageContent::isOpenableLink(const QString &url)
{
    const QUrl u(url, QUrl::StrictMode);
    const QString scheme = u.scheme().toLower();
    return u.isValid() && !u.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

TextMessageContent::TextMessageContent(const im::Message &message, bool own, bool linksAllowed, Reader reader, QWidget *parent)
    : QLabel(parent), m_own(own)
{
    setTextFormat(Qt::RichText);
    setWordWrap(true);
    setFont(theme::font(kFontSize));
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse);
    setOpenExternalLinks(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setFocusPolicy(Qt::ClickFocus);
    QPalette pal = palette();
    pal.setColor(QPalette::WindowText, theme::argb(own ? kOwnText : kOtherText));
    pal.setColor(QPalette::Text, theme::argb(own ? kOwnText : kOtherText));
    pal.setColor(QPalette::Highlight, theme::argb(own ? kOwnSelection : kOtherSelection));
    pal.setColor(QPalette::HighlightedText, theme::argb(own ? kOwnText : kOtherText));
    setPalette(pal);
    connect(this, &QLabel::linkActivated, this, [](const QString &url) {
        if (isOpenableLink(url))
            QDesktopServices::openUrl(QUrl(url));
    });
    setMessage(message, linksAllowed, reader);
}

QHash<QString, TextMessageContent::Laid> &TextMessageContent::laidTexts()
{
    static QHash<QString, Laid> cache;
    return cache;
}

TextMessageContent::Laid *TextMessageContent::laid() const
{
    if (m_clientId.isEmpty())
        return nullptr;
    auto it = laidTexts().find(m_clientId);
    return it == laidTexts().end() || it->html != text() ? nullptr : &*it;
}

void TextMessageContent::setMessage(const im::Message &message, bool linksAllowed, const Reader &reader)
{
    m_clientId = message.messageClientId;
    const QString text = displayText(message);
    const bool links = linksAllowed && !message.text.isEmpty();
    QString html;
    auto &cache = laidTexts();
    auto it = m_clientId.isEmpty() ? cache.end() : cache.find(m_clientId);
    if (it != cache.end() && it->text == text && it->serverExtension == message.serverExtension && it->links == links &&
        it->readerAccid == reader.accid && it->readerNickname == reader.nickname) {
        html = it->html;
    } else {
        const auto positions = message.text.isEmpty() ? std::vector<MentionPosition>{}
                                                      : parseMentions(text, message.serverExtension, reader);
        html = buildHtml(text, positions, links, m_own, reader);
        if (!m_clientId.isEmpty()) {
            if (cache.size() >= kLaidLimit)
                cache.clear();
            cache.insert(m_clientId, Laid{text, message.serverExtension, reader.accid, reader.nickname, links, html, -1, {}});
        }
    }
    if (html != this->text()) {
        setText(html);
        m_wrapSet = false;
    }
}

void TextMessageContent::fitTo(int maxWidth)
{
    Laid *l = laid();
    int ideal = l ? l->idealWidth : -1;
    if (ideal < 0) {
        QTextDocument doc;
        doc.setDefaultFont(font());
        doc.setDocumentMargin(0);
        doc.setHtml(text());
        ideal = int(std::ceil(doc.idealWidth()));
        if (l)
            l->idealWidth = ideal;
    }
    const int w = std::clamp(ideal + 2, 1, std::max(1, maxWidth));
    if (w != width() || minimumWidth() != w || maximumWidth() != w)
        setFixedWidth(w);
}

// QLabel wraps rich text only at word boundaries and sets that again whenever its layout is
// stale; a run without break points (digits, a URL, code) must still wrap where it is cut.
void TextMessageContent::wrapAnywhere() const
{
    if (m_wrapSet)
        return;
    // Lets the label refresh its own options first, so ours are the last word.
    QLabel::heightForWidth(std::max(1, width()));
    auto *doc = findChild<QTextDocument *>();
    if (!doc)
        return;
    QTextOption option = doc->defaultTextOption();
    if (option.wrapMode() == QTextOption::WrapAtWordBoundaryOrAnywhere) {
        m_wrapSet = true;
        return;
    }
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    doc->setDefaultTextOption(option);
    m_wrapSet = true;
}

int TextMessageContent::heightForWidth(int w) const
{
    Laid *l = laid();
    if (l)
        for (const auto &[width, height] : l->heights)
            if (width == w)
                return height;
    wrapAnywhere();
    const int h = QLabel::heightForWidth(w);
    if (l) {
        if (l->heights.size() >= kHeightsPerText)
            l->heights.erase(l->heights.begin());
        l->heights.emplace_back(w, h);
    }
    return h;
}

void TextMessageContent::trackSelection()
{
    if (m_clientId.isEmpty())
        return;
    if (hasSelectedText())
        store().set(m_clientId, selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')));
    else
        store().clear(m_clientId);
}

bool TextMessageContent::event(QEvent *e)
{
    if (e->type() == QEvent::Paint)
        wrapAnywhere();
    const bool r = QLabel::event(e);
    switch (e->type()) {
    case QEvent::FontChange:
    case QEvent::ApplicationFontChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::Polish:
    case QEvent::LayoutDirectionChange:
    case QEvent::ContentsRectChange:
        // The label lays its text out afresh and resets the wrapping.
        m_wrapSet = false;
        break;
    case QEvent::MouseButtonRelease:
    case QEvent::KeyRelease:
        trackSelection();
        break;
    case QEvent::FocusOut:
        if (!m_clientId.isEmpty())
            store().clear(m_clientId);
        break;
    default:
        break;
    }
    return r;
}

#include "moc_text_message_content.cpp"
