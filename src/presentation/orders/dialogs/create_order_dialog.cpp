/*
 * Builds the form for creating or changing an order, checks what was typed and sends it through
 * one of two injected ports. A click goes through submit to run, which has order_form::check turn
 * the four texts into cents, minutes and a trimmed remark, then computes the deadline, locks the
 * form and awaits the port. The optional order chooses between the create and modify paths
 * throughout. A success stores the order before closing, because show reads it once its wait on
 * the dialog ends; a failure unlocks the form and shows the message for another try.
 */
#include "presentation/orders/dialogs/create_order_dialog.h"

#include "presentation/orders/dialogs/order_dialog_wait.h"
#include "presentation/orders/order_style.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/lifetime.h"
#include "utils/money.h"

#include <QDebug>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QUuid>
#include <QVBoxLayout>

namespace {

constexpr int kLabelSize = 13;
constexpr int kLabelGap = 6;
constexpr int kFieldHeight = 40;
constexpr int kFieldRadius = 8;
constexpr int kFieldTextSize = 14;
constexpr int kRowGap = 16;
constexpr int kColumnGap = 12;
constexpr int kRemarkLines = 4;
constexpr int kErrorSize = 12;
constexpr int kSubmitHeight = 44;
constexpr int kFooterSize = 12;

const QString kTimeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
const QString kTooLarge = QStringLiteral("金额不能超过100000000元");
const QString kNotPlainDecimal = QStringLiteral("订单金额格式不正确，请填写如 100 或 99.50 的数字");
const QString kDepositNotPlainDecimal = QStringLiteral("打手押金格式不正确，请填写如 100 或 99.50 的数字");
const QString kHoursNotPlainDecimal = QStringLiteral("时效格式不正确，请填写如 24 或 1.5 的数字");

QLabel *fieldLabel(const QString &text, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::font(kLabelSize, QFont::Medium));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(order_style::kNeutralText)));
    return l;
}

// A field box with an optional fixed text before or after the input.
QWidget *fieldBox(QLineEdit *edit, const QString &prefix, const QString &suffix, QWidget *parent)
{
    auto *box = new QFrame(parent);
    box->setObjectName("fieldBox");
    box->setFixedHeight(kFieldHeight);
    // The selector names this one object. A bare rule or a QFrame rule would also reach the child
    // labels, since QLabel derives from QFrame, and draw the border around the prefix and suffix
    // too.
    box->setStyleSheet(QStringLiteral("#fieldBox { background: %1; border: 1px solid %2; border-radius: %3px; }")
                           .arg(theme::cssColor(order_style::kFieldFill), theme::cssColor(order_style::kNeutralBorder))
                           .arg(kFieldRadius));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 0, 12, 0);
    row->setSpacing(2);
    const auto fixed = [box](const QString &t) {
        auto *l = new QLabel(t, box);
        l->setFont(theme::font(kFieldTextSize));
        l->setStyleSheet(QStringLiteral("color: %1; background: transparent;").arg(theme::cssColor(order_style::kNeutralText)));
        return l;
    };
    if (!prefix.isEmpty())
        row->addWidget(fixed(prefix));
    // The inputs are created without a parent and the box adopts them here, between prefix and
    // suffix. The stretch of 1 below lets the input take the width that the fixed texts leave.
    edit->setParent(box);
    edit->setFrame(false);
    edit->setFont(theme::font(kFieldTextSize));
    edit->setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
    row->addWidget(edit, 1);
    if (!suffix.isEmpty())
        row->addWidget(fixed(suffix));
    return box;
}

// Hours as exact decimal text to whole minutes, halves away from zero; none for no number.
std::optional<qint64> minutesOf(const QString &text, bool *tooLarge)
{
    // Sign, whole digits and fraction are each optional, so "5.", ".5" and "-2" match. So do ""
    // and ".", which is why the test below also asks for a digit on at least one side of the
    // point.
    static const QRegularExpression re(QStringLiteral("^([+-]?)(\\d*)(?:\\.(\\d*))?$"));
    const auto m = re.match(text);
    if (!m.hasMatch() || (m.captured(2).isEmpty() && m.captured(3).isEmpty()))
        return std::nullopt;
    const QString whole = m.captured(2).isEmpty() ? QStringLiteral("0") : m.captured(2);
    // The fraction becomes exactly six digits, cut or padded with zeros, so it can be read as
    // millionths of an hour: "5" turns into 500000.
    QString frac = m.captured(3).left(6);
    frac = frac.leftJustified(6, QLatin1Char('0'));
    // Leading zeros do not make a number large.
    QString digits = whole;
    while (digits.size() > 1 && digits.startsWith(QLatin1Char('0')))
        digits.remove(0, 1);
    // The length is tested first, so a very long run of digits is refused before toLongLong could
    // fail on it. With leading zeros gone, "0008760" counts as 8760 and passes.
    if (digits.size() > 6 || digits.toLongLong() > order_form::kMaxHours) {
        *tooLarge = true;
        return std::nullopt;
    }
    // Integer arithmetic avoids binary rounding. "1.5" gives 1500000 millionths, times 60 is
    // 90000000, and adding half a unit before dividing leaves 90 minutes. "0.025" is 1.5 minutes
    // and becomes 2.
    const qint64 micro = digits.toLongLong() * 1'000'000 + frac.toLongLong();
    qint64 minutes = (micro * 60 + 500'000) / 1'000'000;
    // The sign is applied after rounding, so negative values round by size, like positive ones. A
    // negative result then fails the minimum in check.
    if (m.captured(1) == QLatin1String("-"))
        minutes = -minutes;
    return minutes;
}

} // namespace

