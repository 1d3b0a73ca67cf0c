/*
 * Shows a centred line in a rounded box that is as wide as its text, up to the row's width, and
 * wraps beyond that. setText measures the text into m_natural, and fit and heightForWidth both
 * work from that number, so the label's width and the reported height agree. The two derived rows
 * feed setText from a team notification, rebuilt when a named user changes, and from an order line
 * that reacts to a tap.
 */
#include "presentation/chat/history/message/system_line_row.h"

#include "presentation/chat/history/history_style.h"
#include "presentation/chat/history/message/message_rows.h"
#include "presentation/chat/history/message/row_label.h"
#include "service/biz/biz_data_provider.h"

#include <QEvent>
#include <QHBoxLayout>

#include <algorithm>

namespace {
constexpr int kPadX = 12;
constexpr int kPadY = 4;
constexpr int kSlack = 2;
} // namespace

SystemLineRow::SystemLineRow(const QString &text, QWidget *parent) : QWidget(parent)
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, message_rows::kSystemRowBottom);
    m_label = new FilledLabel(QString(), {.pixelSize = history_style::kSystemFont, .text = history_style::kSystemText,
                                          .fill = history_style::kSystemBox, .radius = history_style::kSystemBoxRadius,
                                          .padLeft = kPadX, .padRight = kPadX, .padY = kPadY},
                              this);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    row->addStretch();
    row->addWidget(m_label);
    row->addStretch();
    setText(text);
}

QLabel *SystemLineRow::label() const
{
    return m_label;
}

void SystemLineRow::setText(const QString &text)
{
    // m_natural is 0 until the first call, so the constructor's call gets through even when its
    // text is empty like the new label's.
    if (m_natural > 0 && text == m_label->text())
        return;
    m_label->setText(text);
    m_label->setVisible(!text.isEmpty());
    const QFontMetrics fm(m_label->font());
    int natural = 0;
    for (const auto &l : text.split(QLatin1Char('\n')))
        natural = std::max(natural, fm.horizontalAdvance(l));
    // A widest line of 100 gives 100 + 24 + 2 = 126.
    m_natural = natural + 2 * kPadX + kSlack;
    fit();
}

void SystemLineRow::resizeEvent(QResizeEvent *e)
{
    QWidget::resizeEvent(e);
    fit();
}

int SystemLineRow::heightForWidth(int w) const
{
    // An empty line takes no room at all, not even the bottom margin.
    if (m_label->text().isEmpty())
        return 0;
    return m_label->heightForWidth(std::min(m_natural, w)) + message_rows::kSystemRowBottom;
}

void SystemLineRow::fit()
{
    // With no width yet the natural one is used; resizeEvent fits the label again later.
    const int w = width() > 0 ? width() : m_natural;
    m_label->setFixedWidth(std::max(1, std::min(m_natural, w)));
}

TeamNotificationRow::TeamNotificationRow(std::shared_ptr<const im::Message> m, BizDataProvider *biz, QWidget *parent)
    : SystemLineRow(text(*m, biz), parent), m_message(std::move(m)), m_biz(biz)
{
    if (!biz)
        return;
    m_ids = message_route::teamNotificationAccounts(*m_message);
    m_sub = biz->onUserUpdated().listen([this](const QString &id) {
        // Reads the members at the time of the update, so after bind the same subscription serves
        // the new message. If the text comes out the same, setText returns early.
        if (m_ids.contains(id))
            setText(text(*m_message, m_biz));
    });
}

void TeamNotificationRow::bind(std::shared_ptr<const im::Message> m)
{
    m_message = std::move(m);
    m_ids = message_route::teamNotificationAccounts(*m_message);
    setText(text(*m_message, m_biz));
}

QString TeamNotificationRow::text(const im::Message &m, BizDataProvider *biz)
{
    return message_route::teamNotificationText(m, [biz](const QString &id) { return biz ? biz->displayNameFor(id) : QString(); });
}

OrderLineRow::OrderLineRow(const MessageRoute &route, std::function<void(const QString &)> onTap, QWidget *parent)
    : SystemLineRow(route.text, parent), m_orderNo(route.orderNo), m_onTap(std::move(onTap))
{
    label()->setCursor(Qt::PointingHandCursor);
    // The mouse events go to the label, a child, so the row watches them through a filter. The
    // row's empty sides do not react.
    label()->installEventFilter(this);
}

void OrderLineRow::bind(const MessageRoute &route)
{
    setText(route.text);
    m_orderNo = route.orderNo;
}

bool OrderLineRow::eventFilter(QObject *o, QEvent *e)
{
    if (o == label() && e->type() == QEvent::MouseButtonRelease && m_onTap)
        m_onTap(m_orderNo);
    return SystemLineRow::eventFilter(o, e);
}
