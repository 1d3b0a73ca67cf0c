#pragma once

// A label that acts on a click: a left-button press and release both on it.

#include <QLabel>

#include <functional>

class ClickLabel : public QLabel {
public:
    explicit ClickLabel(std::function<void()> onClick, QWidget *parent = nullptr);
    void setOnClick(std::function<void()> onClick) { m_onClick = std::move(onClick); }

protected:
    void mouseReleaseEvent(QMouseEvent *ev) override;

private:
    std::function<void()> m_onClick;
};
