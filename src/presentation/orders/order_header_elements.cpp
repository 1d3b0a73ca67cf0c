#include "presentation/orders/order_header_elements.h"

#include "presentation/orders/order_status_look.h"
#include "presentation/orders/order_style.h"
#include "ui/theme.h"
#include "utils/money.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimeZone>
#include <QVBoxLayout>

namespace {

constexpr int kBadgeCircle = 18;
constexpr int kBadgeIcon = 12;
constexpr int kBadgeGap = 8;
constexpr int kBadgeTextSize = 14;
constexpr int kAmountIconSize = 17;
constexpr int kDepositIconSize = 16;
constexpr int kFigureIconGap = 2;
constexpr int kCaptionSize = 13;
constexpr int kSingleSize = 15;
constexpr int kChangedSize = 14;
constexpr int kOldSize = 11;

constexpr int kCountdownCaptionSize = 12;
constexpr int kHourglassSize = 16;
constexpr int kCountdownSize = 13;

void setLabelColor(QLabel *l, quint32 color)
{
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, theme::argb(color));
    l->setPalette(pal);
}

} // namespace

namespace order_ui {

QLabel *plainLabel(const QString &text, int size, quint32 color, int weight, QWidget *parent)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(size, weight));
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, theme::argb(color));
    l->setPalette(pal);
    return l;
}

StatusStyle statusStyle(OrderStatus status)
{
    const auto glyph = [status] {
        switch (status) {
        case OrderStatus::inProgress:
            return OrderGlyph::play;
        case OrderStatus::pendingConfirmation:
            return OrderGlyph::assignment;
        case OrderStatus::inAcceptance:
            return OrderGlyph::cached;
        case OrderStatus::inArbitration:
            return OrderGlyph::shield;
        case OrderStatus::pendingSettlement:
            return OrderGlyph::wallet;
        case OrderStatus::completed:
            return OrderGlyph::check;
        case OrderStatus::unknown:
            break;
        }
        return OrderGlyph::warning;
    };
    return {order_status::label(status), theme::argb(order_status::color(status)), glyph()};
}

QString formatDuration(qint64 ms)
{
    const bool negative = ms < 0;
    const qint64 minutesTotal = (negative ? -ms : ms) / 60'000;
    const QString body = QStringLiteral("%1小时%2分").arg(minutesTotal / 60).arg(minutesTotal % 60);
    return (negative ? QStringLiteral("已超时 ") : QStringLiteral("剩余 ")) + body;
}

qint64 calculateRemainingTime(const std::optional<QString> &deadline)
{
    if (!deadline)
        return 0;
    QString text = deadline->trimmed();
    if (text.size() > 10 && text.at(10) == QLatin1Char(' '))
        text[10] = QLatin1Char('T');
    QDateTime t = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!t.isValid())
        t = QDateTime::fromString(text, Qt::ISODate);
    if (!t.isValid())
        return 0;
    return t.toMSecsSinceEpoch() - utils::Clock::instance().nowMs();
}

QString countdownCaption(OrderStatus status)
{
    switch (status) {
    case OrderStatus::inProgress:
        return QStringLiteral("打手剩余时间");
    case OrderStatus::pendingConfirmation:
        return QStringLiteral("确认剩余时间");
    case OrderStatus::inAcceptance:
        return QStringLiteral("验收剩余时间");
    case OrderStatus::pendingSettlement:
        return QStringLiteral("支付剩余时间");
    default:
        return QStringLiteral("剩余时间");
    }
}

std::optional<QString> countdownDeadline(const OrderDetail &o)
{
    switch (order_status::fromInt(o.status)) {
    case OrderStatus::inProgress:
        return o.deadline;
    case OrderStatus::pendingConfirmation:
        return o.confirmDeadline.value_or(o.deadline);
    case OrderStatus::inAcceptance:
        return o.acceptanceDeadline.value_or(o.deadline);
    case OrderStatus::pendingSettlement:
        return o.paymentDeadline.value_or(o.deadline);
    default:
        return std::nullopt;
    }
}

QString figureText(double yuan)
{
    return money::wholeYuanText(money::fromDouble(yuan).value_or(0));
}

std::optional<QString> figureText(const std::optional<double> &yuan)
{
    if (!yuan)
        return std::nullopt;
    return figureText(*yuan);
}

bool hasRemark(const QString &shown, const std::optional<QString> &other)
{
    return (other && !other->trimmed().isEmpty()) || !shown.trimmed().isEmpty();
}

int popoverLeft(qreal anchorCenterX, int windowWidth)
{
    int left = int(anchorCenterX - kPopoverWidth / 2.0);
    if (left + kPopoverWidth > windowWidth)
        left = windowWidth - kPopoverWidth - kPopoverMargin;
    if (left < kPopoverMargin)
        left = kPopoverMargin;
    return left;
}

QPainterPath arrowMenuPath(const QSizeF &size, qreal tipX)
{
    const qreal w = size.width();
    const qreal h = size.height();
    const qreal top = kArrowHeight;
    const qreal r = kArrowRadius;
    QPainterPath path(QPointF(tipX, 0));
    path.lineTo(tipX + kArrowHeight, top);
    path.lineTo(w - r, top);
    path.arcTo(QRectF(w - 2 * r, top, 2 * r, 2 * r), 90, -90);
    path.lineTo(w, h - r);
    path.arcTo(QRectF(w - 2 * r, h - 2 * r, 2 * r, 2 * r), 0, -90);
    path.lineTo(r, h);
    path.arcTo(QRectF(0, h - 2 * r, 2 * r, 2 * r), 270, -90);
    path.lineTo(0, top + r);
    path.arcTo(QRectF(0, top, 2 * r, 2 * r), 180, -90);
    path.lineTo(tipX - kArrowHeight, top);
    path.closeSubpath();
    return path;
}

} // namespace order_ui