namespace order_form {

// The checks run in a fixed order and the first failure returns, so the user sees one message at a
// time. When error is set, the other members may be only partly filled; callers must test error
// before using them.
Checked check(const Input &in)
{
    Checked out;
    const QString amountText = in.amount.trimmed();
    if (amountText.isEmpty()) {
        out.error = QStringLiteral("请输入订单金额");
        return out;
    }
    const money::Parsed amount = money::parse(amountText);
    if (amount.status == money::ParseStatus::TooLarge) {
        out.error = kTooLarge;
        return out;
    }
    // A number written in a form the field does not take gets a message about the format. Text
    // that is no number at all falls through to the next check and is reported as not above zero.
    if (amount.status == money::ParseStatus::NotANumber && money::isNumberOutOfPlainForm(amountText)) {
        out.error = kNotPlainDecimal;
        return out;
    }
    if (!amount.ok() || amount.cents <= 0) {
        out.error = QStringLiteral("订单金额必须大于0");
        return out;
    }
    out.amountCents = amount.cents;
    out.remark = in.remark.trimmed();
    // The limit applies after trimming, so surrounding blanks do not count. QString::size counts
    // UTF-16 units, so a character outside the basic plane, such as many emoji, uses two of the
    // 144.
    if (out.remark.size() > kMaxRemark) {
        out.error = QStringLiteral("备注最长144个字符");
        return out;
    }
    const QString hoursText = money::asciiDigits(in.hours.trimmed());
    // Only text that is no number at all stands for the usual day; infinities and exponents
    // are numbers this field does not take.
    if (money::isNumberOutOfPlainForm(hoursText)) {
        out.error = kHoursNotPlainDecimal;
        return out;
    }
    // minutesOf returns nothing both for text without a number and for too many hours. The
    // separate flag tells them apart, so that an excessive value is refused instead of turning
    // into the default.
    bool hoursTooLarge = false;
    const auto minutes = minutesOf(hoursText, &hoursTooLarge);
    if (hoursTooLarge) {
        out.error = QStringLiteral("时效不能超过8760小时");
        return out;
    }
    // An empty field gives 1440 minutes here. Entered values are compared after rounding: "0.08"
    // is 4.8 minutes, becomes 5 and is accepted, while "0.07" becomes 4 and is refused.
    out.minutes = minutes.value_or(24 * 60);
    if (out.minutes < kMinMinutes) {
        out.error = QStringLiteral("最少要有5分钟的时效");
        return out;
    }
    const QString depositText = in.deposit.trimmed();
    const money::Parsed deposit = money::parse(depositText);
    if (deposit.status == money::ParseStatus::TooLarge) {
        out.error = kTooLarge;
        return out;
    }
    if (deposit.status == money::ParseStatus::NotANumber && money::isNumberOutOfPlainForm(depositText)) {
        out.error = kDepositNotPlainDecimal;
        return out;
    }
    // Unlike the amount, the deposit may be left out: an empty field or text that is no number
    // counts as 0. A value of 0 is valid, and only a negative one is refused.
    out.depositCents = deposit.ok() ? deposit.cents : 0;
    if (out.depositCents < 0) {
        out.error = QStringLiteral("打手押金不能为负数");
        return out;
    }
    return out;
}

QString deadlineText(const QDateTime &now, qint64 minutes)
{
    // The conversion to local time comes first because the text carries no zone. With a local time
    // of 23:30:00 and 90 minutes, the result reads 01:00:00 on the next day.
    return now.toLocalTime().addSecs(minutes * 60).toString(kTimeFormat);
}

QString initialHours(const QString &deadline, const QDateTime &now)
{
    if (deadline.trimmed().isEmpty())
        return QStringLiteral("24");
    QString text = deadline.trimmed();
    // Index 10 is the separator right after a ten-character date. Replacing a space there with T
    // gives the ISO form that the parser below is asked for.
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    // An unreadable deadline starts from the usual day.
    if (!t.isValid())
        return QStringLiteral("24");
    // Part minutes are dropped. A deadline that has passed or is less than five minutes away is
    // raised to the minimum, so the field starts with a value that check accepts.
    qint64 minutes = (t.toMSecsSinceEpoch() - now.toMSecsSinceEpoch()) / 60'000;
    if (minutes < kMinMinutes)
        minutes = kMinMinutes;
    if (minutes % 60 == 0)
        return QString::number(minutes / 60);
    // Part hours are shown with one decimal: 90 minutes gives "1.5" and 100 gives "1.7". The
    // minimum of 5 minutes shows as "0.1", which minutesOf reads back as 6 and so stays above the
    // limit.
    return QString::number(double(minutes) / 60.0, 'f', 1);
}

} // namespace order_form

