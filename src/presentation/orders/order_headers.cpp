#include "presentation/orders/order_headers.h"

#include "presentation/orders/order_header_elements.h"
#include "presentation/orders/order_remark_link.h"
#include "presentation/orders/order_side_scroll_area.h"
#include "presentation/orders/order_style.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/money.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>

namespace {

constexpr int kInset = 16;
constexpr int kRadius = 8;
constexpr int kDividerWidth = 1;
constexpr int kDividerHeight = 16;
constexpr quint32 kDividerColor = order_style::kHeaderDivider;
constexpr int kDividerGap = 12;
constexpr int kFigureGap = 16;
constexpr int kButtonGap = 8;
constexpr int kButtonHeight = 32;
constexpr int kRatingButtonHeight = 28;
constexpr qreal kBottomLineOpacity = 0.10;
constexpr int kPillHeight = 32;

constexpr quint32 kStandardBlue = order_style::kInProgress;
constexpr quint32 kAccentRed = order_style::kAttention;
constexpr quint32 kBlueFill = order_style::kPrimary;
constexpr quint32 kBlueBorder = order_style::kPrimaryBorder;
constexpr quint32 kNeutralText = order_style::kNeutralText;
constexpr quint32 kNeutralBorder = order_style::kNeutralBorder;
constexpr quint32 kRejectRed = order_style::kRed;
constexpr quint32 kRatingBlue = order_style::kRating;
constexpr quint32 kSettlingColor = order_style::kSettling;
constexpr quint32 kStrongText = order_style::kStrongText;
constexpr quint32 kGreyText = theme::kGreyDark;

struct HeaderTheme {
    quint32 background;
    quint32 theme;
};

HeaderTheme themeFor(OrderStatus kind)
{
    switch (kind) {
    case OrderStatus::inProgress:
        return {order_style::kInProgressBack, kStandardBlue};
    case OrderStatus::pendingConfirmation:
    case OrderStatus::inAcceptance:
        return {order_style::kPendingBack, order_style::kWarning};
    case OrderStatus::inArbitration:
        return {order_style::kArbitrationBack, order_style::kRed};
    case OrderStatus::pendingSettlement:
        return {order_style::kSettlementBack, order_style::kSettling};
    default:
        return {order_style::kCompletedBack, order_style::kCompleted};
    }
}

QWidget *divider(QWidget *parent)
{
    auto *d = new QWidget(parent);
    d->setFixedSize(kDividerWidth, kDividerHeight);
    d->setAutoFillBackground(true);
    QPalette pal = d->palette();
    pal.setColor(QPalette::Window, theme::argb(kDividerColor));
    d->setPalette(pal);
    return d;
}

} // namespace

// A button's style sheet, and where its focus ring goes: the accent along the edge of an
// outlined one, white inside a filled one.
struct OrderButtonLook {
    QString sheet;
    int radius = 0;
    bool filled = false;

    void ring(QPushButton *b) const
    {
        if (filled)
            KeyboardFocus::ringButton(b, radius - focus_mark::kOnFillInset, theme::argb(focus_mark::kOnFillColor),
                                      focus_mark::kOnFillInset);
        else
            KeyboardFocus::ringButton(b, radius);
    }
};

namespace {

OrderButtonLook outlined(quint32 text, quint32 border, int radius)
{
    return {QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: %3px;"
                          " padding: 0 14px; }"
                          "QPushButton:disabled { color: %4; border-color: %5; }")
        .arg(theme::cssColor(text), theme::cssColor(border))
        .arg(radius)
        .arg(theme::argb(text).lighter(160).name(), theme::argb(border).lighter(110).name()),
            radius, false};
}

OrderButtonLook filled(quint32 fill, int radius)
{
    QColor dim = theme::argb(fill);
    dim.setAlphaF(0.5);
    return {QStringLiteral("QPushButton { color: %4; background: %1; border: none; border-radius: %2px; padding: 0 14px; }"
                           "QPushButton:disabled { background: %3; }")
                .arg(theme::cssColor(fill))
                .arg(radius)
                .arg(dim.name(QColor::HexArgb)).arg(theme::cssColor(theme::kWhite)),
            radius, true};
}

// The amount and deposit values and remark texts a header shows: (first, second).
struct Shown {
    QString amount;
    std::optional<QString> amountOld;
    QString deposit;
    std::optional<QString> depositOld;
    QString remark;
    std::optional<QString> remarkOther;
};

