#pragma once

// The floating panels of the composer (text menu, mention list, emoji picker) are children of
// the window drawn above everything else. A press anywhere outside the panel closes it; the
// press goes on to what lies below unless the panel swallows it.

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

class OutsidePressWatcher : public QObject {
public:
    OutsidePressWatcher(QWidget *panel, std::function<void()> onOutside, bool swallow);
    ~OutsidePressWatcher() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QWidget> m_panel;
    std::function<void()> m_onOutside;
    bool m_swallow;
};

// The top-level widget that hosts the panels of `w`.
QWidget *overlayHostFor(QWidget *w);
