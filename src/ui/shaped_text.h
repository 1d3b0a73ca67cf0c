#pragma once

// One line of plain text laid out once and drawn where QPainter::drawText(rect, alignment,
// text) draws it: drawText lays its text out again on every paint, which was most of the
// paint of a list row or a label that only moved or was shown again.

#include <QFont>
#include <QString>
#include <QTextLayout>

#include <memory>

class QPainter;
class QRect;

class ShapedText {
public:
    // A single line of left-to-right text without mnemonic marks (drawText draws such a text
    // as draw does; a label with other text keeps Qt's own paint).
    static bool drawsAsDrawText(const QString &text);
    // text laid out in font for the painter's device and direction, as one unwrapped line.
    static std::unique_ptr<QTextLayout> lay(QPainter &p, const QFont &font, const QString &text);
    // Draws the layout's line in r, placed as drawText places a line with that alignment.
    static void drawIn(QPainter &p, const QTextLayout &layout, const QRect &r, Qt::Alignment align);

    // The layout of text, made again only when the text, font or device resolution changed.
    const QTextLayout *layout(QPainter &p, const QFont &font, const QString &text);
    void draw(QPainter &p, const QRect &r, Qt::Alignment align, const QFont &font, const QString &text);

private:
    std::unique_ptr<QTextLayout> m_layout;
    QString m_text;
    QFont m_font;
    int m_dpi = 0;
    Qt::LayoutDirection m_direction = Qt::LeftToRight;
};