Shown shownFor(OrderStatus kind, const OrderDetail &o)
{
    Shown s;
    if (kind == OrderStatus::pendingConfirmation) {
        s.amount = order_ui::figureText(o.pendingAmount.value_or(o.amount));
        s.amountOld = order_ui::figureText(o.amount);
        s.deposit = order_ui::figureText(o.pendingDeposit.value_or(o.deposit));
        s.depositOld = order_ui::figureText(o.deposit);
        s.remark = o.pendingRemark.value_or(o.remark);
        s.remarkOther = o.remark;
    } else {
        s.amount = order_ui::figureText(o.amount);
        s.amountOld = order_ui::figureText(o.pendingAmount);
        s.deposit = order_ui::figureText(o.deposit);
        s.depositOld = order_ui::figureText(o.pendingDeposit);
        s.remark = o.remark;
        s.remarkOther = o.pendingRemark;
    }
    return s;
}

} // namespace

OrderRoles OrderRoles::of(const OrderDetail &order, const std::optional<OrderViewer> &viewer)
{
    OrderRoles r;
    if (!viewer || viewer->accid.isEmpty())
        return r;
    r.merchant = order.merchantAccid == viewer->accid;
    r.player = order.playerAccid == viewer->accid;
    r.service = viewer->role == UserRole::service && order.customerServiceAccid == viewer->accid;
    return r;
}

namespace order_ui {

std::optional<QString> arbitrationInitiator(const OrderDetail &o)
{
    if (o.arbitrationBy) {
        const QString reason = o.arbitrationReason == QStringLiteral("acceptance_rejected") ? QStringLiteral("验收不通过")
                                                                                            : QStringLiteral("发起仲裁");
        if (*o.arbitrationBy == o.merchantAccid)
            return QStringLiteral("商家") + reason;
        if (*o.arbitrationBy == o.playerAccid)
            return QStringLiteral("打手") + reason;
        return std::nullopt;
    }
    if (o.cancelBy) {
        if (*o.cancelBy == o.merchantAccid)
            return QStringLiteral("商家取消");
        if (*o.cancelBy == o.playerAccid)
            return QStringLiteral("打手取消");
    }
    return std::nullopt;
}

QString settlementLine(const OrderDetail &o, const OrderRoles &roles)
{
    const QString merchant = QStringLiteral("商家结算: ¥") + figureText(o.merchantSettlement);
    const QString player = QStringLiteral("打手收入: ¥") + figureText(o.playerAmount);
    if (roles.merchant)
        return merchant;
    if (roles.player)
        return player;
    return merchant + QStringLiteral("  ") + player;
}

} // namespace order_ui

// ---- header

OrderHeader *OrderHeader::create(OrderStatus status, QWidget *parent)
{
    switch (status) {
    case OrderStatus::inProgress:
        return new InProgressOrderHeader(parent);
    case OrderStatus::pendingConfirmation:
        return new PendingConfirmOrderHeader(parent);
    case OrderStatus::inAcceptance:
        return new AcceptanceOrderHeader(parent);
    case OrderStatus::inArbitration:
        return new ArbitrationOrderHeader(parent);
    case OrderStatus::pendingSettlement:
        return new PendingSettlementOrderHeader(parent);
    case OrderStatus::completed:
        return new CompletedOrderHeader(parent);
    default:
        return nullptr;
    }
}

