#pragma once

// Where a widget's text is drawn, read from its pixels: the bands of rows that hold ink, each
// with its leftmost and rightmost inked column. What a user sees, whatever widget draws it.

#include <QImage>
#include <QList>
#include <QRect>
#include <QWidget>

namespace test_support {

// Rows holding a pixel darker than `lighterThan` (grey level) make a band; a row without
// ink ends it. Each band's rectangle spans its inked columns.
inline QList<QRect> inkBands(const QImage &image, int lighterThan = 200)
{
    QList<QRect> bands;
    bool open = false;
    for (int y = 0; y < image.height(); ++y) {
        int left = -1;
        int right = -1;
        for (int x = 0; x < image.width(); ++x) {
            if (qGray(image.pixel(x, y)) < lighterThan) {
                left = left < 0 ? x : left;
                right = x;
            }
        }
        if (left < 0) {
            open = false;
            continue;
        }
        if (!open)
            bands << QRect(left, y, right - left + 1, 1);
        else
            bands.last() = bands.last().united(QRect(left, y, right - left + 1, 1));
        open = true;
    }
    return bands;
}

// The bands of what w paints now, on its own background.
inline QList<QRect> inkBandsOf(QWidget *w, int lighterThan = 200)
{
    return inkBands(w->grab().toImage(), lighterThan);
}

} // namespace test_support
