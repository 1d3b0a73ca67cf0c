#pragma once

// While armed, a press on the column under the open settings panel calls onTap and then goes
// on to what it was meant for: a layer catching it instead took the first click in the composer.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class OutsideTapWatcher : public QObject {
public:
    OutsideTapWatcher(QWidget *column, std::function<void()> onTap);
    ~OutsideTapWatcher() override;

    bool isArmed() const { return m_armed; }
    void setArmed(bool armed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_column;
    std::function<void()> m_onTap;
    bool m_armed = false;
};
