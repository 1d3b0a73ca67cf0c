#pragma once

// A glyph button of the composer's toolbar and quote bar: grey, the accent under the pointer;
// a Tab stop with the focus ring, pressed by Space and Enter.

#include "presentation/chat/composer/composer_glyphs.h"
#include "ui/focus_mark.h"

#include <functional>

class ComposerToolButton : public KeyControl {
public:
    ComposerToolButton(ComposerGlyph glyph, std::function<void()> onClick, QWidget *parent);

protected:
    void press() override;
    bool event(QEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;
    void paintEvent(QPaintEvent *) override;

private:
    void setHovered(bool on);
    void watch(bool on);
    void follow(const QPoint &global);

    ComposerGlyph m_glyph;
    std::function<void()> m_onClick;
    bool m_hovered = false;
    bool m_watching = false;
    bool m_recheckQueued = false;
};