OrderHeader::OrderHeader(OrderStatus kind, QWidget *parent) : QWidget(parent), m_kind(kind)
{
    const HeaderTheme t = themeFor(kind);
    m_background = theme::argb(t.background);
    m_theme = theme::argb(t.theme);
    setObjectName(QStringLiteral("orderHeader%1").arg(int(kind)));

    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(kMargin + kInset, kMargin, kMargin + kInset, kMargin);
    outer->setSpacing(0);
    m_box = new QWidget(this);
    outer->addWidget(m_box);
    auto *row = new QHBoxLayout(m_box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto *badge = new OrderStatusBadge(kind, m_box);
    row->addWidget(badge);
    row->addSpacing(kDividerGap);
    row->addWidget(divider(m_box));
    row->addSpacing(kDividerGap);
    if (kind == OrderStatus::completed)
        buildCompleted();
    else
        buildMiddle();
    setFixedHeight(kHeight + 2 * kMargin);
    m_box->hide();
}

void OrderHeader::buildMiddle()
{
    auto *row = static_cast<QHBoxLayout *>(m_box->layout());
    auto *scroll = new OrderSideScrollArea(m_box);
    scroll->setObjectName("orderHeaderMiddle");
    // Not a Tab stop: it shows nothing of the focus and its texts take no keys.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    scroll->setFadeColor(m_background);
    scroll->viewport()->setAutoFillBackground(false);
    auto *middle = new QWidget;
    middle->setAutoFillBackground(false);
    auto *m = new QHBoxLayout(middle);
    m->setContentsMargins(0, 0, 0, 0);
    m->setSpacing(0);
    m_amount = new OrderFigure(OrderFigure::Kind::amount, middle);
    m->addWidget(m_amount);
    m->addSpacing(kFigureGap);
    m_deposit = new OrderFigure(OrderFigure::Kind::deposit, middle);
    m->addWidget(m_deposit);
    if (m_kind != OrderStatus::inArbitration) {
        m->addSpacing(kDividerGap);
        m->addWidget(divider(middle));
        m->addSpacing(kDividerGap);
        m_countdown = new OrderCountdown(middle);
        m->addWidget(m_countdown);
    }
    if (m_kind == OrderStatus::inArbitration) {
        m_initiatorBox = new QWidget(middle);
        auto *ir = new QHBoxLayout(m_initiatorBox);
        ir->setContentsMargins(0, 0, 0, 0);
        ir->setSpacing(0);
        ir->addSpacing(kDividerGap);
        ir->addWidget(divider(m_initiatorBox));
        ir->addSpacing(kDividerGap);
        ir->addWidget(order_ui::plainLabel(QStringLiteral("发起方: "), 13, kGreyText, QFont::Normal, m_initiatorBox));
        m_initiator = order_ui::plainLabel(QString(), 13, kStrongText, QFont::Bold, m_initiatorBox);
        m_initiator->setObjectName("initiator");
        ir->addWidget(m_initiator);
        m->addWidget(m_initiatorBox);
    }
    m->addSpacing(kDividerGap);
    m->addStretch(1);
    scroll->setWidget(middle);
    // setWidget turns the fill on; the header's tint must show through.
    middle->setAutoFillBackground(false);
    scroll->setFixedHeight(kHeight);
    scroll->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    row->addWidget(scroll);
    // The remark is a link: outside the part that scrolls, it is never cut or faded under the
    // buttons in a narrow chat.
    row->addWidget(divider(m_box));
    row->addSpacing(kDividerGap);
    m_remark = new RemarkLink(m_box);
    row->addWidget(m_remark);
    row->addStretch(1);
    row->addSpacing(8);
    m_buttonRow = new QHBoxLayout;
    m_buttonRow->setSpacing(kButtonGap);
    row->addLayout(m_buttonRow);
}

void OrderHeader::buildCompleted()
{
    auto *row = static_cast<QHBoxLayout *>(m_box->layout());
    m_settlement = order_ui::plainLabel(QString(), 14, kStrongText, QFont::Bold, m_box);
    m_settlement->setObjectName("settlementLine");
    row->addWidget(m_settlement);
    row->addStretch(1);
    m_pill = new QWidget(m_box);
    m_pill->setObjectName("ratingPill");
    m_pill->setStyleSheet(QStringLiteral("#ratingPill { background: %2; border-radius: %1px; }").arg(kPillHeight / 2).arg(theme::cssColor(theme::kWhite)));
    m_pill->setAttribute(Qt::WA_StyledBackground);
    m_pillRow = new QHBoxLayout(m_pill);
    m_pillRow->setContentsMargins(12, 2, 4, 2);
    m_pillRow->setSpacing(6);
    m_pill->setFixedHeight(kPillHeight);
    row->addWidget(m_pill, 0, Qt::AlignVCenter);
}

void OrderHeader::paintEvent(QPaintEvent *)
{
    if (m_empty)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(kMargin, kMargin, -kMargin, -kMargin);
    QPainterPath clip;
    clip.addRoundedRect(box, kRadius, kRadius);
    p.setClipPath(clip);
    p.fillRect(box, m_background);
    QColor line = m_theme;
    line.setAlphaF(kBottomLineOpacity);
    p.fillRect(QRectF(box.left(), box.bottom() - 1, box.width(), 1), line);
}

void OrderHeader::setOrder(const OrderDetail &order, bool acting, const std::optional<OrderViewer> &viewer)
{
    m_empty = !viewer.has_value();
    m_box->setVisible(!m_empty);
    update();
    if (m_empty) {
        clearButtons();
        return;
    }
    const OrderRoles roles = OrderRoles::of(order, viewer);
    if (m_kind == OrderStatus::completed) {
        fillCompleted(order, acting, roles);
        return;
    }
    fillMiddle(order);
    fillButtons(order, acting, roles);
}

void OrderHeader::fillMiddle(const OrderDetail &order)
{
    const Shown s = shownFor(m_kind, order);
    m_amount->setValues(s.amount, s.amountOld);
    m_deposit->setValues(s.deposit, s.depositOld);
    if (m_countdown)
        m_countdown->setOrder(order);
    m_remark->setTexts(s.remark, s.remarkOther);
    if (m_initiatorBox) {
        const auto who = order_ui::arbitrationInitiator(order);
        m_initiatorBox->setVisible(who.has_value());
        m_initiator->setText(who.value_or(QString()));
    }
}

void OrderHeader::clearButtons()
{
    for (QPushButton *b : std::as_const(m_buttons))
        b->deleteLater();
    for (QPushButton *b : std::as_const(m_buttons))
        b->hide();
    m_buttons.clear();
}

QPushButton *OrderHeader::addButton(const QString &text, const OrderButtonLook &look, std::function<void()> onClick,
                                    bool enabled)
{
    auto *b = new QPushButton(text, m_box);
    b->setFont(theme::font(14));
    b->setFixedHeight(kButtonHeight);
    b->setStyleSheet(look.sheet);
    look.ring(b);
    b->setCursor(Qt::PointingHandCursor);
    b->setEnabled(enabled);
    connect(b, &QPushButton::clicked, this, [onClick = std::move(onClick)] {
        if (onClick)
            onClick();
    });
    m_buttonRow->addWidget(b);
    m_buttons << b;
    return b;
}

void OrderHeader::fillButtons(const OrderDetail &, bool acting, const OrderRoles &roles)
{
    clearButtons();
    const bool enabled = !acting;
    const auto cb = [this](std::function<void()> OrderHeaderCallbacks::*member) {
        return [this, member] {
            if (m_callbacks.*member)
                (m_callbacks.*member)();
        };
    };
    switch (m_kind) {
    case OrderStatus::inProgress:
        if (roles.merchant || roles.player)
            addButton(QStringLiteral("取消订单"), outlined(kNeutralText, kNeutralBorder, 6),
                      cb(&OrderHeaderCallbacks::onCancel), enabled);
        if (roles.merchant)
            addButton(QStringLiteral("修改订单"), outlined(kBlueFill, kBlueBorder, 6), cb(&OrderHeaderCallbacks::onModify),
                      enabled);
        if (roles.player)
            addButton(QStringLiteral("申请验收"), filled(kBlueFill, 6), cb(&OrderHeaderCallbacks::onRequestAcceptance),
                      enabled);
        break;
    case OrderStatus::pendingConfirmation:
        if (roles.player) {
            addButton(QStringLiteral("不同意"), outlined(kNeutralText, kNeutralBorder, 6),
                      cb(&OrderHeaderCallbacks::onReject), enabled);
            addButton(QStringLiteral("同意修改"), filled(kBlueFill, 6), cb(&OrderHeaderCallbacks::onAgree), enabled);
        }
        break;
    case OrderStatus::inAcceptance:
        if (roles.merchant) {
            addButton(QStringLiteral("验收不通过"), outlined(kRejectRed, kRejectRed, kButtonHeight / 2),
                      cb(&OrderHeaderCallbacks::onReject), enabled);
            addButton(QStringLiteral("验收通过"), filled(kBlueFill, kButtonHeight / 2), cb(&OrderHeaderCallbacks::onAccept),
                      enabled);
        }
        break;
    case OrderStatus::inArbitration:
        if (roles.service)
            addButton(QStringLiteral("开始仲裁"), filled(kBlueFill, 6), cb(&OrderHeaderCallbacks::onStart), true);
        break;
    case OrderStatus::pendingSettlement:
        if (roles.service) {
            addButton(QStringLiteral("开始结算"), filled(kAccentRed, 6), cb(&OrderHeaderCallbacks::onStart), true);
        } else {
            // Everybody else waits for customer service.
            auto *pill = new QPushButton(QStringLiteral("●  担保结算中..."), m_box);
            pill->setObjectName("settlingPill");
            pill->setFont(theme::font(13));
            pill->setFixedHeight(kButtonHeight - 4);
            pill->setFocusPolicy(Qt::NoFocus);
            pill->setAttribute(Qt::WA_TransparentForMouseEvents);
            QColor tint = theme::argb(kSettlingColor);
            tint.setAlphaF(0.12);
            pill->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: %3px;"
                                               " padding: 0 12px; }")
                                    .arg(theme::cssColor(kSettlingColor), tint.name(QColor::HexArgb))
                                    .arg((kButtonHeight - 4) / 2));
            m_buttonRow->addWidget(pill);
            m_buttons << pill;
        }
        break;
    default:
        break;
    }
}

