#pragma once

#include <QWidget>

// Plain text wrapped to the width and cut with an ellipsis after maxLines lines.
class ElidedText : public QWidget {
    Q_OBJECT
public:
    // What a line may show at most: only that much of a longer text is ever measured.
    static constexpr int kLineLength = 300;

    ElidedText(QString text, int maxLines, QFont font, QColor colour, QWidget *parent = nullptr);

    const QString &text() const { return m_text; }
    // The lines shown at a width, the last one elided when the text is longer.
    QStringList linesFor(int width) const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QString m_text;
    // The part of the text the lines can show.
    QString m_shown;
    int m_maxLines;
    QColor m_colour;
};
