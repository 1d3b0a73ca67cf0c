#pragma once

// The interactive cropping view: the picture fitted with 20 px of free space around it, a
// square frame with corner handles and grid lines over a dimmed outside, moved by dragging
// inside it and resized from its corners. Frames are kept in the picture's own pixels.

#include "presentation/profile/profile_style.h"

#include <QImage>
#include <QPointF>
#include <QRectF>
#include <QWidget>

class CropView : public QWidget {
public:
    static constexpr int kPadding = 20;
    static constexpr int kHandle = 18;
    static constexpr int kHandleHit = 24;
    static constexpr quint32 kDim = profile_style::kCropDim;
    static constexpr quint32 kLines = profile_style::kCropLines;

    explicit CropView(QWidget *parent = nullptr);

    // A null image shows the loading indicator.
    void setImage(const QImage &image);
    const QImage &image() const { return m_image; }
    bool hasImage() const { return !m_image.isNull(); }

    void rotateLeft();
    void rotateRight();
    int quarterTurns() const { return m_turns; }

    // The frame in pixels of the picture as currently turned.
    QRectF frame() const { return m_frame; }
    void setFrame(const QRectF &frame);
    // Where the picture is drawn in the widget.
    QRectF imageRect() const;

protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *ev) override;
    void mouseMoveEvent(QMouseEvent *ev) override;
    void mouseReleaseEvent(QMouseEvent *ev) override;

private:
    enum class Drag { none, move, topLeft, topRight, bottomLeft, bottomRight };
    QRectF frameOnScreen() const;
    qreal scale() const;
    Drag hit(const QPointF &p) const;

    QImage m_image;     // as turned
    int m_turns = 0;
    QRectF m_frame;
    Drag m_drag = Drag::none;
    QPointF m_dragStart;
    QRectF m_frameAtStart;
    QWidget *m_loading = nullptr;
};