// The base class is initialised before the members, so the title can still look at the order
// parameter before m_order takes it over by move. Keep that test in the base initialiser on the
// parameter, since m_order does not exist yet at that point.
CreateOrderDialog::CreateOrderDialog(QString teamId, std::optional<OrderDetail> order, CreateOrderPorts ports,
                                     QWidget *parent)
    : BaseDialog(Options{order ? QStringLiteral("修改订单信息") : QStringLiteral("创建担保订单"), kWidth, true,
                         QMargins(24, 20, 24, 20)},
                 parent),
      m_teamId(std::move(teamId)), m_order(std::move(order)), m_ports(std::move(ports)),
      m_key(QUuid::createUuid().toString(QUuid::WithoutBraces).toLower())
{
    setObjectName("createOrderDialog");
    auto *body = new QWidget;
    auto *col = new QVBoxLayout(body);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    m_amount = new QLineEdit;
    m_amount->setObjectName("amountField");
    m_amount->setPlaceholderText(QStringLiteral("0"));
    m_amount->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    m_deposit = new QLineEdit;
    m_deposit->setObjectName("depositField");
    m_deposit->setPlaceholderText(QStringLiteral("0"));
    m_deposit->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    auto *pair = new QHBoxLayout;
    pair->setSpacing(kColumnGap);
    // Both money fields share one layout and differ only in caption and input. Equal stretch keeps
    // the two columns at the same width.
    for (const auto &[label, edit] : {std::pair{QStringLiteral("订单金额 (元)"), m_amount},
                                      std::pair{QStringLiteral("打手押金 (元)"), m_deposit}}) {
        auto *c = new QVBoxLayout;
        c->setSpacing(kLabelGap);
        c->addWidget(fieldLabel(label, body));
        c->addWidget(fieldBox(edit, QStringLiteral("¥ "), QString(), body));
        pair->addLayout(c, 1);
    }
    col->addLayout(pair);
    col->addSpacing(kRowGap);

    m_hours = new QLineEdit;
    m_hours->setObjectName("hoursField");
    m_hours->setPlaceholderText(QStringLiteral("24"));
    m_hours->setInputMethodHints(Qt::ImhDigitsOnly);
    col->addWidget(fieldLabel(QStringLiteral("时效 (小时)"), body));
    col->addSpacing(kLabelGap);
    col->addWidget(fieldBox(m_hours, QString(), QStringLiteral("H"), body));
    col->addSpacing(kRowGap);

    col->addWidget(fieldLabel(QStringLiteral("备注 (选填)"), body));
    col->addSpacing(kLabelGap);
    m_remark = new QPlainTextEdit(body);
    m_remark->setObjectName("remarkField");
    m_remark->setPlaceholderText(QStringLiteral("请输入特殊要求或详情..."));
    m_remark->setFont(theme::font(kFieldTextSize));
    // Tab moves to the next control instead of putting a tab character into the remark.
    m_remark->setTabChangesFocus(true);
    // The height follows from the font set above, so the font must come first: four line spacings
    // plus 20 pixels of room for padding and border.
    m_remark->setFixedHeight(QFontMetrics(m_remark->font()).lineSpacing() * kRemarkLines + 20);
    m_remark->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %2; border-radius: %3px;"
                                           " padding: 4px 8px; }")
                                .arg(theme::cssColor(order_style::kFieldFill), theme::cssColor(order_style::kNeutralBorder))
                                .arg(kFieldRadius));
    col->addWidget(m_remark);
    col->addSpacing(12);

    m_error = new QLabel(body);
    m_error->setObjectName("formError");
    // Messages from the ports are shown here, so the format is fixed to plain text and any markup
    // in them appears literally.
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(theme::font(kErrorSize));
    m_error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(order_style::kRed)));
    m_error->hide();
    col->addWidget(m_error);
    col->addSpacing(8);

    m_submit = new QPushButton(QStringLiteral("✓  ") + (isModify() ? QStringLiteral("修改订单") : QStringLiteral("创建订单")),
                               body);
    m_submit->setObjectName("submitOrder");
    m_submit->setFixedHeight(kSubmitHeight);
    m_submit->setFont(theme::font(15, QFont::Medium));
    m_submit->setCursor(Qt::PointingHandCursor);
    QColor dim = theme::argb(order_style::kPrimary);
    dim.setAlphaF(0.5);
    // QString::arg fills the lowest-numbered marker left, not the first in the text. The
    // two-argument call takes %1 and %2 and the next call takes %3, although %3 stands first.
    // HexArgb is needed because the plain colour name would lose the half transparency.
    m_submit->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: 8px; }"
                                           "QPushButton:disabled { background: %2; }")
                                .arg(theme::cssColor(order_style::kPrimary), dim.name(QColor::HexArgb)).arg(theme::cssColor(theme::kWhite)));
    // The spinner sits in a layout inside the button, centred over the place of the caption, which
    // setSubmitting empties while the spinner shows.
    auto *spinRow = new QHBoxLayout(m_submit);
    spinRow->setContentsMargins(0, 0, 0, 0);
    m_spinner = new DotLoading(5, 4, theme::argb(theme::kWhite), m_submit);
    spinRow->addWidget(m_spinner, 0, Qt::AlignCenter);
    m_spinner->hide();
    col->addWidget(m_submit);
    col->addSpacing(12);

    auto *footer = new QLabel(body);
    footer->setObjectName("termsLine");
    footer->setTextFormat(Qt::RichText);
    footer->setTextInteractionFlags(Qt::NoTextInteraction);
    footer->setAlignment(Qt::AlignHCenter);
    footer->setFont(theme::font(kFooterSize));
    footer->setText(QStringLiteral("<span style='color:%1'>提交即代表同意 </span><span style='color:%2'>平台担保条款</span>"
                                   "<span style='color:%1'>.</span>")
                        .arg(theme::argb(order_style::kMetaText).name(), theme::argb(order_style::kPrimary).name()));
    col->addWidget(footer);
    setBody(body);

    // In modify mode each field starts from the order, and amounts that cannot be converted start
    // as 0. The same conversions are used in run to find out what changed, so keep both places
    // alike.
    if (m_order) {
        m_amount->setText(money::shortText(money::fromDouble(m_order->amount).value_or(0)));
        m_deposit->setText(money::shortText(money::fromDouble(m_order->deposit).value_or(0)));
        m_hours->setText(order_form::initialHours(m_order->deadline, utils::Clock::instance().now()));
        m_remark->setPlainText(m_order->remark);
    } else {
        m_hours->setText(QStringLiteral("24"));
    }
    connect(m_submit, &QPushButton::clicked, this, &CreateOrderDialog::submit);
}

