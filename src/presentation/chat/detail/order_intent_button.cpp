/*
 * Draws a button with which a player applies for a text offer in an order-hall group, and carries
 * the application through. The ports supply all service access, so the widget itself only decides
 * visibility, appearance and order of steps. A press marks the message as applied locally, starts
 * watching for the one-to-one conversation, then sends the request; a failure takes the mark back.
 * A flag shared by all instances lets one application run at a time, and each way out of the
 * coroutine has to release it.
 */
#include "order_intent_button.h"

#include "api/nim/nim_service.h"
#include "api/order_api.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/biz/unified_conversation.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/ordered_json.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr int kHeight = 28;
constexpr int kMinWidth = 88;
constexpr int kTextSize = 13;
constexpr quint32 kOrange = 0xFFFF7D00;
constexpr quint32 kGrey = 0xFFC9CDD4;
constexpr int kOrderHall = 2;

} // namespace

// Shared by all buttons: true from an accepted press until that run ends, even if the pressed
// widget is destroyed meanwhile.
bool OrderIntentButton::s_placingAny = false;

// Binds each port to the application's services. The lambdas look the services up when called, so
// a later login or cache update is seen without rebuilding the ports.
OrderIntentPorts OrderIntentPorts::defaults()
{
    OrderIntentPorts p;
    p.viewer = []() -> std::optional<OrderViewer> {
        const auto &user = AuthService::instance().currentUser();
        if (!user)
            return std::nullopt;
        return OrderViewer{user->accid, user->role};
    };
    p.isOrderHall = [](QString teamId) {
        const auto group = BizDataProvider::instance().getGroup(teamId);
        return group && group->profile && group->profile->groupType == kOrderHall;
    };
    p.teamIdOf = [](QString conversationId) -> std::optional<QString> {
        const auto item = BizDataProvider::instance().getConvCacheItem(conversationId);
        if (!item || item->targetId.isEmpty())
            return std::nullopt;
        return item->targetId;
    };
    p.writeLocalExtension = [](im::Message message, QString extension) -> QCoro::Task<bool> {
        im::UpdateLocalMessageParams params;
        params.localExtension = extension;
        const im::Result<im::Message> r = co_await NimService::instance().updateLocalMessage(std::move(message), params);
        co_return r.isSuccess();
    };
    // Reduces a conversation event to its ids, which is all the button compares. The returned
    // subscription has to be kept for as long as the callbacks are wanted.
    p.watchConversations = [](std::function<void(QStringList)> onChange) {
        return NimService::instance().conversationUpdatesStream().listen(
            [onChange = std::move(onChange)](const ConversationListUpdatedEvent &e) {
                QStringList ids;
                for (const im::Conversation &c : e.conversations)
                    ids << c.conversationId;
                onChange(ids);
            });
    };
    p.watchGroups = [](std::function<void(QString)> onChange) {
        return BizDataProvider::instance().onGroupUpdated().listen(std::move(onChange));
    };
    p.markInterested = [](QString tid, QString merchant, QString text, QString serverId) {
        OrderedJson body;
        body.add(QStringLiteral("group_tid"), tid)
            .add(QStringLiteral("merchant_accid"), merchant)
            .add(QStringLiteral("msg_text"), text)
            .add(QStringLiteral("msg_server_id"), serverId);
        return OrderApi::markInterested(body);
    };
    p.jump = [](QString conversationId) {
        // Until the conversation screens offer their jump, the log tells where it would go.
        qDebug().noquote() << "[OrderIntentButton] jump to" << conversationId;
    };
    return p;
}

// The other two constructors delegate here. The child widgets are created before refresh() runs,
// because redraw() dereferences both the button and the spinner.
OrderIntentButton::OrderIntentButton(im::Message message, bool teamConversation, QString conversationId,
                                     OrderIntentPorts ports, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_team(teamConversation),
      m_conversationId(std::move(conversationId)), m_ports(std::move(ports))
{
    setObjectName("orderIntentButton");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName("intentApply");
    m_button->setFixedHeight(kHeight);
    m_button->setMinimumWidth(kMinWidth);
    m_button->setFont(theme::font(kTextSize, QFont::Medium));
    m_button->setCursor(Qt::PointingHandCursor);
    auto *inner = new QHBoxLayout(m_button);
    inner->setContentsMargins(0, 0, 0, 0);
    m_spinner = new DotLoading(4, 3, Qt::white, m_button);
    inner->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    row->addWidget(m_button);
    row->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, &OrderIntentButton::press);
    // Callbacks hold a guarded pointer, so one that arrives after the widget is gone does nothing.
    QPointer<OrderIntentButton> self(this);
    // This port may be left empty, whereas refresh() calls viewer and teamIdOf unchecked. A change
    // to any group triggers a refresh, since the id is ignored.
    if (m_ports.watchGroups)
        m_groupWatch = m_ports.watchGroups([self](const QString &) {
            if (self)
                self->refresh();
        });
    refresh();
}

OrderIntentButton::OrderIntentButton(im::Message message, const UnifiedConversation &conversation,
                                     OrderIntentPorts ports, QWidget *parent)
    : OrderIntentButton(std::move(message), conversation.isTeam(), conversation.conversationId(), std::move(ports),
                        parent)
{
}

// The message is copied, not moved: the neighbouring arguments read its fields, and the order in
// which arguments are evaluated is unspecified.
OrderIntentButton::OrderIntentButton(im::Message message, OrderIntentPorts ports, QWidget *parent)
    : OrderIntentButton(message, message.conversationType == im::ConversationType::Team, message.conversationId,
                        std::move(ports), parent)
{
}

OrderIntentButton::~OrderIntentButton() = default;

