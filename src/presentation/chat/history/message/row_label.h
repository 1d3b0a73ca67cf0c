#pragma once

// The plain-text labels of the message rows, coloured through the palette and, for badges and
// system lines, filled with a painted rounded box. No style sheet: polishing a style-sheeted
// label is the largest cost of building a row.

#include "presentation/chat/history/history_style.h"
#include "ui/shaped_text.h"

#include <QColor>
#include <QLabel>

class RowLabel : public QLabel {
    Q_OBJECT
public:
    RowLabel(const QString &text, int pixelSize, quint32 colour, QWidget *parent = nullptr, int weight = QFont::Normal);
    void setTextColour(QColor colour);

protected:
    // A one-line text is drawn from its kept layout, where QLabel draws it: a row's labels
    // are painted again whenever the row is shown or scrolled in, their texts unchanged.
    void paintEvent(QPaintEvent *e) override;

private:
    ShapedText m_shaped;
};

class FilledLabel : public RowLabel {
    Q_OBJECT
public:
    struct Look {
        int pixelSize = 12;
        quint32 text = history_style::kOtherText;
        quint32 fill = 0;
        quint32 border = 0;  // 0: none
        int radius = 0;
        int padLeft = 0, padRight = 0, padY = 0;
    };
    FilledLabel(const QString &text, const Look &look, QWidget *parent = nullptr);
    // A role or "官方" badge: white text on the fill, a faint border.
    static FilledLabel *badge(const QString &text, quint32 fill, QWidget *parent);
    void setFill(QColor fill);

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    QColor m_fill;
    QColor m_border;
    int m_radius;
};
