#pragma once

// The conversation screens' small line icons, painted so they take any size and colour.

#include "ui/focus_mark.h"

#include <QColor>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

enum class ChatGlyph { search, close, add, addPerson, addGroup, mutedBell, threeDots, copy, megaphone, chevronRight,
                       pencil, arrowDown, arrowUp, chatBubble };

void paintChatGlyph(QPainter &p, ChatGlyph glyph, const QRectF &box, const QColor &color);

// A small clickable icon: the glyph centred in a box, an optional filled background.
// Not a Tab stop unless given a focus policy; then it shows the focus ring and the keyboard
// presses it.
class ChatIconButton : public KeyControl {
    Q_OBJECT
public:
    ChatIconButton(ChatGlyph glyph, int box, int icon, QColor color, QWidget *parent = nullptr);

    void setBackground(std::optional<QColor> fill, int radius = 0);
    void setColor(QColor color);
    void setOnClick(std::function<void()> onClick) { m_onClick = std::move(onClick); }
    ChatGlyph glyph() const { return m_glyph; }
    void click();

protected:
    void press() override { click(); }
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    ChatGlyph m_glyph;
    int m_icon;
    QColor m_color;
    std::optional<QColor> m_fill;
    int m_radius = 0;
    bool m_pressed = false;
    std::function<void()> m_onClick;
};
