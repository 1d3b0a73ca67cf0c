#pragma once

// Paints one conversation row: avatar with the unread badge, name with the official or
// order chip, time, the preview or mention line and the mute mark. No widget per row.

#include "presentation/conversations/conversation_sort.h"
#include "presentation/conversations/conversation_list_style.h"

#include <QStyledItemDelegate>

#include <functional>

class AvatarImages;
class BizDataProvider;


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
