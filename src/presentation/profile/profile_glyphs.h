#pragma once

// The line glyphs of the profile, invitation and cropper dialogs, drawn with QPainter.

#include <QColor>
#include <QRectF>
#include <QWidget>

class QPainter;

enum class ProfileGlyph {
    pencil, camera, copy, shieldCheck, shop, person, wallet, dots, group, people, rotateLeft, rotateRight
};

void paintProfileGlyph(QPainter &p, ProfileGlyph glyph, const QRectF &box, const QColor &color);

// A fixed-size widget showing one glyph.
class ProfileGlyphView : public QWidget {
public:
    ProfileGlyphView(ProfileGlyph glyph, QColor color, int size, QWidget *parent = nullptr);
    ProfileGlyph glyph() const { return m_glyph; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ProfileGlyph m_glyph;
    QColor m_color;
};
