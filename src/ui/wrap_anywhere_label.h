#pragma once

// A plain-text label that wraps at word boundaries and, where a word does not fit the line,
// anywhere inside it, as the message text does: a long run without break points (a pasted
// code, a URL) is shown in full on as many lines as it needs instead of being clipped.
// QLabel's own word wrap never breaks inside a word. With a maximum number of lines, a text
// that needs more is cut to that many whole lines, the last one ending in "…"; text() keeps
// the whole text, so a new width or a new text cuts anew.

#include <QLabel>

class QPainter;

class WrapAnywhereLabel : public QLabel {
    Q_OBJECT
public:
    explicit WrapAnywhereLabel(QWidget *parent = nullptr);

    // Each line takes this multiple of the font's height (1 by default), the text centred in it.
    void setLineHeight(qreal factor);
    // At most this many lines; 0 (the default) for no limit.
    void setMaximumLineCount(int lines);
    // The lines as drawn at the current width, the last cut one with its ellipsis.
    QStringList shownLines() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    // Lays the text out in the given room; draws it when a painter is given. Gives the height.
    int layOut(int textWidth, QPainter *painter, QPointF origin, QStringList *lines = nullptr) const;

    qreal m_lineHeight = 1.0;
    int m_maxLines = 0;
};