void OrderHeader::fillCompleted(const OrderDetail &order, bool acting, const OrderRoles &roles)
{
    m_settlement->setText(order_ui::settlementLine(order, roles));
    // Rebuild the pill's content.
    while (QLayoutItem *item = m_pillRow->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_buttons.clear();
    m_stars = nullptr;
    m_ratingSummary = nullptr;
    const bool party = roles.merchant || roles.player;
    const std::optional<int> own = roles.merchant ? order.merchantRating : order.playerRating;
    if (party && !own) {
        m_pillRow->addWidget(order_ui::plainLabel(QStringLiteral("评价:"), 13, kStrongText, QFont::Normal, m_pill));
        m_stars = new OrderStarRow(m_pill);
        m_stars->setValue(m_rating);
        m_stars->setInteractive(!acting);
        m_stars->setOnPick([this](int k) { m_rating = k; });
        m_pillRow->addWidget(m_stars);
        auto *submit = new QPushButton(acting ? QString() : QStringLiteral("提交"), m_pill);
        submit->setObjectName("ratingSubmit");
        submit->setFont(theme::font(13));
        submit->setFixedHeight(kRatingButtonHeight);
        submit->setMinimumWidth(56);
        const OrderButtonLook look = filled(kRatingBlue, 14);
        submit->setStyleSheet(look.sheet);
        look.ring(submit);
        submit->setEnabled(!acting);
        submit->setCursor(Qt::PointingHandCursor);
        if (acting) {
            auto *spin = new DotLoading(4, 3, theme::argb(theme::kWhite), submit);
            auto *l = new QHBoxLayout(submit);
            l->setContentsMargins(0, 0, 0, 0);
            l->addWidget(spin, 0, Qt::AlignCenter);
        }
        connect(submit, &QPushButton::clicked, this, [this] {
            if (m_callbacks.onSubmitRating)
                m_callbacks.onSubmitRating(m_rating);
        });
        m_pillRow->addWidget(submit);
        m_buttons << submit;
    } else if (party) {
        m_pillRow->addWidget(order_ui::plainLabel(QStringLiteral("已评价:"), 13, kStrongText, QFont::Normal, m_pill));
        m_stars = new OrderStarRow(m_pill);
        m_stars->setValue(*own);
        m_pillRow->addWidget(m_stars);
    } else {
        const QString text = QStringLiteral("商家") + (order.merchantRating ? QStringLiteral("已评") : QStringLiteral("未评"));
        const QString other = QStringLiteral("打手") + (order.playerRating ? QStringLiteral("已评") : QStringLiteral("未评"));
        m_ratingSummary = order_ui::plainLabel(text, 12, kGreyText, QFont::Normal, m_pill);
        m_ratingSummary->setObjectName("ratingSummary");
        m_pillRow->addWidget(m_ratingSummary);
        m_pillRow->addSpacing(8 - m_pillRow->spacing());
        auto *second = order_ui::plainLabel(other, 12, kGreyText, QFont::Normal, m_pill);
        second->setObjectName("ratingSummaryPlayer");
        m_pillRow->addWidget(second);
        m_pillRow->addSpacing(8);
    }
}

QList<QPushButton *> OrderHeader::actionButtons() const
{
    QList<QPushButton *> out;
    for (QPushButton *b : m_buttons)
        if (b->objectName() != QLatin1String("settlingPill"))
            out << b;
    return out;
}

QPushButton *OrderHeader::button(const QString &text) const
{
    for (QPushButton *b : m_buttons)
        if (b->text() == text)
            return b;
    return nullptr;
}

QString OrderHeader::initiatorText() const
{
    return m_initiatorBox && !m_initiatorBox->isHidden() ? m_initiator->text() : QString();
}

QString OrderHeader::settlementText() const
{
    return m_settlement ? m_settlement->text() : QString();
}

QString OrderHeader::ratingSummary() const
{
    if (!m_ratingSummary)
        return {};
    const auto *second = m_pill->findChild<QLabel *>("ratingSummaryPlayer");
    return m_ratingSummary->text() + QLatin1Char(' ') + (second ? second->text() : QString());
}
