/*
 * Declares the gallery dialog, whose URL list is set at construction and whose index, zoom and pan
 * describe the current view. The static open creates a dialog that deletes itself on close, while
 * one built through the constructor stays with its parent or creator. Paging goes through
 * showPage, so that index, controls and picture change together.
 */
#pragma once

// The full-window gallery of a conversation's pictures: paging, zoom and pan, saving.

#include "ui/layer_dialog.h"

#include <QImage>
#include <QStringList>

#include <functional>

class QLabel;
class Spinner;
class QPushButton;

class ImagePreviewDialog : public LayerDialog {
    Q_OBJECT
public:
    static constexpr int kEdge = 20;
    static constexpr int kVerticalEdge = 40;

    ImagePreviewDialog(QStringList urls, int start, QWidget *parent);

    static void open(QWidget *context, QStringList urls, int start);
    // The suggested name: the last "/" segment without its "?query".
    static QString suggestedName(const QString &url);

    int currentIndex() const { return m_index; }
    int count() const { return int(m_urls.size()); }
    QString positionText() const;
    bool hasPreviousArrow() const;
    bool hasNextArrow() const;
    void showPage(int index);

    // Where the save dialog is asked; tests replace it. Empty answer: cancelled.
    static std::function<QString(QWidget *parent, const QString &title, const QString &suggested)> &saveDialog();

protected:
    void resizeEvent(QResizeEvent *e) override;
    void paintEvent(QPaintEvent *e) override;
    void wheelEvent(QWheelEvent *e) override;
    void mousePressEvent(QMouseEvent *e) override;
    void mouseMoveEvent(QMouseEvent *e) override;
    void mouseReleaseEvent(QMouseEvent *e) override;

private:
    void load();
    void save();
    void placeControls();

    // Declared before m_index, whose initialiser reads the size of this list.
    QStringList m_urls;
    int m_index = 0;
    QImage m_image;
    bool m_loading = false;
    bool m_failed = false;
    qreal m_zoom = 1.0;
    // Offset of the picture's centre from the window's centre in widget pixels, not scaled by the
    // zoom.
    QPointF m_pan;
    QPointF m_dragFrom;
    bool m_dragging = false;
    // Number of the latest load; an answer carrying another number is discarded.
    int m_generation = 0;
    Spinner *m_spinner = nullptr;
    QPushButton *m_close = nullptr;
    QPushButton *m_save = nullptr;
    QPushButton *m_prev = nullptr;
    QPushButton *m_next = nullptr;
    QLabel *m_position = nullptr;
};
