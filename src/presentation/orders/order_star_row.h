#pragma once

#include <QWidget>

#include <functional>

// Five stars; the first `value` are gold. Clicking star k reports k while interactive.
class OrderStarRow : public QWidget {
public:
    static constexpr int kStarSize = 20;
    explicit OrderStarRow(QWidget *parent = nullptr);
    void setValue(int value);
    int value() const { return m_value; }
    void setInteractive(bool interactive);
    bool isInteractive() const { return m_interactive; }
    void setOnPick(std::function<void(int)> onPick) { m_onPick = std::move(onPick); }
    void clickStar(int k);  // as a click on star k (1 to 5) does
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    int m_value = 0;
    bool m_interactive = false;
    std::function<void(int)> m_onPick;
};
