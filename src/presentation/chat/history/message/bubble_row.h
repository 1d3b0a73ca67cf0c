#pragma once

// The row of a bubble: avatar, name, badges and time, the send state, the bubble with its
// content and the order intent button. Built once per side and bound to one message at a time.

#include "presentation/chat/history/message/message_row_context.h"
#include "utils/stream.h"

#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>

class AvatarImages;
class BadgeStrip;
class Bubble;
class BubbleColumn;
class MessageAvatar;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;

class BubbleRow : public QWidget {
public:
    BubbleRow(bool own, AvatarImages *avatars, QWidget *parent);
    ~BubbleRow() override;

    bool own() const { return m_own; }
    void bind(const std::shared_ptr<const im::Message> &mp, const MessageRoute &route, const MessageRowContext &ctx, int width);

private:
    void onUserUpdated(const QString &id);
    void refillBadges();
    void bindState(const im::Message &m);
    void bindIntentButton(const im::Message &m);

    bool m_own;
    std::shared_ptr<const im::Message> m_message;
    MessageRowContext m_ctx;
    QString m_account;
    QHBoxLayout *m_h = nullptr;
    QVBoxLayout *m_v = nullptr;
    QHBoxLayout *m_line = nullptr;
    QHBoxLayout *m_badgeLine = nullptr;
    MessageAvatar *m_avatar = nullptr;
    BubbleColumn *m_column = nullptr;
    QLabel *m_name = nullptr;
    QWidget *m_badges = nullptr;
    std::unique_ptr<BadgeStrip> m_badgeStrip;
    int m_state = 0;
    QPointer<QWidget> m_stateWidget;
    Bubble *m_bubble = nullptr;
    QPointer<QWidget> m_intent;
    utils::Subscription m_sub;
};
