/*
 * Splits the sum of order amount and deposit between a platform fee, the player and the merchant.
 * The user enters the fee and one of the two shares, and refresh shows the other as the rest on
 * each change. A submit goes to run, which parses and checks both entries again, awaits the settle
 * port and, on success, calls the callback and closes with the returned order. An order in neither
 * of the two accepted states gets a short notice instead, and the form is then never built.
 * Amounts are handled as whole cents after conversion from the order.
 */
#include "presentation/orders/dialogs/settlement_dialog.h"

#include "presentation/orders/dialogs/order_dialog_wait.h"
#include "presentation/orders/order_glyphs.h"
#include "presentation/orders/order_style.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/money.h"

#include <QButtonGroup>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace {

constexpr int kLabelSize = 13;
constexpr int kHelpSize = 12;
constexpr int kFieldHeight = 38;
constexpr int kFigureSize = 18;
constexpr int kGap = 14;

QLabel *text(const QString &t, int size, quint32 color, int weight, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // Plain text is chosen before the text is set, so error messages from the port are never read
    // as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(t);
    l->setWordWrap(true);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::cssColor(color)));
    return l;
}

QLineEdit *moneyField(const QString &hint, QWidget *parent)
{
    auto *e = new QLineEdit(parent);
    e->setPlaceholderText(hint);
    e->setFixedHeight(kFieldHeight);
    e->setFont(theme::font(14));
    e->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    e->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 6px; padding: 0 10px; }")
                         .arg(theme::cssColor(order_style::kNeutralBorder)));
    return e;
}

QFrame *framed(quint32 fill, QWidget *parent)
{
    auto *f = new QFrame(parent);
    f->setObjectName("framedBox");
    // The rule is tied to the object name because the labels inside are QFrame descendants too and
    // would otherwise pick up the fill and the rounded corners.
    f->setStyleSheet(QStringLiteral("#framedBox { background: %1; border-radius: 8px; }").arg(theme::cssColor(fill)));
    return f;
}

} // namespace

namespace settlement_form {

QString filter(const QString &t)
{
    // Keeps the longest valid start of the text, with at most two decimals: "12.345" becomes
    // "12.34", "1a2" becomes "1", and "-5" or ".5" becomes empty. "12." is kept as it is, so that
    // the user can go on to type the decimals.
    static const QRegularExpression re(QStringLiteral("^\\d+(\\.\\d{0,2})?"));
    const auto m = re.match(money::asciiDigits(t));
    return m.hasMatch() ? m.captured(0) : QString();
}

std::optional<qint64> remaining(qint64 totalCents, const QString &fee, const QString &share)
{
    // Both entries must parse, otherwise there is no rest to show. The result may be negative: a
    // total of 10000 cents with 500 and 9800 gives -300. It is returned as it is, and run does the
    // refusing.
    const auto f = money::parseCents(fee.trimmed());
    const auto s = money::parseCents(share.trimmed());
    if (!f || !s)
        return std::nullopt;
    return totalCents - *f - *s;
}

} // namespace settlement_form

namespace {

BaseDialog::Options optionsFor(OrderStatus status)
{
    // Works on a status passed in, because it runs while the base class is being initialised,
    // before m_order exists. The two accepted states here must match the test in the constructor,
    // or the title and the contents would disagree.
    if (status == OrderStatus::pendingSettlement)
        return {QStringLiteral("结算"), SettlementDialog::kFormWidth, false, QMargins(24, 20, 24, 20)};
    if (status == OrderStatus::inArbitration)
        return {QStringLiteral("仲裁裁决"), SettlementDialog::kFormWidth, false, QMargins(24, 20, 24, 20)};
    return {QStringLiteral("状态错误"), SettlementDialog::kErrorWidth, true, QMargins(24, 20, 24, 20)};
}

} // namespace

// The status is read from the order parameter for the base class first; only afterwards does
// m_order take the parameter over by move. Bodies and later methods must use m_order.
SettlementDialog::SettlementDialog(OrderDetail order, std::function<void()> onSuccess, SettlementPorts ports,
                                   QWidget *parent)
    : BaseDialog(optionsFor(order_status::fromInt(order.status)), parent), m_order(std::move(order)), m_onSuccess(std::move(onSuccess)),
      m_ports(std::move(ports))
{
    setObjectName("settlementDialog");
    setDismissible(false);
    // Decides once which body is built. With the flag set there are no input fields, so submit and
    // refresh return early on it and setError tests its box before use.
    m_statusError = status() != OrderStatus::pendingSettlement && status() != OrderStatus::inArbitration;
    if (m_statusError)
        buildStatusError();
    else
        buildForm();
}

