/*
 * Declares a pane that keeps its own copy of the shown FriendItem and builds its widgets once,
 * after which setFriend refills them. The signature is not taken from that item but from the
 * business data, so it has its own members for text, folding and subscription.
 */
#pragma once

// The selected friend on the right of the contacts tab: avatar, names, vanity number
// (tap to copy), signature and "发消息".

#include "domain/entities/friend_item.h"
#include "utils/stream.h"

#include <QWidget>

#include <functional>
#include <optional>

class BizDataProvider;
class QLabel;
class QPushButton;
class WrapAnywhereLabel;

namespace contact_ui {
class Avatar;
}

class FriendProfileView : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kCopyNoticeThrottleMs = 30'000;

    FriendProfileView(BizDataProvider *biz, FriendItem friendItem, std::function<void()> onSendMessage,
                      QWidget *parent = nullptr);

    // Reuses the pane for another friend; another account collapses the signature.
    void setFriend(const FriendItem &friendItem);
    void setOnSendMessage(std::function<void()> onSendMessage) { m_onSendMessage = std::move(onSendMessage); }
    const FriendItem &friendItem() const { return m_friend; }

    void copyVanityNumber();
    void toggleSignature();

    std::optional<QString> signature() const { return m_sign; }
    bool isSignatureExpanded() const { return m_expanded; }
    bool hasMoreLink() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void loadSign();
    void subscribe();
    void applyFriend();
    void applySignature();

    // Not owned and may be null; there is no signature then.
    BizDataProvider *m_biz;
    FriendItem m_friend;
    std::function<void()> m_onSendMessage;
    std::optional<QString> m_sign;
    bool m_expanded = false;
    // Empty until the first notice, so the first copy shows one; a change of friend leaves it as
    // it is.
    std::optional<qint64> m_lastCopyNoticeMs;
    utils::Subscription m_userSub;

    // Child widgets, owned through Qt's parent tree and so not deleted here.
    contact_ui::Avatar *m_avatar;
    QLabel *m_name;
    QLabel *m_nickname;
    QWidget *m_vanityRow;
    QLabel *m_vanity;
    WrapAnywhereLabel *m_sign_label;
    QLabel *m_moreLink;
    QPushButton *m_send;
};
