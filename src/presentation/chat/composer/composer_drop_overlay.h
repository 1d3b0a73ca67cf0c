#pragma once

// The frame and card shown over the composer while files are dragged over it.

#include <QWidget>

class ComposerDropOverlay : public QWidget {
public:
    explicit ComposerDropOverlay(QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;
};
