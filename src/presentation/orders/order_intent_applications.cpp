/*
 * Runs a player's application for an order offer from the button press to the jump into the
 * merchant's conversation. apply takes the single application slot and starts the coroutine run,
 * which writes the local extension, watches for the conversation and then tells the backend;
 * finish frees the slot on success, failure and early exit. State is kept per offer key in
 * m_offers, apart from the rows, which attach themselves and are told to redraw. Work that resumes
 * later checks a guard from m_lifetime before it touches members.
 */
#include "presentation/orders/order_intent_applications.h"

#include "utils/bloc.h"
#include "utils/clock.h"

#include <QDebug>

#include <algorithm>

// State of one offer. The entry stays in m_offers while it is placing, watching or has a timer
// running; dropWhenIdle erases it once none of these holds.
struct OrderIntentApplications::Offer {
    bool placing = false;
    std::optional<utils::Subscription> watch;
    utils::Timer watchTimer;
    utils::Timer jumpTimer;
};

OrderIntentApplications::OrderIntentApplications(OrderIntentPorts ports) : m_ports(std::move(ports)) {}

// Ending the lifetime turns the guards false, so a suspended run or a late callback returns before
// using members.
OrderIntentApplications::~OrderIntentApplications()
{
    m_lifetime.end();
}

QString OrderIntentApplications::offerKey(const im::Message &message)
{
    return message.conversationId + QLatin1Char('/') + message.messageClientId;
}

// Looks up with find, not offerOf, so asking about an unknown offer creates no entry.
bool OrderIntentApplications::isPlacing(const QString &offer) const
{
    const auto it = m_offers.find(offer);
    return it != m_offers.end() && it->second->placing;
}

bool OrderIntentApplications::isWatching(const QString &offer) const
{
    const auto it = m_offers.find(offer);
    return it != m_offers.end() && it->second->watch.has_value();
}

void OrderIntentApplications::attach(OrderIntentOffer *shown)
{
    m_shown.push_back(shown);
}

void OrderIntentApplications::detach(OrderIntentOffer *shown)
{
    m_shown.erase(std::remove(m_shown.begin(), m_shown.end(), shown), m_shown.end());
}

OrderIntentApplications::Offer &OrderIntentApplications::offerOf(const QString &offer)
{
    auto &slot = m_offers[offer];
    if (!slot)
        slot = std::make_unique<Offer>();
    return *slot;
}

void OrderIntentApplications::dropWhenIdle(const QString &offer)
{
    const auto it = m_offers.find(offer);
    if (it == m_offers.end())
        return;
    const Offer &o = *it->second;
    if (!o.placing && !o.watch && !o.watchTimer.isActive() && !o.jumpTimer.isActive())
        m_offers.erase(it);
}

// Several rows can show one offer; the first attached one that is shown wins, and null means there
// is nowhere to jump from.
OrderIntentOffer *OrderIntentApplications::shownOffer(const QString &offer) const
{
    for (OrderIntentOffer *s : m_shown)
        if (s->offer() == offer && s->isShown())
            return s;
    return nullptr;
}

void OrderIntentApplications::redraw(const QString &offer, const std::optional<QString> &localExtension)
{
    // Iterates over a copy: a row that attaches or detaches during the callback would invalidate
    // iterators into m_shown.
    const std::vector<OrderIntentOffer *> shown = m_shown;
    for (OrderIntentOffer *s : shown)
        if (s->offer() == offer)
            s->applicationChanged(localExtension);
}

// One application runs at a time across the offers, so a press during another one is ignored.
// Placing is set and drawn before the ids are checked; a missing id therefore has to go through
// finish, or the slot would stay taken.
void OrderIntentApplications::apply(const im::Message &message, const QString &conversationId)
{
    if (m_placingAny)
        return;
    const QString offer = offerKey(message);
    m_placingAny = true;
    offerOf(offer).placing = true;
    redraw(offer);

    const auto teamId = conversationId.isEmpty() ? std::nullopt : m_ports.teamIdOf(conversationId);
    const auto viewer = m_ports.viewer();
    const QString me = viewer ? viewer->accid : QString();
    const QString merchant = message.senderId;
    if (!teamId || me.isEmpty() || merchant.isEmpty()) {
        finish(offer);
        return;
    }
    // Own accid first, then the message's sender: viewer u1 and merchant m7 give "u1|1|m7". The
    // same string is matched against changed conversation ids and opened by the jump.
    const QString target = me + QStringLiteral("|1|") + merchant;
    utils::fireAndForget("OrderIntentButton", [this, offer, message, tid = *teamId, target] {
        return run(offer, message, tid, target);
    });
}

QCoro::Task<> OrderIntentApplications::run(QString offer, im::Message message, QString teamId, QString target)
{
    const utils::LifetimeGuard alive = m_lifetime.guard();
    // A copy in the coroutine's frame, so the port functions don't depend on this object while run
    // is suspended.
    const OrderIntentPorts ports = m_ports;
    const QString merchant = message.senderId;
    const QString text = message.text;
    std::optional<QString> error;

    const QString applied = kApplied;
    const bool written = co_await ports.writeLocalExtension(message, applied);
    if (!alive)
        co_return;
    if (!written) {
        error = QStringLiteral("本地扩展写入失败");
    } else {
        // The watch is set before the backend request, so a conversation that arrives while the
        // request is still pending is noticed too.
        redraw(offer, kApplied);
        Offer &o = offerOf(offer);
        o.watch.reset();
        o.watch = ports.watchConversations([this, alive, offer, target](const QStringList &ids) {
            if (!alive || !ids.contains(target))
                return;
            Offer &matched = offerOf(offer);
            // One match is enough, so later changes to this conversation start no second jump.
            matched.watch.reset();
            if (!shownOffer(offer)) {
                dropWhenIdle(offer);
                return;
            }
            matched.jumpTimer.start(kJumpDelayMs, [this, alive, offer, target] {
                if (!alive)
                    return;
                // Looked up again after the delay, because the row may have been rebuilt or hidden
                // in the meantime.
                OrderIntentOffer *shown = shownOffer(offer);
                dropWhenIdle(offer);
                if (shown)
                    m_ports.jump(shown->context(), target);
            });
        });
        const QString tid = teamId;
        const QString serverId = message.messageServerId;
        Result<Unit> r = co_await ports.markInterested(tid, merchant, text, serverId);
        if (!alive)
            co_return;
        if (r.isFailure())
            error = r.message();
    }
    // Reached when the write or the backend request failed. Writing {"clicked": false} makes
    // isApplied false again, so the button offers the application anew once finish has run.
    if (error) {
        qDebug().noquote() << "[OrderIntentButton] 标记失败: " + *error;
        const QString reset = kNotApplied;
        co_await ports.writeLocalExtension(message, reset);
        if (!alive)
            co_return;
        redraw(offer, kNotApplied);
    }
    finish(offer);
}

void OrderIntentApplications::finish(const QString &offer)
{
    m_placingAny = false;
    Offer &o = offerOf(offer);
    o.placing = false;
    const utils::LifetimeGuard alive = m_lifetime.guard();
    // The watch outlives the request by up to kWatchMs, 10 seconds, counted from here and not from
    // the press.
    o.watchTimer.start(kWatchMs, [this, alive, offer] {
        if (!alive)
            return;
        offerOf(offer).watch.reset();
        dropWhenIdle(offer);
    });
    // Comes last because the buttons read placing and placingAny while redrawing; earlier, they
    // would still draw the spinner.
    redraw(offer);
}