// Fixes the top edge of the card at the first show. The rest line and the error box appear and
// vanish while the user types, and without this the changing height could shift the whole card up
// and down.
void SettlementDialog::showEvent(QShowEvent *e)
{
    BaseDialog::showEvent(e);
    auto *outer = qobject_cast<QGridLayout *>(layout());
    // Runs once, since a second pass would measure a card that has already been moved. With a
    // layout of another type the card keeps its normal placement.
    if (!outer || m_anchored)
        return;
    m_anchored = true;
    // Forces the pending layout to run now, so that the position read below is a real one. If the
    // card then lies at y = 120, the top margin becomes 120, and with top alignment later growth
    // goes downwards.
    outer->activate();
    QMargins m = outer->contentsMargins();
    m.setTop(card()->y());
    m.setBottom(0);
    outer->setContentsMargins(m);
    outer->setAlignment(card(), Qt::AlignHCenter | Qt::AlignTop);
}

void SettlementDialog::buildStatusError()
{
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(16);
    col->addWidget(text(QStringLiteral("当前订单状态不支持结算"), 14, order_style::kNeutralText, QFont::Normal, body));
    m_closeStatus = new QPushButton(QStringLiteral("关闭"), body);
    m_closeStatus->setObjectName("statusClose");
    m_closeStatus->setFixedHeight(36);
    m_closeStatus->setCursor(Qt::PointingHandCursor);
    m_closeStatus->setStyleSheet(QStringLiteral("QPushButton { color: %2; background: %1; border: none;"
                                                " border-radius: 6px; padding: 0 20px; }")
                                     .arg(theme::cssColor(theme::kDanger)).arg(theme::cssColor(theme::kWhite)));
    col->addWidget(m_closeStatus, 0, Qt::AlignRight);
    setBody(body);
    // Closing this way leaves the result unset, so show returns no order.
    connect(m_closeStatus, &QPushButton::clicked, this, [this] { done(QDialog::Rejected); });
}

