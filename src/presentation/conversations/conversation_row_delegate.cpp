/*
 * Paints a conversation row from a kept picture and lays it out anew only when something visible
 * has changed. paint() collects the row's texts and states into a Look, joins it with size, hover,
 * pixel ratio and avatar into a key, and draws the kept pixmap when the key matches; else
 * paintRow() fills a reused pixmap. Below that, time texts, widths, elided strings and shaped
 * layouts have caches of their own, emptied when they reach their limits. The const methods change
 * these caches without a lock, so painting has to stay on one thread.
 */
#include "presentation/conversations/conversation_row_delegate.h"

#include "utils/lifetime.h"

#include "presentation/avatar/avatar_images.h"
#include "presentation/chat/chat_glyphs.h"
#include "presentation/conversations/conversation_list_format.h"
#include "service/biz/biz_data_provider.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/shaped_text.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/clock.h"
#include "utils/shown_text.h"

#include <QLocale>
#include <QPainter>
#include <QWidget>
#include <QtMath>

using namespace conversation_row;

namespace {
// Kept row pictures: the rows a view shows and a few more, so a row that left the screen
// gives its picture to the next row painted (a growing cache touched fresh memory per row).
constexpr int kExtraKeptRows = 8;
constexpr int kMinKeptRows = 16;
constexpr qsizetype kMaxTimeTexts = 4096;
// Limits what dropped rows hand back; prepareSpares() can put in more.
constexpr std::size_t kSparePictures = 4;
constexpr qsizetype kMaxMeasuredTexts = 2048;
constexpr qsizetype kMaxShapedTexts = 1024;
constexpr qint64 kDayMs = 24 * 3600 * 1000;
} // namespace

// A kept row costs 1, so the cache's limit is a number of rows: 24 until paint() sets it from the
// widget's height.
ConversationRowDelegate::ConversationRowDelegate(RowAt rowAt, BizDataProvider &biz, AvatarImages *avatars, QObject *parent)
    : QStyledItemDelegate(parent), m_rowAt(std::move(rowAt)), m_biz(biz), m_avatars(avatars), m_painted(kMinKeptRows + kExtraKeptRows)
{
}

void ConversationRowDelegate::setBackground(const QColor &color)
{
    // Only an opaque colour is taken; with any other the pictures have a transparent ground. The
    // colour is not part of the paint key, so the kept pictures have to go when it changes.
    m_background = color.isValid() && color.alpha() == 255 ? color : QColor();
    m_painted.clear();
}

QSize ConversationRowDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

ConversationRowDelegate::Look ConversationRowDelegate::lookOf(const UnifiedConversation &row) const
{
    Look l;
    const auto &c = *row.conversation;
    l.name = utils::shownName(row.displayName());
    // An empty m_selectedId selects no row, not even one whose own id is empty.
    l.selected = !m_selectedId.isEmpty() && row.conversationId() == m_selectedId;
    l.pinned = c.stickTop;
    l.muted = c.mute;
    l.badge = conversation_format::badgeText(c.unreadCount);
    l.time = timeText(conversationListTime(row));
    if (row.isP2P() && AppConstants::isSystemAccount(row.targetId)) {
        l.chip = QStringLiteral("官方");
        l.chipColor = kOfficial;
        l.chipFilled = true;
    } else if (row.isTeam()) {
        const auto &team = static_cast<const TeamConversation &>(row);
        if (team.orderStatus) {
            l.chip = conversation_format::orderStatusText(*team.orderStatus);
            // The chip's text comes from the group's orderStatus but its colour from the order
            // summary, so a known status is shown in grey while there is no summary.
            const std::optional<int> summary = team.order ? team.order->status : std::nullopt;
            l.chipColor = conversation_format::orderStatusColor(summary);
        }
    }
    if (const auto mention = conversation_format::mentionContent(row, m_biz)) {
        l.line = *mention;
        l.lineIsMention = true;
    } else {
        l.line = utils::isolated(conversation_format::content(row));
    }
    l.avatarUrl = row.avatarUrl();
    return l;
}