QString CreateOrderDialog::errorText() const
{
    // isHidden looks at the label's own state. isVisible would also be false whenever the dialog
    // itself is not on screen, and the message would then be lost to callers.
    return m_error->isHidden() ? QString() : m_error->text();
}

void CreateOrderDialog::setError(const std::optional<QString> &text)
{
    m_error->setText(text.value_or(QString()));
    m_error->setVisible(text.has_value());
}

// Switches the whole form between editing and waiting. Focus is held before the widgets are
// disabled, because disabling the focused widget makes Qt move the focus away, and restored only
// after they are enabled again, because a disabled widget cannot take it.
void CreateOrderDialog::setSubmitting(bool submitting)
{
    if (submitting)
        m_busyFocus.hold(this);
    m_submitting = submitting;
    // While a request is under way the dialog is set not to be dismissible, so that its answer
    // still finds the form open.
    setDismissible(!submitting);
    for (QWidget *w : {static_cast<QWidget *>(m_amount), static_cast<QWidget *>(m_deposit),
                       static_cast<QWidget *>(m_hours), static_cast<QWidget *>(m_remark)})
        w->setEnabled(!submitting);
    m_submit->setEnabled(!submitting);
    m_spinner->setVisible(submitting);
    m_submit->setText(submitting ? QString()
                                 : QStringLiteral("✓  ")
                                       + (isModify() ? QStringLiteral("修改订单") : QStringLiteral("创建订单")));
    if (!submitting)
        m_busyFocus.restore();
}