void SettlementDialog::buildForm()
{
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    auto *figures = framed(order_style::kFill, body);
    auto *fr = new QHBoxLayout(figures);
    fr->setContentsMargins(16, 12, 16, 12);
    // Returns the label with the value so that the caller can name it. An amount that cannot be
    // converted is shown as zero, the same fallback that refresh and run use for the total.
    const auto figure = [&](const QString &caption, double yuan) {
        auto *c = new QVBoxLayout;
        c->setSpacing(4);
        c->addWidget(text(caption, kHelpSize, order_style::kMetaText, QFont::Normal, figures));
        auto *v = text(QStringLiteral("¥") + money::text(money::fromDouble(yuan).value_or(0)), kFigureSize, order_style::kStrongText, QFont::Bold,
                       figures);
        c->addWidget(v);
        fr->addLayout(c, 1);
        return v;
    };
    figure(QStringLiteral("订单金额 (商家押金)"), m_order.amount)->setObjectName("amountFigure");
    figure(QStringLiteral("打手押金 (线下)"), m_order.deposit)->setObjectName("depositFigure");
    col->addWidget(figures);
    col->addSpacing(10);
    // This equation is what remaining solves. With 100 and 20 on the left, a fee of 5 and a player
    // share of 80, the merchant gets 35.
    auto *info = text(QStringLiteral("等式: 订单金额 + 打手押金 = 平台手续费 + 打手金额 + 商家结算"), kHelpSize, order_style::kNeutralText,
                      QFont::Normal, body);
    info->setObjectName("equationLine");
    col->addWidget(info);
    col->addSpacing(kGap);

    col->addWidget(text(QStringLiteral("平台手续费"), kLabelSize, order_style::kStrongText, QFont::Medium, body));
    col->addSpacing(6);
    m_fee = moneyField(QStringLiteral("平台收取的手续费"), body);
    m_fee->setObjectName("feeField");
    col->addWidget(m_fee);
    col->addSpacing(kGap);

    col->addWidget(text(QStringLiteral("结算方式"), kLabelSize, order_style::kStrongText, QFont::Medium, body));
    col->addSpacing(6);
    auto *modes = new QHBoxLayout;
    m_playerMode = new QRadioButton(QStringLiteral("按打手金额"), body);
    m_playerMode->setObjectName("playerMode");
    m_merchantMode = new QRadioButton(QStringLiteral("按商家金额"), body);
    m_merchantMode->setObjectName("merchantMode");
    for (QRadioButton *r : {m_playerMode, m_merchantMode}) {
        r->setFont(theme::font(14));
        r->setCursor(Qt::PointingHandCursor);
        modes->addWidget(r);
    }
    modes->addStretch(1);
    auto *group = new QButtonGroup(this);
    group->addButton(m_playerMode);
    group->addButton(m_merchantMode);
    // The checked button must agree with m_byPlayer, from which refresh and run take the meaning
    // of the share field.
    m_playerMode->setChecked(true);
    col->addLayout(modes);
    col->addSpacing(kGap);

    // Caption, help text and placeholder of the share field depend on the mode, so they start
    // empty and are filled by the refresh at the end of this method.
    m_shareLabel = text(QString(), kLabelSize, order_style::kStrongText, QFont::Medium, body);
    m_shareLabel->setObjectName("shareLabel");
    col->addWidget(m_shareLabel);
    col->addSpacing(2);
    m_shareHelp = text(QString(), kHelpSize, order_style::kMetaText, QFont::Normal, body);
    m_shareHelp->setObjectName("shareHelp");
    col->addWidget(m_shareHelp);
    col->addSpacing(6);
    m_share = moneyField(QString(), body);
    m_share->setObjectName("shareField");
    col->addWidget(m_share);
    col->addSpacing(10);

    m_remainingBox = framed(order_style::kPrimaryLight, body);
    auto *rr = new QHBoxLayout(m_remainingBox);
    rr->setContentsMargins(12, 8, 12, 8);
    m_remaining = text(QString(), 13, order_style::kPrimary, QFont::Medium, m_remainingBox);
    m_remaining->setObjectName("remainingLine");
    rr->addWidget(m_remaining);
    col->addWidget(m_remainingBox);
    col->addSpacing(8);

    m_errorBox = framed(order_style::kRedLight, body);
    auto *er = new QHBoxLayout(m_errorBox);
    er->setContentsMargins(12, 8, 12, 8);
    er->setSpacing(6);
    er->addWidget(new OrderGlyphView(OrderGlyph::errorCircle, theme::argb(order_style::kRed), 14, m_errorBox));
    m_error = text(QString(), 13, order_style::kRed, QFont::Normal, m_errorBox);
    m_error->setObjectName("settlementError");
    er->addWidget(m_error, 1);
    col->addWidget(m_errorBox);
    col->addSpacing(16);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(QStringLiteral("取消"), body);
    m_cancel->setObjectName("settlementCancel");
    m_cancel->setFixedHeight(36);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %3; border: 1px solid %2;"
                                           " border-radius: 6px; padding: 0 20px; }")
                                .arg(theme::cssColor(order_style::kNeutralText), theme::cssColor(order_style::kNeutralBorder)).arg(theme::cssColor(theme::kWhite)));
    // setSubmitting builds the same caption again after a failed request, so a change of wording
    // has to be made in both places.
    const QString submitText = QStringLiteral("提交") + (status() == OrderStatus::inArbitration ? QStringLiteral("裁决")
                                                                                       : QStringLiteral("结算"));
    m_submit = new QPushButton(submitText, body);
    m_submit->setObjectName("settlementSubmit");
    m_submit->setFixedHeight(36);
    // The caption is emptied while the spinner shows. The minimum width keeps the button from
    // shrinking to its padding and moving its neighbour.
    m_submit->setMinimumWidth(96);
    m_submit->setCursor(Qt::PointingHandCursor);
    // The disabled state uses the same colour at half opacity, written with HexArgb below because
    // the plain name has no alpha part.
    QColor dim = theme::argb(order_style::kPrimary);
    dim.setAlphaF(0.5);
    m_submit->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: 6px;"
                                           " padding: 0 20px; } QPushButton:disabled { background: %2; }")
                                .arg(theme::cssColor(order_style::kPrimary), dim.name(QColor::HexArgb)).arg(theme::cssColor(theme::kWhite)));
    auto *spinRow = new QHBoxLayout(m_submit);
    spinRow->setContentsMargins(0, 0, 0, 0);
    m_spinner = new DotLoading(4, 3, theme::argb(theme::kWhite), m_submit);
    spinRow->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    buttons->addWidget(m_cancel);
    buttons->addSpacing(8);
    buttons->addWidget(m_submit);
    col->addLayout(buttons);
    setBody(body);

    // textEdited fires only for input by the user, so the setText in applyFilter does not call the
    // filter again. It does fire textChanged, and the rest is then worked out from the cleaned
    // text.
    connect(m_fee, &QLineEdit::textEdited, this, [this] { applyFilter(m_fee); });
    connect(m_share, &QLineEdit::textEdited, this, [this] { applyFilter(m_share); });
    connect(m_fee, &QLineEdit::textChanged, this, [this] { refresh(); });
    // setByPlayerAmount clears this field as part of a mode change and refreshes once itself at
    // the end, so the flag suppresses the refresh in between.
    connect(m_share, &QLineEdit::textChanged, this, [this] {
        if (!m_switching)
            refresh();
    });
    // clicked is not emitted by setChecked, so setByPlayerAmount can set the buttons itself
    // without being called again.
    connect(m_playerMode, &QRadioButton::clicked, this, [this] { setByPlayerAmount(true); });
    connect(m_merchantMode, &QRadioButton::clicked, this, [this] { setByPlayerAmount(false); });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (!m_submitting)
            done(QDialog::Rejected);
    });
    connect(m_submit, &QPushButton::clicked, this, &SettlementDialog::submit);
    // Both calls need all widgets to exist, so they stay last. They hide the error box and fill in
    // the texts that depend on the mode.
    setError(std::nullopt);
    refresh();
}

