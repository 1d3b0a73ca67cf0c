#pragma once

// Paints one conversation row: avatar with the unread badge, name with the official or
// order chip, time, the preview or mention line and the mute mark. No widget per row.

#include "presentation/conversations/conversation_sort.h"
#include "ui/theme.h"

#include <QStyledItemDelegate>

#include <functional>

class AvatarImages;
class BizDataProvider;

namespace conversation_row {
constexpr int kRowHeight = 58;
constexpr int kAvatarBox = 42;
constexpr int kAvatarSize = 32;
constexpr int kAvatarRadius = 4;
constexpr int kLeftPad = 10;
constexpr int kRightPad = 12;
constexpr int kTextGap = 8;
constexpr int kBadgeMin = 16;
constexpr int kBadgeRadius = 8;
constexpr int kPinBarWidth = 2;
constexpr int kPinBarInset = 2;
constexpr int kPinBarVInset = 4;
constexpr int kMuteIcon = 14;
constexpr quint32 kSelected = 0x1F000000;
constexpr quint32 kPinned = 0x14000000;
constexpr quint32 kPinBar = 0xFF2196F3;
constexpr quint32 kBadge = 0xFFF44336;
constexpr quint32 kName = 0xFF1F1F1F;
constexpr quint32 kTime = 0xFF9E9E9E;
constexpr quint32 kPreview = 0xFF757575;
constexpr quint32 kMention = theme::kAccent;
constexpr quint32 kMuted = 0xFFBDBDBD;
constexpr quint32 kOfficial = 0xFFE040FB;
constexpr quint32 kHover = 0x0A000000;
} // namespace conversation_row

class ConversationRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using RowAt = std::function<ConversationRowPtr(int row)>;

    // Avatars come through `avatars` (none: the default asset only).
    ConversationRowDelegate(RowAt rowAt, BizDataProvider &biz, AvatarImages *avatars, QObject *parent = nullptr);

    void setSelectedId(const QString &id) { m_selectedId = id; }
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
    };
    Look lookOf(const UnifiedConversation &row) const;

signals:
    // The avatar of that row is in memory now: its row needs painting again.
    void avatarArrived(const QString &conversationId);

private:
    RowAt m_rowAt;
    BizDataProvider &m_biz;
    AvatarImages *m_avatars;
    QString m_selectedId;
};
