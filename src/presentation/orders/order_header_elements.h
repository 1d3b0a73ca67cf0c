#pragma once

// The pieces every order header is built from: the status badge, the amount and deposit
// figures, the deadline countdown and the "备注" link with its popover.

#include "domain/entities/order_detail.h"
#include "domain/entities/order_status.h"
#include "presentation/orders/order_glyphs.h"
#include "utils/clock.h"

#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace order_ui {
// A plain-text label in the theme's font and the given colour.
QLabel *plainLabel(const QString &text, int size, quint32 color, int weight = QFont::Normal, QWidget *parent = nullptr);

struct StatusStyle {
    QString label;
    QColor color;
    OrderGlyph glyph;
};
// The status table's label and colour with the badge's icon.
StatusStyle statusStyle(OrderStatus status);

// "剩余 1小时30分", or "已超时 1小时1分" for a negative duration; seconds are dropped.
QString formatDuration(qint64 ms);
// Deadline minus now on the shared clock, in ms; 0 for none or an unreadable text.
// ISO 8601 with a blank or "T" between date and time; without a zone it is local time.
qint64 calculateRemainingTime(const std::optional<QString> &deadline);
QString countdownCaption(OrderStatus status);
// The deadline the countdown runs to for the order's status; none for 4, 6 and others.
std::optional<QString> countdownDeadline(const OrderDetail &order);

// A money amount as the figures show it: the nearest whole yuan, halves upwards.
QString figureText(double yuan);
std::optional<QString> figureText(const std::optional<double> &yuan);

// "备注" when either text is not blank, else the inert "无备注".
bool hasRemark(const QString &shown, const std::optional<QString> &other);

// The popover's left edge for an anchor centre in a window of that width.
int popoverLeft(qreal anchorCenterX, int windowWidth);
// The popover's outline: arrow tip at (tipX, 0), box from y = kArrowHeight to the bottom.
QPainterPath arrowMenuPath(const QSizeF &size, qreal tipX);

inline constexpr int kPopoverWidth = 240;
inline constexpr int kPopoverMargin = 8;
inline constexpr int kPopoverGap = 4;
inline constexpr qreal kArrowHeight = 8;
inline constexpr qreal kArrowRadius = 8;

} // namespace order_ui

// The status circle with its icon, then the label.
class OrderStatusBadge : public QWidget {
public:
    explicit OrderStatusBadge(OrderStatus status, QWidget *parent = nullptr);
    QString label() const;

private:
    QLabel *m_label = nullptr;
};

// "订单金额: " or "打手押金: " with one figure, or a proposed figure in red over the old
// one struck through when the two differ as shown.
class OrderFigure : public QWidget {
public:
    enum class Kind { amount, deposit };
    OrderFigure(Kind kind, QWidget *parent = nullptr);
    void setValues(const QString &first, const std::optional<QString> &second);
    bool showsChange() const { return m_changed; }
    QString firstText() const;
    QString secondText() const;

private:
    QLabel *m_single = nullptr;
    QLabel *m_first = nullptr;
    QLabel *m_second = nullptr;
    bool m_changed = false;
};

// Caption, hourglass and the remaining time, recomputed every 60 s and whenever the
// deadline it counts to changes.
class OrderCountdown : public QWidget {
public:
    static constexpr qint64 kTickMs = 60'000;
    explicit OrderCountdown(QWidget *parent = nullptr);
    void setOrder(const OrderDetail &order);
    qint64 remaining() const { return m_remaining; }
    QString text() const;
    QString caption() const;
    bool isOverdue() const { return m_remaining < 0; }

private:
    void recompute();

    std::optional<QString> m_deadline;
    OrderStatus m_status = OrderStatus::unknown;
    bool m_hasOrder = false;
    qint64 m_remaining = 0;
    QLabel *m_caption = nullptr;
    OrderGlyphView *m_glass = nullptr;
    QLabel *m_time = nullptr;
    utils::Timer m_timer;
};
