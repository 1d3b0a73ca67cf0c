#pragma once

// The composer's line icons, drawn with QPainter so they take any colour and size.

#include <QColor>
#include <QRectF>

class QPainter;

enum class ComposerGlyph { smiley, image, folder, assignment, close, upload, description, article, table, slideshow, pdf, grid, file };

void paintComposerGlyph(QPainter &p, ComposerGlyph glyph, const QRectF &box, const QColor &color);