void CreateOrderDialog::submit()
{
    // The button is disabled during a request, but submit is a public slot and can be called
    // directly, so the flag keeps a second request from starting.
    if (m_submitting)
        return;
    utils::fireAndForget("CreateOrderDialog", [this]() { return run(); });
}

QCoro::Task<> CreateOrderDialog::run()
{
    // The texts are read once, before the first suspension. From here on only the checked values
    // are used, so the request matches what was validated.
    const order_form::Checked c = order_form::check(
        {m_amount->text(), m_deposit->text(), m_hours->text(), m_remark->toPlainText()});
    if (c.error) {
        setError(c.error);
        co_return;
    }
    const QString deadline = order_form::deadlineText(utils::Clock::instance().now(), c.minutes);
    qDebug().noquote() << "deadline: " + deadline;
    setSubmitting(true);
    setError(std::nullopt);
    // Taken before the wait, so that after it the coroutine can tell whether the dialog still
    // exists.
    const utils::LifetimeGuard alive = utils::guard(this);

    if (!m_order) {
        // Copies live in the coroutine frame and stay valid if the dialog is destroyed during the
        // wait. Copying the port also keeps alive whatever its callable has captured.
        const QString tid = m_teamId;
        const QString key = m_key;
        auto create = m_ports.create;
        Result<OrderDetail> r = co_await create(tid, c.amountCents, c.depositCents, deadline, c.remark, key);
        // The guard is tested first because isVisible is a call on this. A dialog that was closed
        // in the meantime ignores the answer.
        if (!alive || !isVisible())
            co_return;
        if (r.isSuccess()) {
            // The result is stored before done, since closing is what wakes show. On failure the
            // form opens again with m_key unchanged, so the next try carries the same key.
            m_result = r.data();
            done(QDialog::Accepted);
        } else {
            setSubmitting(false);
            setError(r.message());
        }
        co_return;
    }

    const OrderDetail &o = *m_order;
    // An empty optional tells the port that this value was not changed. With an order of 100 and a
    // field of 99.50, only 9950 is passed as the amount, and an equal deposit stays empty.
    std::optional<qint64> amount;
    std::optional<qint64> deposit;
    std::optional<QString> newDeadline;
    std::optional<QString> remark;
    if (c.amountCents != money::fromDouble(o.amount).value_or(0))
        amount = c.amountCents;
    if (c.depositCents != money::fromDouble(o.deposit).value_or(0))
        deposit = c.depositCents;
    if (deadline != o.deadline)
        newDeadline = deadline;
    if (c.remark != o.remark)
        remark = c.remark;
    // With nothing to send, the dialog closes as rejected without a request, and show returns no
    // order.
    if (!amount && !deposit && !newDeadline && !remark) {
        done(QDialog::Rejected);
        co_return;
    }
    // The reference o points into the dialog, so the order number is copied before the wait and o
    // is not used after it.
    const QString orderNo = o.orderNo;
    auto modify = m_ports.modify;
    Result<std::optional<OrderDetail>> r = co_await modify(orderNo, amount, deposit, newDeadline, remark);
    if (!alive || !isVisible())
        co_return;
    if (r.isSuccess()) {
        // A successful change may come back without an order. The dialog then closes as rejected,
        // and the caller gets an empty result just as after a cancel.
        m_result = r.data();
        done(m_result ? QDialog::Accepted : QDialog::Rejected);
    } else {
        setSubmitting(false);
        setError(r.message());
    }
}

QCoro::Task<std::optional<OrderDetail>> CreateOrderDialog::show(QWidget *context, QString teamId,
                                                                std::optional<OrderDetail> order,
                                                                CreateOrderPorts ports)
{
    // The parent may destroy the dialog during the wait. QPointer turns null in that case, and the
    // test below then leaves the result empty.
    QPointer<CreateOrderDialog> dlg = new CreateOrderDialog(std::move(teamId), std::move(order), std::move(ports), context);
    // The dialog must be open before the wait: OrderDialogFinished treats a hidden dialog as
    // already finished and would not suspend.
    dlg->open();
    OrderDialogFinished finished{dlg.data()};
    co_await finished;
    std::optional<OrderDetail> result;
    if (dlg) {
        // The order is read before deletion is scheduled, and deleteLater leaves the actual
        // deletion to the event loop.
        result = dlg->resultOrder();
        dlg->deleteLater();
    }
    co_return result;
}

#include "moc_create_order_dialog.cpp"