// ---- badge

namespace {

class BadgeCircle : public QWidget {
public:
    BadgeCircle(const order_ui::StatusStyle &style, QWidget *parent) : QWidget(parent), m_style(style)
    {
        setFixedSize(kBadgeCircle, kBadgeCircle);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(m_style.color, 1));
        p.setBrush(Qt::NoBrush);
        p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
        const qreal off = (kBadgeCircle - kBadgeIcon) / 2.0;
        paintOrderGlyph(p, m_style.glyph, QRectF(off, off, kBadgeIcon, kBadgeIcon), m_style.color);
    }

private:
    order_ui::StatusStyle m_style;
};

} // namespace

OrderStatusBadge::OrderStatusBadge(OrderStatus status, QWidget *parent) : QWidget(parent)
{
    const order_ui::StatusStyle style = order_ui::statusStyle(status);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kBadgeGap);
    row->addWidget(new BadgeCircle(style, this));
    m_label = order_ui::plainLabel(style.label, kBadgeTextSize, style.color.rgba(), QFont::Bold, this);
    m_label->setObjectName("statusLabel");
    row->addWidget(m_label);
}

QString OrderStatusBadge::label() const
{
    return m_label->text();
}

// ---- figures

OrderFigure::OrderFigure(Kind kind, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    const bool amount = kind == Kind::amount;
    row->addWidget(new OrderGlyphView(amount ? OrderGlyph::yenCircle : OrderGlyph::shieldCheck,
                                      theme::argb(order_style::kMetaText), amount ? kAmountIconSize : kDepositIconSize,
                                      this));
    row->addSpacing(kFigureIconGap);
    row->addWidget(order_ui::plainLabel(amount ? QStringLiteral("订单金额: ") : QStringLiteral("打手押金: "), kCaptionSize,
                              order_style::kCaptionText, QFont::Normal, this));
    m_single = order_ui::plainLabel(QString(), kSingleSize, order_style::kCaptionText, QFont::Bold, this);
    QFont italic = m_single->font();
    italic.setItalic(true);
    m_single->setFont(italic);
    m_single->setObjectName("figureSingle");
    row->addWidget(m_single);
    auto *pair = new QWidget(this);
    auto *col = new QVBoxLayout(pair);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    m_first = order_ui::plainLabel(QString(), kChangedSize, order_style::kRed, QFont::Bold, pair);
    m_first->setObjectName("figureFirst");
    m_second = order_ui::plainLabel(QString(), kOldSize, order_style::kCaptionText, QFont::Normal, pair);
    m_second->setObjectName("figureSecond");
    QFont struck = m_second->font();
    struck.setStrikeOut(true);
    m_second->setFont(struck);
    col->addWidget(m_first);
    col->addWidget(m_second);
    row->addWidget(pair);
    pair->hide();
}

void OrderFigure::setValues(const QString &first, const std::optional<QString> &second)
{
    m_changed = second && *second != first;
    m_single->setText(QStringLiteral("¥") + first);
    m_first->setText(QStringLiteral("¥") + first);
    m_second->setText(second ? QStringLiteral("¥") + *second : QString());
    m_single->setVisible(!m_changed);
    m_first->parentWidget()->setVisible(m_changed);
}

QString OrderFigure::firstText() const
{
    return m_changed ? m_first->text() : m_single->text();
}

QString OrderFigure::secondText() const
{
    return m_changed ? m_second->text() : QString();
}

// ---- countdown

OrderCountdown::OrderCountdown(QWidget *parent) : QWidget(parent)
{
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(2);
    m_caption = order_ui::plainLabel(QString(), kCountdownCaptionSize, theme::kGreyDark, QFont::Normal, this);
    m_caption->setObjectName("countdownCaption");
    col->addWidget(m_caption);
    auto *row = new QHBoxLayout;
    row->setSpacing(2);
    m_glass = new OrderGlyphView(OrderGlyph::hourglass, theme::argb(order_style::kStrongText), kHourglassSize, this);
    row->addWidget(m_glass);
    m_time = order_ui::plainLabel(QString(), kCountdownSize, order_style::kStrongText, QFont::Normal, this);
    m_time->setObjectName("countdownText");
    row->addWidget(m_time);
    row->addStretch(1);
    col->addLayout(row);
    m_timer.startPeriodic(kTickMs, [this] { recompute(); });
}

void OrderCountdown::setOrder(const OrderDetail &order)
{
    const std::optional<QString> deadline = order_ui::countdownDeadline(order);
    const OrderStatus status = order_status::fromInt(order.status);
    const bool changed = !m_hasOrder || deadline != m_deadline || status != m_status;
    m_hasOrder = true;
    m_deadline = deadline;
    m_status = status;
    m_caption->setText(order_ui::countdownCaption(status));
    if (changed)
        recompute();
}

void OrderCountdown::recompute()
{
    m_remaining = order_ui::calculateRemainingTime(m_deadline);
    const quint32 color = m_remaining < 0 ? order_style::kWarning : order_style::kStrongText;
    m_time->setText(order_ui::formatDuration(m_remaining));
    setLabelColor(m_time, color);
    m_glass->setColor(theme::argb(color));
}

QString OrderCountdown::text() const
{
    return m_time->text();
}

QString OrderCountdown::caption() const
{
    return m_caption->text();
}