QString ConversationRowDelegate::timeText(qint64 timeMs) const
{
    const utils::Clock &clock = utils::Clock::instance();
    const qint64 nowMs = clock.nowMs();
    // The texts follow the day alone; now as a local time is made only when the day is left
    // (a local-time conversion per paint was most of a row's look).
    if (nowMs < m_dayStartsMs || nowMs >= m_dayEndsMs) {
        m_now = clock.now();
        const QDate today = m_now.toLocalTime().date();
        m_dayStartsMs = today.startOfDay().toMSecsSinceEpoch();
        // The end is the next day's start, not 24 hours added, because a day with a clock change
        // is shorter or longer.
        m_dayEndsMs = today.addDays(1).startOfDay().toMSecsSinceEpoch();
        if (today != m_timeTextsDay) {
            // Yesterday's "HH:mm" has to become "昨天", so the kept texts end with their day.
            m_timeTexts.clear();
            m_timeTextsDay = today;
        }
    }
    if (const auto kept = m_timeTexts.constFind(timeMs); kept != m_timeTexts.constEnd())
        return *kept;
    if (m_timeTexts.size() >= kMaxTimeTexts)
        m_timeTexts.clear();
    // A time of today, on a day without a change of the local offset, is its time from the
    // day's start: no local-time conversion for each new message.
    if (timeMs >= m_dayStartsMs && timeMs < m_dayEndsMs && m_dayEndsMs - m_dayStartsMs == kDayMs)
        return *m_timeTexts.insert(
            timeMs, QLocale().toString(QTime::fromMSecsSinceStartOfDay(int(timeMs - m_dayStartsMs)), QStringLiteral("HH:mm")));
    // Other days, and days with a clock change, take the full conversion: 32,700,000 ms after the
    // day's start is 09:05 only when no hour was skipped or repeated.
    return *m_timeTexts.insert(timeMs, conversation_format::formatTime(timeMs, m_now));
}

QImage ConversationRowDelegate::avatarOf(const UnifiedConversation &row, const QString &url, qreal dpr) const
{
    if (!m_avatars)
        return {};
    // In device pixels: 32 becomes 48 at a ratio of 1.5.
    const int pixels = qRound(kAvatarSize * dpr);
    // The signal is not const, hence the cast. The callback holds the conversation id and not the
    // row number, since rows can move before the picture arrives.
    auto *self = const_cast<ConversationRowDelegate *>(this);
    const QString id = row.conversationId();
    return m_avatars->picture(url, pixels, self, id,
                              utils::guarded(utils::guard(self), [self, id] { emit self->avatarArrived(id); }));
}

