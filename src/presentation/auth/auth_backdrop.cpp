#include "auth_backdrop.h"

#include "utils/theme.h"

#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr quint32 kBackground = 0xFFF0F4FA;
constexpr int kCardRadius = 20;
constexpr int kShadowBlur = 40;
constexpr int kShadowAlpha = 22;
constexpr int kShadowOffset = 10;
constexpr qreal kShapeAlpha = 0.08;
constexpr qreal kCircleRadius = 260;
constexpr qreal kSquareSide = 360;
constexpr qreal kSquareRadius = 72;
constexpr qreal kShapeStroke = 36;
} // namespace

AuthBackdrop::AuthBackdrop(QColor shapeColor, QWidget *parent) : QWidget(parent), m_shape(shapeColor)
{
    setAttribute(Qt::WA_StyledBackground, false);
}

QVBoxLayout *AuthBackdrop::addCard(int width, bool fixedWidth, int padding)
{
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }");
    scroll->viewport()->setAutoFillBackground(false);
    auto *holder = new QWidget;
    holder->setAutoFillBackground(false);
    auto *grid = new QGridLayout(holder);
    grid->setContentsMargins(24, 48, 24, 48);
    m_card = new QFrame(holder);
    m_card->setObjectName("authCard");
    m_card->setStyleSheet(QStringLiteral("#authCard { background: white; border-radius: %1px; }").arg(kCardRadius));
    if (fixedWidth) {
        m_card->setFixedWidth(width);
    } else {
        m_card->setMaximumWidth(width);
        m_card->setMinimumWidth(std::min(width, 320));
    }
    auto *shadow = new QGraphicsDropShadowEffect(m_card);
    shadow->setBlurRadius(kShadowBlur);
    shadow->setOffset(0, kShadowOffset);
    shadow->setColor(QColor(0, 0, 0, kShadowAlpha));
    m_card->setGraphicsEffect(shadow);
    grid->addWidget(m_card, 0, 0, Qt::AlignCenter);
    scroll->setWidget(holder);
    outer->addWidget(scroll);
    auto *col = new QVBoxLayout(m_card);
    col->setContentsMargins(padding, padding, padding, padding);
    col->setSpacing(0);
    return col;
}

void AuthBackdrop::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), theme::argb(kBackground));
    QColor c = m_shape;
    c.setAlphaF(kShapeAlpha);
    p.setPen(QPen(c, kShapeStroke));
    p.setBrush(Qt::NoBrush);
    // Circle outline at the top right, partly outside the window.
    p.drawEllipse(QPointF(width() - 60, 40), kCircleRadius, kCircleRadius);
    // Rounded square at the bottom left, turned a little.
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.save();
    p.translate(40, height() - 20);
    p.rotate(-20);
    p.drawRoundedRect(QRectF(-kSquareSide / 2, -kSquareSide / 2, kSquareSide, kSquareSide), kSquareRadius,
                      kSquareRadius);
    p.restore();
}
