#pragma once

// Small line icons of the message views, drawn so they take any size and colour.

#include <QColor>
#include <QRectF>

class QPainter;

enum class MessageGlyph { document, download, error, close, back, forward, brokenImage, group, search };

void paintMessageGlyph(QPainter &p, MessageGlyph glyph, const QRectF &box, const QColor &colour);