void ConversationRowDelegate::paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const auto row = m_rowAt(index.row());
    const QRect r = option.rect;
    if (r.isEmpty())
        return;
    if (!row) {
        if (m_background.isValid())
            p->fillRect(r, m_background);
        return;
    }
    const qreal dpr = p->device()->devicePixelRatioF();
    PaintKey key;
    key.look = lookOf(*row);
    key.size = r.size();
    key.hovered = option.state & QStyle::State_MouseOver;
    key.dpr = dpr;
    const QImage picture = avatarOf(*row, key.look.avatarUrl, dpr);
    // An arrived avatar brings another cacheKey, so the kept row no longer matches and is painted
    // again; 0 stands for no picture yet.
    key.picture = picture.isNull() ? 0 : picture.cacheKey();
    const QString &id = row->conversationId();
    // The ring goes over the kept picture: the picture is the row's look without the focus.
    const bool ring = (option.state & QStyle::State_HasFocus) && KeyboardFocus::shows(option.widget);
    // object() also marks the entry as recently used, so the rows being painted are the last to be
    // evicted.
    if (const Painted *kept = m_painted.object(id); kept && kept->key == key) {
        p->drawPixmap(r.topLeft(), kept->pixmap);
        if (ring)
            focus_mark::paint(*p, QRectF(r).adjusted(kFocusInset, kFocusInset, -kFocusInset, -kFocusInset), kFocusRadius);
        return;
    }
    ++m_rowsLaidOut;

    // Rounded up so that the picture covers the row: 58 px at a ratio of 1.25 is 72.5, so 73. A
    // reused picture still has its old pixels and ratio, which is why both are set before
    // painting.
    QPixmap pixmap = pictureFor(id, QSize(qCeil(r.width() * dpr), qCeil(r.height() * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    // An opaque picture is copied, not blended, when the list shifts.
    pixmap.fill(m_background.isValid() ? m_background : QColor(Qt::transparent));
    {
        // The inner scope ends this painter before the pixmap is drawn and moved.
        QPainter painter(&pixmap);
        paintRow(painter, QRect(QPoint(0, 0), r.size()), key.look, picture, key.hovered);
    }
    p->drawPixmap(r.topLeft(), pixmap);
    if (ring)
        focus_mark::paint(*p, QRectF(r).adjusted(kFocusInset, kFocusInset, -kFocusInset, -kFocusInset), kFocusRadius);
    // Two more than the whole rows, for those cut off at the top and bottom. 1160 px hold 20 rows,
    // so 22 count and 30 are kept; 600 px give 12, below the minimum, so 16 + 8 are kept.
    const int shownRows = option.widget ? option.widget->height() / std::max(1, r.height()) + 2 : 0;
    m_painted.setMaxCost(std::max(kMinKeptRows, shownRows) + kExtraKeptRows);
    // The cache owns the entry and may evict others, whose pictures go to m_spares in the
    // destructor; m_spares therefore has to outlive m_painted.
    m_painted.insert(id, new Painted{std::move(key), std::move(pixmap), &m_spares});
}

// The kind stands for the font in the key, so one kind has to be measured with one font only.
int ConversationRowDelegate::advance(TextKind kind, const QFontMetrics &fm, const QString &text) const
{
    // Widths of the few texts rows share (times, chips, badges): measuring one shapes it.
    const auto key = std::make_pair(int(kind), text);
    if (const auto kept = m_advances.constFind(key); kept != m_advances.constEnd())
        return *kept;
    if (m_advances.size() >= kMaxMeasuredTexts)
        m_advances.clear();
    return *m_advances.insert(key, fm.horizontalAdvance(text));
}

// The width returned is that of the text as drawn, ellipsis included, because paintRow() puts the
// chip right behind it. Room is part of the key as it changes with the widths of time and chip.
std::pair<QString, int> ConversationRowDelegate::elidedName(QPainter &p, const QFont &font, const QString &name,
                                                             int room) const
{
    // A row's name stays while its messages come: elided and measured once per room.
    const auto key = std::make_pair(room, name);
    if (const auto kept = m_elidedNames.constFind(key); kept != m_elidedNames.constEnd())
        return *kept;
    if (m_elidedNames.size() >= kMaxMeasuredTexts)
        m_elidedNames.clear();
    // A name that fits is measured by the layout it is drawn from, not laid out again by
    // elidedText (which keeps a text whose exact width is within room, as this does).
    if (const auto fit = fittingAdvance(p, TextKind::name, font, name, room))
        return *m_elidedNames.insert(key, std::make_pair(name, qRound(*fit)));
    const QFontMetrics fm(font);
    QString elided = fm.elidedText(name, Qt::ElideRight, room);
    const int width = fm.horizontalAdvance(elided);
    return *m_elidedNames.insert(key, std::make_pair(std::move(elided), width));
}

QString ConversationRowDelegate::elidedLine(QPainter &p, TextKind kind, const QFont &font, const QFontMetrics &fm,
                                            const QString &line, int room) const
{
    // Room and kind share one number, which keeps them apart while the TextKind values stay below
    // 8: room 150 takes 1200 to 1207.
    const auto key = std::make_pair(room * 8 + int(kind), line);
    if (const auto kept = m_elidedLines.constFind(key); kept != m_elidedLines.constEnd())
        return *kept;
    if (m_elidedLines.size() >= kMaxMeasuredTexts)
        m_elidedLines.clear();
    if (fittingAdvance(p, kind, font, line, room))
        return *m_elidedLines.insert(key, line);
    return *m_elidedLines.insert(key, fm.elidedText(line, Qt::ElideRight, room));
}

// Gives the text's width when it is within room, else nothing, which sends the caller to
// elidedText. An empty text has no layout and fits with 0. The layout made here stays in m_shaped,
// so drawing a text that fits needs no second one.
std::optional<qreal> ConversationRowDelegate::fittingAdvance(QPainter &p, TextKind kind, const QFont &font,
                                                             const QString &text, int room) const
{
    // 0x9c separates variants of a text for elidedText: such a text takes its way.
    if (text.contains(QChar(0x9c)))
        return std::nullopt;
    const QTextLayout *layout = shaped(p, kind, font, text);
    const QTextLine line = layout ? layout->lineAt(0) : QTextLine();
    const qreal advance = line.isValid() ? line.horizontalAdvance() : 0;
    if (advance > room)
        return std::nullopt;
    return advance;
}

// The layout belongs to m_shaped and lasts only until that cache is emptied, which a later call
// may do, so the pointer has to be used at once and not kept.
const QTextLayout *ConversationRowDelegate::shaped(QPainter &p, TextKind kind, const QFont &font, const QString &text) const
{
    if (text.isEmpty())
        return nullptr;
    const int dpi = p.device() ? p.device()->logicalDpiY() : 0;
    // A layout is made for one device's DPI, so the DPI is in the key: at 96 the kinds count from
    // 768, again with kinds below 8.
    const auto key = std::make_pair(int(kind) + 8 * dpi, text);
    auto kept = m_shaped.find(key);
    if (kept == m_shaped.end()) {
        if (m_shaped.size() >= kMaxShapedTexts)
            m_shaped.clear();
        kept = m_shaped.insert(key, ShapedText::lay(p, font, text));
    }
    return kept->get();
}

void ConversationRowDelegate::drawShaped(QPainter &p, const QRect &r, Qt::Alignment align, TextKind kind, const QFont &font,
                                         const QString &text) const
{
    if (const QTextLayout *layout = shaped(p, kind, font, text))
        ShapedText::drawIn(p, *layout, r, align);
}

// Runs when an entry is evicted, replaced or cleared. A pixmap that pictureFor() has moved out is
// null by then and is not handed on a second time.
ConversationRowDelegate::Painted::~Painted()
{
    if (spares && spares->size() < kSparePictures && !pixmap.isNull())
        spares->push_back(std::move(pixmap));
}

QPixmap ConversationRowDelegate::pictureFor(const QString &id, const QSize &pixels) const
{
    // The row's earlier picture, else one dropped from the cache; a fresh one when none fits.
    if (Painted *earlier = m_painted.take(id)) {
        QPixmap kept = std::move(earlier->pixmap);
        delete earlier;
        if (kept.size() == pixels)
            return kept;
    }
    // Spares of another size, left from an earlier width or pixel ratio, are thrown away on the
    // way to one that fits.
    while (!m_spares.empty()) {
        QPixmap spare = std::move(m_spares.back());
        m_spares.pop_back();
        if (spare.size() == pixels)
            return spare;
    }
    return QPixmap(pixels);
}

// Meant to be called with step 0, 1, 2 and so on until it returns false: steps 0 to 5 measure the
// sample in one font each, step 6 paints two whole rows, step 7 ends it. The caller can so spread
// the work.
bool ConversationRowDelegate::warmUp(int step, QSize rowSize, qreal dpr) const
{
    const QString sample = QStringLiteral("订单群消息 星期三 昨天 进行中 [有人@我] 好的，辛苦了！12:30 11/16 99+ Ab…");
    const QFont fonts[] = {theme::font(kNamePx),  theme::font(kLinePx), theme::font(kLinePx, QFont::DemiBold),
                           theme::font(kTimePx),  theme::font(kChipPx), theme::font(kBadgePx, QFont::Medium)};
    if (step < int(std::size(fonts))) {
        // The width itself is not needed; measuring makes Qt load the font and the fallbacks for
        // the sample's characters.
        QFontMetrics(fonts[step]).horizontalAdvance(utils::isolated(sample));
        return true;
    }
    if (step > int(std::size(fonts)))
        return false;
    Look plain;
    plain.name = sample;
    plain.chip = sample.left(3);
    plain.time = sample.mid(6, 2);
    plain.line = utils::isolated(sample); // as rows show it: the isolates come from a fallback font
    plain.badge = QStringLiteral("99+");
    plain.muted = true;
    Look mention = plain;
    mention.lineIsMention = true;
    mention.chipFilled = true;
    QPixmap pixmap(QSize(qCeil(rowSize.width() * dpr), qCeil(rowSize.height() * dpr)));
    pixmap.setDevicePixelRatio(dpr);
    // The two looks cover both line fonts and both chip styles. They go through paintRow(), so the
    // width and layout of "99+" are already cached for real rows.
    for (const Look &look : {plain, mention}) {
        pixmap.fill(m_background.isValid() ? m_background : QColor(Qt::transparent));
        QPainter painter(&pixmap);
        paintRow(painter, QRect(QPoint(0, 0), rowSize), look, QImage(), false);
    }
    return true;
}

void ConversationRowDelegate::prepareSpares(QSize rowSize, qreal dpr, int rows) const
{
    const QSize pixels(qCeil(rowSize.width() * dpr), qCeil(rowSize.height() * dpr));
    const QColor fill = m_background.isValid() ? m_background : QColor(Qt::transparent);
    // Spares already there count, and the cache's row limit caps the total. fill() writes the
    // pixels now, so the first paint of a row does not have to touch fresh memory.
    for (int i = int(m_spares.size()); i < std::min<qsizetype>(rows, m_painted.maxCost()); ++i) {
        QPixmap pixmap(pixels);
        pixmap.fill(fill);
        m_spares.push_back(std::move(pixmap));
    }
}

void ConversationRowDelegate::paintRow(QPainter &painter, const QRect &r, const Look &l, const QImage &picture, bool hovered) const
{
    QPainter *p = &painter;
    p->save();
    p->setRenderHint(QPainter::Antialiasing);

    // One tint at most, in this order of precedence; the pin bar is painted apart from it and so
    // still marks a pinned row that is selected.
    if (l.selected)
        p->fillRect(r, theme::argb(kSelected));
    else if (l.pinned)
        p->fillRect(r, theme::argb(kPinned));
    else if (hovered)
        p->fillRect(r, theme::argb(kHover));
    if (l.pinned)
        p->fillRect(QRect(r.left() + kPinBarInset, r.top() + kPinBarVInset, kPinBarWidth, r.height() - 2 * kPinBarVInset),
                    theme::argb(kPinBar));

    // Avatar, centred in its box.
    const QRect box(r.left() + kLeftPad, r.top() + (r.height() - kAvatarBox) / 2, kAvatarBox, kAvatarBox);
    const QRect avatar(box.left() + (kAvatarBox - kAvatarSize) / 2, box.top() + (kAvatarBox - kAvatarSize) / 2, kAvatarSize,
                       kAvatarSize);
    AvatarImages::paint(*p, QRectF(avatar), AvatarShape::rounded, kAvatarRadius, picture);

    // Unread badge at the box's top right corner.
    if (!l.badge.isEmpty()) {
        QFont f = theme::font(kBadgePx, QFont::Medium);
        const QFontMetrics fm(f);
        // A digit 6 px wide would give 14 and gets the minimum of 16; a text 20 px wide gives 28.
        const int w = std::max(kBadgeMin, advance(TextKind::badge, fm, l.badge) + 2 * kBadgeHPad);
        // QRect::right() is the last pixel inside, so right() + 1 is the box's edge; a wider badge
        // grows to the left from there.
        const QRect badge(box.right() + 1 - w, box.top(), w, kBadgeMin);
        p->setPen(Qt::NoPen);
        p->setBrush(theme::argb(kBadge));
        p->drawRoundedRect(badge, kBadgeRadius, kBadgeRadius);
        p->setPen(theme::argb(theme::kWhite));
        drawShaped(*p, badge, Qt::AlignCenter, TextKind::badge, f, l.badge);
    }

    const int textLeft = box.right() + 1 + kTextGap;
    const int textRight = r.right() - kRightPad;

    // Time on the right of the first line.
    QFont timeFont = theme::font(kTimePx);
    const QFontMetrics tfm(timeFont);
    const int timeWidth = l.time.isEmpty() ? 0 : advance(TextKind::time, tfm, l.time);
    const QRect nameLine(textLeft, r.top() + kNameTop, textRight - textLeft, kChipHeight + 2);
    if (timeWidth > 0) {
        p->setPen(theme::argb(kTime));
        drawShaped(*p, QRect(textRight - timeWidth, nameLine.top(), timeWidth, nameLine.height()),
                   Qt::AlignRight | Qt::AlignVCenter, TextKind::time, timeFont, l.time);
    }

    // Name, then the chip.
    QFont chipFont = theme::font(kChipPx);
    const QFontMetrics cfm(chipFont);
    const int chipWidth = l.chip.isEmpty() ? 0 : advance(TextKind::chip, cfm, l.chip) + 2 * kChipHPad;
    // In a row 260 px wide the text runs from 60 to 247, which is 187; less 32 for a time, the gap
    // of 8, and a chip of 38 with its gap of 4, the name gets 105. A very narrow row would go
    // below zero, hence the max.
    const int nameRoom = std::max(0, textRight - textLeft - timeWidth - kTextGap - (chipWidth ? chipWidth + kChipGap : 0));
    QFont nameFont = theme::font(kNamePx);
    const auto [name, nameWidth] = elidedName(*p, nameFont, l.name, nameRoom);
    p->setPen(theme::argb(kName));
    // The name's width was rounded to whole pixels, so the rectangle has one to spare.
    drawShaped(*p, QRect(textLeft, nameLine.top(), nameWidth + 1, nameLine.height()), Qt::AlignLeft | Qt::AlignVCenter,
               TextKind::name, nameFont, name);
    if (chipWidth > 0) {
        const QRect chip(textLeft + nameWidth + kChipGap, nameLine.top() + (nameLine.height() - kChipHeight) / 2, chipWidth,
                         kChipHeight);
        QColor fill = theme::argb(l.chipColor);
        if (!l.chipFilled)
            fill.setAlphaF(0.12);
        p->setPen(Qt::NoPen);
        p->setBrush(fill);
        p->drawRoundedRect(chip, kChipRadius, kChipRadius);
        p->setPen(l.chipFilled ? theme::argb(theme::kWhite) : theme::argb(l.chipColor));
        drawShaped(*p, chip, Qt::AlignCenter, TextKind::chip, chipFont, l.chip);
    }

    // Second line, with the mute mark at its end.
    const int muteRoom = l.muted ? kMuteIcon + kTextGap / 2 : 0;
    QFont lineFont = theme::font(kLinePx, l.lineIsMention ? QFont::DemiBold : QFont::Normal);
    const QFontMetrics lfm(lineFont);
    const QRect line(textLeft, r.top() + kLineTop, textRight - textLeft - muteRoom, lfm.height());
    p->setPen(theme::argb(l.lineIsMention ? kMention : kPreview));
    // The line is measured and drawn as a single one, so line breaks in a message become spaces
    // first.
    QString text = l.line;
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const TextKind lineKind = l.lineIsMention ? TextKind::mentionLine : TextKind::line;
    drawShaped(*p, line, Qt::AlignLeft | Qt::AlignVCenter, lineKind, lineFont, elidedLine(*p, lineKind, lineFont, lfm, text, line.width()));
    if (l.muted)
        paintChatGlyph(*p, ChatGlyph::mutedBell,
                       QRectF(textRight - kMuteIcon, line.top() + (line.height() - kMuteIcon) / 2.0, kMuteIcon, kMuteIcon),
                       theme::argb(kMuted));
    p->restore();
}
