#pragma once

// A glyph button of the composer's toolbar and quote bar: grey, the accent under the mouse.

#include "presentation/chat/composer/composer_glyphs.h"

#include <QWidget>

#include <functional>

class ComposerToolButton : public QWidget {
public:
    ComposerToolButton(ComposerGlyph glyph, std::function<void()> onClick, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    ComposerGlyph m_glyph;
    std::function<void()> m_onClick;
};
