/*
 * Decides for each batch of added messages whether a tip sounds, and plays it. init() builds the
 * player and, unless muted, subscribes; from then on a batch goes through onMessages(), which
 * filters by sender and conversation, and playTip(), which limits the rate. Muting drops the
 * subscription but keeps the player, while dispose() releases both, so after it a new init() is
 * needed before anything sounds.
 */
#include "service/notification_service.h"

#include "service/auth/auth_service.h"
#include "api/nim/nim_service.h"

#include "utils/clock.h"

#include <QDateTime>
#include <QDebug>
#include <QGuiApplication>
#include <QWindow>

#include <exception>

namespace {

qint64 initialLastPlay()
{
    // A date far in the past lets the first tip pass the interval check.
    return QDateTime(QDate(2000, 1, 1), QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
}

} // namespace

NotificationService::NotificationService(utils::Stream<QList<im::Message>> messages, AccountReader currentAccid,
                                         PlayerFactory players)
    : m_messages(std::move(messages)), m_currentAccid(std::move(currentAccid)), m_players(std::move(players)),
      m_lastPlayAtMs(initialLastPlay())
{
    if (!m_players)
        m_players = [] { return TipPlayer::createDefault(); };
}

QCoro::Task<> NotificationService::init(bool muted)
{
    if (m_initializing)
        co_return;
    m_initializing = true;
    releasePlayer();
    try {
        m_player = m_players();
    } catch (const std::exception &e) {
        // The player stays null after a failed build, yet the subscription below can still be
        // made; playTip() then returns without a sound.
        qDebug().noquote() << QStringLiteral("[NotificationService] play error: ") + QString::fromUtf8(e.what());
    }
    m_messageSub.cancel();
    if (!muted)
        unmute();
    m_initializing = false;
    co_return;
}

void NotificationService::unmute()
{
    // A second unmute must not subscribe twice.
    m_messageSub = m_messages.listen([this](const QList<im::Message> &m) { onMessages(m); });
}

void NotificationService::mute() { m_messageSub.cancel(); }

void NotificationService::dispose()
{
    mute();
    releasePlayer();
}

void NotificationService::releasePlayer()
{
    try {
        m_player.reset();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[NotificationService] dispose error (ignored): ")
                                  + QString::fromUtf8(e.what());
    }
}

void NotificationService::onMessages(const QList<im::Message> &messages)
{
    if (messages.isEmpty())
        return;
    // Read per batch, not stored, so a change of account takes effect with the next batch.
    const QString me = m_currentAccid ? m_currentAccid() : QString();
    if (me.isEmpty())
        return;
    const bool shown = !isWindowShown || isWindowShown();
    for (const auto &m : messages) {
        if (m.senderId == me)
            continue;
        if (shown && !m.conversationId.isEmpty() && isConversationOpen && isConversationOpen(m.conversationId))
            continue;
        if (!m.conversationId.isEmpty() && isConversationMuted && isConversationMuted(m.conversationId))
            continue;
        // One message that gets this far is enough: a batch of one own, one muted and two other
        // messages sounds once.
        playTip();
        return;
    }
}

void NotificationService::playTip()
{
    const qint64 now = utils::Clock::instance().nowMs();
    // Refused tips do not move the mark: with tips at 0, 1500 and 2100 ms, the second is dropped
    // and the third plays, as it is measured from 0.
    if (now - m_lastPlayAtMs < kMinIntervalMs)
        return;
    m_lastPlayAtMs = now;
    if (!m_player)
        return;
    try {
        m_player->play();
    } catch (const std::exception &e) {
        qDebug().noquote() << QStringLiteral("[NotificationService] play error: ") + QString::fromUtf8(e.what());
    }
}

namespace {

// The main window counts as shown while one plain top-level window is visible and not minimised.
bool mainWindowShown()
{
    for (QWindow *w : QGuiApplication::topLevelWindows()) {
        // Comparing with the plain Qt::Window type leaves out dialogs, popups and tool windows.
        // The state is tested as a flag because a window can be minimised and maximised at once.
        if (w->type() == Qt::Window && w->isVisible() && !(w->windowStates() & Qt::WindowMinimized))
            return true;
    }
    return false;
}

} // namespace

NotificationService &NotificationService::instance()
{
    static NotificationService *service = [] {
        auto *s = new NotificationService(NimService::instance().messageAdd(), [] {
            const auto &user = AuthService::instance().currentUser();
            return user ? user->accid : QString();
        });
        s->isWindowShown = [] { return mainWindowShown(); };
        return s;
    }();
    return *service;
}