void SettlementDialog::applyFilter(QLineEdit *edit)
{
    const QString kept = settlement_form::filter(edit->text());
    // The text is replaced only when something was removed, because setText moves the cursor to
    // the end and would disturb editing in the middle of a number.
    if (kept != edit->text())
        edit->setText(kept);
}

void SettlementDialog::setByPlayerAmount(bool byPlayer)
{
    // Choosing the current mode again keeps the entered share and only makes sure the right button
    // is checked. The pointer is tested because the status notice has no mode buttons.
    if (m_statusError || byPlayer == m_byPlayer) {
        if (m_playerMode)
            (byPlayer ? m_playerMode : m_merchantMode)->setChecked(true);
        return;
    }
    m_byPlayer = byPlayer;
    (byPlayer ? m_playerMode : m_merchantMode)->setChecked(true);
    m_switching = true;
    // The entry belonged to the other party, so it is dropped: 80 meant for the player must not
    // turn into 80 for the merchant. The fee does not depend on the mode and stays.
    m_share->clear();
    m_switching = false;
    setError(std::nullopt);
    refresh();
}

void SettlementDialog::refresh()
{
    if (m_statusError)
        return;
    m_shareLabel->setText(m_byPlayer ? QStringLiteral("打手金额") : QStringLiteral("商家结算金额"));
    m_shareHelp->setText(m_byPlayer ? QStringLiteral("打手最终获得的金额") : QStringLiteral("商家获得的金额"));
    m_share->setPlaceholderText(m_byPlayer ? QStringLiteral("打手最终获得") : QStringLiteral("商家获得的金额"));
    // Each amount is converted to cents before adding, so the sum is exact. run builds the total
    // in the same way, and both must stay alike for the shown rest to match the check.
    const qint64 total = money::fromDouble(m_order.amount).value_or(0) + money::fromDouble(m_order.deposit).value_or(0);
    const auto rest = settlement_form::remaining(total, m_fee->text(), m_share->text());
    // The line disappears as soon as either field does not parse. When shown, it names the party
    // that is not being entered, and a negative rest is displayed too.
    m_remainingBox->setVisible(rest.has_value());
    if (rest)
        m_remaining->setText((m_byPlayer ? QStringLiteral("商家结算") : QStringLiteral("打手金额"))
                             + QStringLiteral(" (自动计算): ") + QStringLiteral("¥") + money::text(*rest));
}

QString SettlementDialog::errorText() const
{
    // Also answers for a dialog showing the status notice, where no box exists. isHidden reflects
    // the box itself, whether or not the dialog is on screen.
    return m_errorBox && !m_errorBox->isHidden() ? m_error->text() : QString();
}

QString SettlementDialog::remainingText() const
{
    return m_remainingBox && !m_remainingBox->isHidden() ? m_remaining->text() : QString();
}

QString SettlementDialog::shareLabel() const
{
    return m_shareLabel ? m_shareLabel->text() : QString();
}

void SettlementDialog::setError(const std::optional<QString> &t)
{
    if (!m_errorBox)
        return;
    m_error->setText(t.value_or(QString()));
    m_errorBox->setVisible(t.has_value());
}

// Reached only from run, and so only when the form was built, which is why the fields are used
// here without a test. Focus is held before disabling, since Qt takes it from a disabled widget,
// and restored after enabling.
void SettlementDialog::setSubmitting(bool submitting)
{
    if (submitting)
        m_busyFocus.hold(this);
    m_submitting = submitting;
    m_fee->setEnabled(!submitting);
    m_share->setEnabled(!submitting);
    m_playerMode->setEnabled(!submitting);
    m_merchantMode->setEnabled(!submitting);
    m_cancel->setEnabled(!submitting);
    m_submit->setEnabled(!submitting);
    m_spinner->setVisible(submitting);
    m_submit->setText(submitting ? QString()
                                 : QStringLiteral("提交")
                                       + (status() == OrderStatus::inArbitration ? QStringLiteral("裁决") : QStringLiteral("结算")));
    if (!submitting)
        m_busyFocus.restore();
}