// Anything but a real JSON true counts as not applied: empty text, malformed JSON, an array, or
// {"clicked": 1} all give false.
bool OrderIntentButton::isApplied(const QString &localExtension)
{
    if (localExtension.isEmpty())
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(localExtension.toUtf8());
    if (!doc.isObject())
        return false;
    const QJsonValue clicked = doc.object().value(QStringLiteral("clicked"));
    return clicked.isBool() && clicked.toBool();
}

// Only the message is replaced; the conversation id and team flag stay as constructed. A run
// already under way keeps working on its own copy of the old message.
void OrderIntentButton::setMessage(im::Message message)
{
    m_message = std::move(message);
    refresh();
}

void OrderIntentButton::refresh()
{
    const auto viewer = m_ports.viewer();
    const auto teamId = m_ports.teamIdOf(m_conversationId);
    // The order of the tests matters: teamId and viewer are checked before they are dereferenced,
    // so a missing one simply hides the button.
    m_shown = m_team && teamId && m_ports.isOrderHall(*teamId) && m_message.messageType == im::MessageType::Text
              && viewer && viewer->role == UserRole::player;
    setVisible(m_shown);
    redraw();
}

QString OrderIntentButton::label() const
{
    return isApplied(m_message.localExtension) ? QStringLiteral("已申请") : QStringLiteral("申请接单");
}

// Derives the whole appearance from the stored extension and the two placing flags, so call it
// after changing any of them. Orange means it can be pressed; grey means applied or blocked by a
// running application.
void OrderIntentButton::redraw()
{
    const bool applied = isApplied(m_message.localExtension);
    const bool enabled = !applied && !m_placing && !s_placingAny;
    // The text is blanked while placing because the spinner sits in the middle of the same button.
    m_button->setText(m_placing ? QString() : label());
    m_spinner->setVisible(m_placing);
    m_button->setEnabled(enabled);
    // Half the height as radius, 28 / 2 = 14 px, rounds the ends fully.
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: white; background: %1; border: none; border-radius: %2px;"
                                           " padding: 0 14px; }")
                                .arg(theme::cssColor(enabled ? kOrange : kGrey))
                                .arg(kHeight / 2));
}

void OrderIntentButton::press()
{
    // A press redraws only its own button, so another one may still look enabled; this check turns
    // its click away.
    if (s_placingAny)
        return;
    // Both flags are set before the coroutine starts, so no second press can slip in while it is
    // suspended.
    s_placingAny = true;
    m_placing = true;
    redraw();
    utils::fireAndForget("OrderIntentButton", [this]() { return run(); });
}

QCoro::Task<> OrderIntentButton::run()
{
    QPointer<OrderIntentButton> self(this);
    const auto teamId = m_conversationId.isEmpty() ? std::nullopt : m_ports.teamIdOf(m_conversationId);
    const auto viewer = m_ports.viewer();
    const QString me = viewer ? viewer->accid : QString();
    const QString merchant = m_message.senderId;
    // Without a team, a logged-in user or a sender there is nobody to bring together, so the run
    // ends before anything is written.
    if (!teamId || me.isEmpty() || merchant.isEmpty()) {
        finish();
        co_return;
    }
    // The conversation id to wait for, seen from the player's side: player p1 and merchant m7 give
    // "p1|1|m7".
    m_target = me + QStringLiteral("|1|") + merchant;
    // Copies live in the coroutine frame, so the steps after a suspension, the rollback included,
    // don't depend on the widget's members.
    const OrderIntentPorts ports = m_ports;
    const im::Message message = m_message;
    const QString text = m_message.text;
    const QString target = m_target;
    std::optional<QString> error;

    const QString applied = kApplied;
    const bool written = co_await ports.writeLocalExtension(message, applied);
    // After each suspension the widget may be gone. finish() can't be called then, so the shared
    // flag is released here directly.
    if (!self) {
        s_placingAny = false;
        co_return;
    }
    if (!written) {
        error = QStringLiteral("本地扩展写入失败");
    } else {
        m_message.localExtension = kApplied;
        // The watch begins before the request is sent, so a conversation reported ahead of the
        // backend's answer is not missed.
        m_watch.reset();
        m_watch = ports.watchConversations([self, target](const QStringList &ids) {
            if (!self || !ids.contains(target))
                return;
            self->m_watch.reset();
            self->m_jumpTimer.start(kJumpDelayMs, [self, target] {
                if (self)
                    self->m_ports.jump(target);
            });
        });
        const QString tid = *teamId;
        const QString serverId = message.messageServerId;
        Result<Unit> r = co_await ports.markInterested(tid, merchant, text, serverId);
        if (r.isFailure())
            error = r.message();
    }
    // Reached by a failed local write as well as a failed request. The mark is reset even when the
    // widget no longer exists; only the member update needs it alive.
    if (error) {
        qDebug().noquote() << "[OrderIntentButton] 标记失败: " + *error;
        const QString reset = kNotApplied;
        co_await ports.writeLocalExtension(message, reset);
        if (self)
            m_message.localExtension = kNotApplied;
    }
    if (!self) {
        s_placingAny = false;
        co_return;
    }
    finish();
}

// Common end of a run while the widget lives, whether it succeeded, failed or stopped early.
void OrderIntentButton::finish()
{
    s_placingAny = false;
    QPointer<OrderIntentButton> self(this);
    // The 10,000 ms count from here, after the backend has answered, not from the press. When they
    // run out, a later conversation no longer causes a jump.
    m_watchTimer.start(kWatchMs, [self] {
        if (self)
            self->m_watch.reset();
    });
    // Both placing flags must be down before redraw(), or a failed application would leave the
    // button grey and impossible to retry.
    m_placing = false;
    redraw();
}
