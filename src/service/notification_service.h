#pragma once

// Plays a short tip sound when messages from others arrive in conversations
// that are neither open nor muted; at most once per 2 s.

#include "service/tip_player.h"
#include "utils/stream.h"

#include <im_types.h>

#include <QList>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class NotificationService {
public:
    static constexpr qint64 kMinIntervalMs = 2000;

    using ConversationPredicate = std::function<bool(const QString &conversationId)>;
    using AccountReader = std::function<QString()>;
    using PlayerFactory = std::function<std::unique_ptr<TipPlayer>()>;

    // Over NimService's added messages and the signed-in user of AuthService.
    static NotificationService &instance();

    // messages: the received messages, and each own sent message as a one-element list
    // (NimService::messageAdd). currentAccid answers the signed-in account id ("" when
    // signed out).
    NotificationService(utils::Stream<QList<im::Message>> messages, AccountReader currentAccid, PlayerFactory players = {});
    NotificationService(const NotificationService &) = delete;
    NotificationService &operator=(const NotificationService &) = delete;

    // Ignored while another init runs.
    QCoro::Task<> init(bool muted);
    void unmute();
    void mute();
    void dispose();

    // Set by the home page; empty means "no".
    ConversationPredicate isConversationOpen;
    ConversationPredicate isConversationMuted;
    // Whether the main window is shown (visible, not minimised). A conversation
    // counts as open only then, so a hidden client still sounds. Empty: shown.
    std::function<bool()> isWindowShown;

    bool isSounding() const { return m_messageSub.active(); }

private:
    void onMessages(const QList<im::Message> &messages);
    void playTip();
    void releasePlayer();
    utils::Stream<QList<im::Message>> m_messages;
    AccountReader m_currentAccid;
    PlayerFactory m_players;
    std::unique_ptr<TipPlayer> m_player;
    utils::Subscription m_messageSub;
    bool m_initializing = false;
    qint64 m_lastPlayAtMs;
};
