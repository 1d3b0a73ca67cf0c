#pragma once

// One avatar as a widget: the picture of a media path through AvatarImages, the default asset
// while it loads, when it fails or when the path is empty.

#include "presentation/avatar/avatar_images.h"

#include <QPointer>
#include <QWidget>

class AvatarView : public QWidget {
    Q_OBJECT
public:
    AvatarView(AvatarImages *images, int size, AvatarShape shape, qreal radius, QWidget *parent = nullptr);

    void setPath(const QString &path);
    const QString &path() const { return m_path; }
    // Whether the last paint showed the loaded picture rather than the default asset.
    bool showsPicture() const { return m_showsPicture; }
    // Painted below the picture (a transparent picture shows it).
    void setBackground(QColor color) { m_background = color; }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    QPointer<AvatarImages> m_images;
    AvatarShape m_shape;
    qreal m_radius;
    QString m_path;
    QColor m_background = Qt::transparent;
    bool m_showsPicture = false;
};
