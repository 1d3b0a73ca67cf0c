/*
 * Draws the apply button for an offer message and passes a press on to the shared
 * OrderIntentApplications. The widget holds no progress of its own: it asks the applications
 * object whether its offer is placing, and reads from the message's local extension whether it was
 * applied for. refresh decides whether the button is shown at all, redraw how it looks. After a
 * press, changes come back through applicationChanged, also to a row built while the application
 * was running.
 */
#include "presentation/orders/order_intent_button.h"

#include "presentation/orders/order_style.h"
#include "service/biz/unified_conversation.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/lifetime.h"

#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QPushButton>

namespace {

constexpr int kHeight = 28;
constexpr int kMinWidth = 88;
constexpr int kTextSize = 13;

} // namespace

// The offer key is taken from m_message, as the parameter has already been moved from. The child
// widgets must exist before refresh, which ends in redraw and uses both the button and the
// spinner.
OrderIntentButton::OrderIntentButton(im::Message message, bool teamConversation, QString conversationId,
                                     Applications applications, QWidget *parent)
    : QWidget(parent), m_message(std::move(message)), m_team(teamConversation),
      m_conversationId(std::move(conversationId)), m_offer(OrderIntentApplications::offerKey(m_message)),
      m_applications(std::move(applications))
{
    m_applications->attach(this);
    setObjectName("orderIntentButton");
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 4, 0, 0);
    m_button = new QPushButton(this);
    m_button->setObjectName("intentApply");
    m_button->setFixedHeight(kHeight);
    m_button->setMinimumWidth(kMinWidth);
    m_button->setFont(theme::font(kTextSize, QFont::Medium));
    m_button->setCursor(Qt::PointingHandCursor);
    // A layout inside the button centres the spinner where the text stands; redraw blanks the text
    // while the spinner is visible.
    auto *inner = new QHBoxLayout(m_button);
    inner->setContentsMargins(0, 0, 0, 0);
    m_spinner = new DotLoading(4, 3, theme::argb(theme::kWhite), m_button);
    inner->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    row->addWidget(m_button);
    row->addStretch(1);
    connect(m_button, &QPushButton::clicked, this, &OrderIntentButton::press);
    const utils::LifetimeGuard alive = utils::guard(this);
    // This port is optional, and calling an empty std::function would throw. The team id is
    // ignored: a change to another group only costs a refresh.
    if (m_applications->ports().watchGroups)
        m_groupWatch = m_applications->ports().watchGroups([this, alive](const QString &) {
            if (alive)
                refresh();
        });
    refresh();
}

OrderIntentButton::OrderIntentButton(im::Message message, const UnifiedConversation &conversation,
                                     Applications applications, QWidget *parent)
    : OrderIntentButton(std::move(message), conversation.isTeam(), conversation.conversationId(),
                        std::move(applications), parent)
{
}

// The message is copied, not moved, because the other arguments read its fields and the order in
// which arguments are evaluated is unspecified.
OrderIntentButton::OrderIntentButton(im::Message message, Applications applications, QWidget *parent)
    : OrderIntentButton(message, message.conversationType == im::ConversationType::Team, message.conversationId,
                        std::move(applications), parent)
{
}

// Takes the raw pointer out of the list, so later redraws and jumps can't reach a destroyed
// widget.
OrderIntentButton::~OrderIntentButton()
{
    m_applications->detach(this);
}

bool OrderIntentButton::isPlacing() const
{
    return m_applications->isPlacing(m_offer);
}

bool OrderIntentButton::isWatching() const
{
    return m_applications->isWatching(m_offer);
}

// With an extension, the row's own message copy is updated, so the label changes without waiting
// for a rebuilt row. Without one, only the placing state has changed.
void OrderIntentButton::applicationChanged(const std::optional<QString> &localExtension)
{
    if (localExtension)
        m_message.localExtension = *localExtension;
    redraw();
}

// Only a JSON object whose clicked is the boolean true counts. {"clicked": "true"}, {"clicked":
// 1}, broken JSON and an empty string all read as not applied.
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

// The offer key stays as set in the constructor, so the new message must be the same offer in a
// newer state.
void OrderIntentButton::setMessage(im::Message message)
{
    m_message = std::move(message);
    refresh();
}

void OrderIntentButton::refresh()
{
    const OrderIntentPorts &ports = m_applications->ports();
    const auto viewer = ports.viewer();
    const auto teamId = ports.teamIdOf(m_conversationId);
    // Each condition must hold: a text message in a team known as an order hall, seen by a
    // signed-in player. isOrderHall is false until the team's profile is cached, which is why
    // group changes call refresh.
    m_shown = m_team && teamId && ports.isOrderHall(*teamId) && m_message.messageType == im::MessageType::Text
              && viewer && viewer->role == UserRole::player;
    setVisible(m_shown);
    redraw();
}

QString OrderIntentButton::label() const
{
    return isApplied(m_message.localExtension) ? QStringLiteral("已申请") : QStringLiteral("申请接单");
}

// Placing takes precedence over the label: once the extension is written but the request still
// runs, the spinner shows and not the applied text. The button is enabled only when this offer is
// not applied for and no application is running.
void OrderIntentButton::redraw()
{
    const bool applied = isApplied(m_message.localExtension);
    const bool placing = isPlacing();
    const bool enabled = !applied && !placing && !m_applications->placingAny();
    m_button->setText(placing ? QString() : label());
    m_spinner->setVisible(placing);
    m_button->setEnabled(enabled);
    // arg fills the lowest-numbered marker first, so the values go to background, radius and text
    // colour although %3 stands first. Half the height, 28 / 2 = 14, rounds the ends fully.
    m_button->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: %2px;"
                                           " padding: 0 14px; }")
                                .arg(theme::cssColor(enabled ? order_style::kWarning : order_style::kDisabled))
                                .arg(kHeight / 2).arg(theme::cssColor(theme::kWhite)));
}

// No check here: apply itself turns down a press while an application is running.
void OrderIntentButton::press()
{
    m_applications->apply(m_message, m_conversationId);
}