void SettlementDialog::submit()
{
    // submit can be reached other than through the button, so it checks for itself that there is a
    // form and that no request is running.
    if (m_statusError || m_submitting)
        return;
    utils::fireAndForget("SettlementDialog", [this]() { return run(); });
}

QCoro::Task<> SettlementDialog::run()
{
    // The old message goes first, so that a new attempt does not show it next to fresh input.
    setError(std::nullopt);
    const money::Parsed fee = money::parse(m_fee->text().trimmed());
    // Only text that is no number is reported as missing here. An amount too large to parse has
    // its own status and is caught by the last check, with the matching message.
    if (fee.status == money::ParseStatus::NotANumber) {
        setError(QStringLiteral("请填写平台手续费"));
        co_return;
    }
    const money::Parsed share = money::parse(m_share->text().trimmed());
    if (share.status == money::ParseStatus::NotANumber) {
        setError(m_byPlayer ? QStringLiteral("请填写打手结算金额") : QStringLiteral("请填写商家结算金额"));
        co_return;
    }
    // cents is looked at only after a successful parse. The filter removes signs from typed input,
    // but text set by code passes only through textChanged, so the sign is checked here as well.
    if ((fee.ok() && fee.cents < 0) || (share.ok() && share.cents < 0)) {
        setError(QStringLiteral("金额不能为负数"));
        co_return;
    }
    const qint64 total = money::fromDouble(m_order.amount).value_or(0) + money::fromDouble(m_order.deposit).value_or(0);
    // The rest may be zero but not negative. With a total of 12000 cents and a fee of 500, a share
    // of 11500 passes and 11600 is refused. The ok tests come first, so the subtraction sees only
    // parsed values.
    if (!fee.ok() || !share.ok() || total - fee.cents - share.cents < 0) {
        setError(QStringLiteral("输入金额过大"));
        co_return;
    }
    setSubmitting(true);
    const utils::LifetimeGuard alive = utils::guard(this);
    // What the request needs is copied into the coroutine frame, along with the port and its
    // captures, so the wait does not depend on the dialog staying alive.
    const QString orderNo = m_order.orderNo;
    const bool arbitration = status() == OrderStatus::inArbitration;
    // Exactly one of the two shares is passed, the one the user entered. The calculated rest is
    // only displayed and is not sent.
    const std::optional<qint64> player = m_byPlayer ? std::optional<qint64>(share.cents) : std::nullopt;
    const std::optional<qint64> merchant = m_byPlayer ? std::nullopt : std::optional<qint64>(share.cents);
    auto settle = m_ports.settle;
    Result<OrderDetail> r = co_await settle(orderNo, arbitration, fee.cents, player, merchant);
    // If the dialog was destroyed or closed during the wait, the answer is dropped and the success
    // callback is not called. The guard comes first because isVisible needs a live object.
    if (!alive || !isVisible())
        co_return;
    if (r.isSuccess()) {
        if (m_onSuccess)
            m_onSuccess();
        // The callback is foreign code and may destroy the dialog, so the guard is asked again
        // before any member is touched.
        if (!alive)
            co_return;
        // Stored before done, because finishing the dialog is what lets show go on and read it.
        m_result = r.data();
        done(QDialog::Accepted);
    } else {
        // After a failure the entries are still in place, and the user can correct them or submit
        // again.
        setSubmitting(false);
        setError(r.message());
    }
}

QCoro::Task<std::optional<OrderDetail>> SettlementDialog::show(QWidget *context, OrderDetail order,
                                                               std::function<void()> onSuccess, SettlementPorts ports)
{
    // Held by QPointer because the parent may delete the dialog while this coroutine waits; the
    // result then stays empty.
    QPointer<SettlementDialog> dlg = new SettlementDialog(std::move(order), std::move(onSuccess), std::move(ports), context);
    // Must come before the wait, which would end at once for a dialog that is still hidden.
    dlg->open();
    OrderDialogFinished finished{dlg.data()};
    co_await finished;
    std::optional<OrderDetail> result;
    if (dlg) {
        // The order is copied out before the dialog is scheduled for deletion. After a cancel or
        // the status notice it is empty.
        result = dlg->resultOrder();
        dlg->deleteLater();
    }
    co_return result;
}

#include "moc_settlement_dialog.cpp"
