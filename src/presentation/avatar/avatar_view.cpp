#include "presentation/avatar/avatar_view.h"

#include "utils/lifetime.h"

#include <QPainter>

AvatarView::AvatarView(AvatarImages *images, int size, AvatarShape shape, qreal radius, QWidget *parent)
    : QWidget(parent), m_images(images), m_shape(shape), m_radius(radius)
{
    setObjectName(QStringLiteral("avatar"));
    setFixedSize(size, size);
}

void AvatarView::setPath(const QString &path)
{
    if (path == m_path)
        return;
    m_path = path;
    m_showsPicture = false;
    update();
}

void AvatarView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    const int pixels = qRound(width() * devicePixelRatioF());
    const utils::LifetimeGuard alive = utils::guard(this);
    const QImage picture = m_images ? m_images->picture(m_path, pixels, this, QString(), [this, alive] {
        if (alive)
            update();
    })
                                    : QImage();
    m_showsPicture = !picture.isNull();
    // The background is shaped with the picture, once: filling the shape's path on each paint
    // cost as much as the rest of the avatar.
    AvatarImages::paint(p, QRectF(rect()), m_shape, m_radius, picture, m_background);
}
