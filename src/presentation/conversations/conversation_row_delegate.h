#pragma once

// Paints one conversation row: avatar with the unread badge, name with the official or
// order chip, time, the preview or mention line and the mute mark. No widget per row. A row's
// laid-out picture is kept while what it shows stays the same, so a list that only shifts (a
// row moved to the top) repaints from pictures and lays out only the changed rows.

#include "presentation/conversations/conversation_sort.h"
#include "presentation/conversations/conversation_list_style.h"

#include <QCache>
#include <QDateTime>
#include <QFontMetrics>
#include <QHash>
#include <QPixmap>
#include <QTextLayout>
#include <QStyledItemDelegate>

#include <functional>
#include <optional>
#include <memory>
#include <vector>

class AvatarImages;
class BizDataProvider;


class ConversationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using RowAt = std::function<ConversationRowPtr(int row)>;

    // Avatars come through `avatars` (none: the default asset only).
    ConversationRowDelegate(RowAt rowAt, BizDataProvider &biz, AvatarImages *avatars, QObject *parent = nullptr);

    void setSelectedId(const QString &id) { m_selectedId = id; }
    // The opaque colour under the rows: each row is painted whole on it (none: rows are
    // painted over what is under them).
    void setBackground(const QColor &color);
    const QColor &background() const { return m_background; }
    BizDataProvider &biz() const { return m_biz; }
    const QString &selectedId() const { return m_selectedId; }

    void paint(QPainter *p, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // What a row shows, read from the row and the cache (tests read it too).
    struct Look {
        QString name;
        QString chip;
        quint32 chipColor = 0;
        bool chipFilled = false; // white text on the chip colour
        QString time;
        QString line;
        bool lineIsMention = false;
        QString badge;
        bool pinned = false;
        bool muted = false;
        bool selected = false;
        QString avatarUrl; // "" shows the default asset
        bool operator==(const Look &) const = default;
    };
    Look lookOf(const UnifiedConversation &row) const;

    // Paints a row's look straight onto `p` (a kept picture must equal it; tests compare).
    void paintRow(QPainter &p, const QRect &r, const Look &l, const QImage &picture, bool hovered) const;

    // Opens what the first painted rows would open first, a part a call (a turn each): the
    // row fonts with their fallbacks for Chinese text, one a call, then sample rows painted
    // nowhere (their glyphs, the default avatar). False once there is nothing left.
    bool warmUp(int step, QSize rowSize, qreal dpr) const;
    // Makes and touches the pictures of the first `rows` rows painted at that size, so the
    // first painted list neither allocates them nor faults their pages in.
    void prepareSpares(QSize rowSize, qreal dpr, int rows) const;

    // Rows laid out and painted so far (a row painted again unchanged is not counted).
    int rowsLaidOut() const { return m_rowsLaidOut; }

signals:
    // The avatar of that row is in memory now: its row needs painting again.
    void avatarArrived(const QString &conversationId);

private:
    // What a kept picture was painted from.
    struct PaintKey {
        Look look;
        QSize size;
        bool hovered = false;
        qreal dpr = 1;
        qint64 picture = 0; // the avatar image's cache key (0: the default asset)
        bool operator==(const PaintKey &) const = default;
    };
    // Pictures of rows dropped from the cache, painted over for the next rows (allocating and
    // touching a fresh one per row cost more than laying the row out).
    using Spares = std::vector<QPixmap>;
    struct Painted {
        PaintKey key;
        QPixmap pixmap;
        Spares *spares = nullptr;
        ~Painted();
    };
    QPixmap pictureFor(const QString &id, const QSize &pixels) const;
    // Measured texts, by the font they are painted in (the fonts of a row are fixed).
    enum class TextKind { badge, time, chip, name, line, mentionLine };
    int advance(TextKind kind, const QFontMetrics &fm, const QString &text) const;
    // The name elided to `room`, and its width.
    std::pair<QString, int> elidedName(QPainter &p, const QFont &font, const QString &name, int room) const;
    // The second line elided to `room` (a row painted again, for its unread count, shows it as it was).
    QString elidedLine(QPainter &p, TextKind kind, const QFont &font, const QFontMetrics &fm, const QString &line,
                       int room) const;
    // The width of text as drawn, when it fits in room.
    std::optional<qreal> fittingAdvance(QPainter &p, TextKind kind, const QFont &font, const QString &text, int room) const;
    // One line of text laid out once per text, font and resolution (null for no text).
    const QTextLayout *shaped(QPainter &p, TextKind kind, const QFont &font, const QString &text) const;
    // Draws a shaped text placed in r as drawText places it (which lays the text out again on
    // every paint: most of a row's paint).
    void drawShaped(QPainter &p, const QRect &r, Qt::Alignment align, TextKind kind, const QFont &font,
                    const QString &text) const;
    QImage avatarOf(const UnifiedConversation &row, const QString &url, qreal dpr) const;
    // formatTime of a row's time, kept per time for the day (a local-time conversion per
    // painted row is a good part of a repaint).
    QString timeText(qint64 timeMs) const;

    RowAt m_rowAt;
    BizDataProvider &m_biz;
    AvatarImages *m_avatars;
    QString m_selectedId;
    QColor m_background;
    mutable Spares m_spares; // outlives m_painted, whose entries end in it
    // By conversation id, bounded in rows (those a view shows and a few more).
    mutable QCache<QString, Painted> m_painted;
    mutable int m_rowsLaidOut = 0;
    mutable QHash<qint64, QString> m_timeTexts;
    mutable QHash<std::pair<int, QString>, int> m_advances;
    mutable QHash<std::pair<int, QString>, std::pair<QString, int>> m_elidedNames;
    mutable QHash<std::pair<int, QString>, QString> m_elidedLines;
    mutable QHash<std::pair<int, QString>, std::shared_ptr<QTextLayout>> m_shaped;
    mutable QDate m_timeTextsDay;
    mutable QDateTime m_now;
    // The local day of m_now, in ms since the epoch: [starts, ends).
    mutable qint64 m_dayStartsMs = 0;
    mutable qint64 m_dayEndsMs = 0;
};
