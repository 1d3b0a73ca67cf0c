#pragma once

// A clickable text of the sign-in forms in the accent colour, with an arrow after it when
// asked; the keyboard reaches and presses it too.

#include "ui/focus_mark.h"

class LinkText : public KeyControl {
    Q_OBJECT
public:
    // Room around the text for the focus ring.
    static constexpr int kPadH = 4;
    static constexpr int kPadV = 1;

    LinkText(const QString &text, bool withArrow, QWidget *parent = nullptr);
    QString text() const { return m_text; }
    QSize sizeHint() const override;

signals:
    void tapped();

protected:
    void press() override { emit tapped(); }
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    bool m_arrow;
};
