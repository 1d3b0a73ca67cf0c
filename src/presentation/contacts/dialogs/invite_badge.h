#pragma once

// The 56 × 56 rounded square of the invitation dialogs: a picture, or a blue square with a
// white glyph when there is none or it cannot be loaded.

#include "presentation/profile/profile_glyphs.h"
#include "ui/theme.h"

#include <QImage>
#include <QString>
#include <QWidget>

class InviteBadge : public QWidget {
public:
    static constexpr int kSide = 56;
    static constexpr int kRadius = 8;
    static constexpr int kGlyph = 28;

    InviteBadge(ProfileGlyph glyph, QWidget *parent = nullptr);
    // The address is used as given (no completion to a full address); only http and https load.
    void setPictureUrl(const QString &url);
    bool showsPicture() const { return !m_picture.isNull(); }

protected:
    void paintEvent(QPaintEvent *) override;

private:
    ProfileGlyph m_glyph;
    QImage m_picture;
};
