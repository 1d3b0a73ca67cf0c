#pragma once

// A tooltip drawn inside the window, above everything in it: a tooltip window of its own
// shows as a black box where nothing composites it.

#include "utils/clock.h"

#include <QPointer>
#include <QWidget>

namespace ui {

class LayerTip : public QWidget {
    Q_OBJECT
public:
    static constexpr qint64 kShownMs = 10000;
    static constexpr int kGap = 4;

    // Shows anchor's tooltip centred above it, kept inside the window, until the pointer
    // leaves anchor, a press, or kShownMs. False when anchor has no tooltip.
    static bool showAbove(QWidget *anchor);
    // The window's tip while it is shown.
    static LayerTip *shownIn(QWidget *window);

    QString text() const { return m_text; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit LayerTip(QWidget *window);
    void dismiss();

    QString m_text;
    QPointer<QWidget> m_anchor;
    utils::Timer m_timer;
};

} // namespace ui
