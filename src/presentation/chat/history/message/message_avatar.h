#pragma once

// The 36 x 36 rounded avatar beside a bubble, on light grey; the default asset when there is
// no path, while it loads and when it fails.

#include "presentation/avatar/avatar_view.h"

#include <optional>

class MessageAvatar : public AvatarView {
    Q_OBJECT
public:
    MessageAvatar(AvatarImages *avatars, const std::optional<QString> &path, QWidget *parent = nullptr);
    void setPath(const std::optional<QString> &path) { AvatarView::setPath(path.value_or(QString())); }

signals:
    void tapped();

protected:
    void mouseReleaseEvent(QMouseEvent *e) override;
};
