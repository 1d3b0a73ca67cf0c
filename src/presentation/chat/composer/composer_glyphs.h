#pragma once

// The composer's line icons, drawn with QPainter so they take any colour and size.

#include "utils/clipboard_handlers.h"

#include <QColor>
#include <QRectF>

class QPainter;

enum class ComposerGlyph { smiley, image, folder, assignment, close, upload, description, article, table, slideshow, pdf, grid, file };

// The icon of a document kind, for the composer's tiles and the file cards of messages.
ComposerGlyph documentGlyph(DocumentType type);
// The colour of its tile there.
QRgb documentColor(DocumentType type);

void paintComposerGlyph(QPainter &p, ComposerGlyph glyph, const QRectF &box, const QColor &color);
