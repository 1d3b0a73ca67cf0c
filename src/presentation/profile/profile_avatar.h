#pragma once

// The round avatar of the profile card: the picture (or the name's first letter), a
// presence dot at the lower right and, on the own profile, a camera badge.

#include "presentation/profile/profile_style.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <functional>

class ProfileAvatar : public QWidget {
public:
    static constexpr int kRadius = 48;
    static constexpr int kDot = 18;
    static constexpr int kBadge = 26;
    static constexpr quint32 kOnline = profile_style::kOnline;
    static constexpr quint32 kOffline = profile_style::kDisabled;
    static constexpr quint32 kInitialBack = profile_style::kInitialBack;
    static constexpr quint32 kInitialText = profile_style::kInitialText;
    static constexpr quint32 kBadgeBack = profile_style::kAccent;

    explicit ProfileAvatar(QWidget *parent = nullptr);

    // An empty url shows the initial; a picture that cannot be loaded keeps it.
    void setPicture(const QString &url, const QString &name);
    void setOnline(bool online);
    // The camera badge, the pointer cursor and clicks.
    void setEditable(bool editable, std::function<void()> onClick = {});

    QString initial() const { return m_initial; }
    bool online() const { return m_online; }
    bool editable() const { return m_editable; }
    bool hasPicture() const { return !m_picture.isNull(); }

    // "?" for an empty name, else its first character in upper case.
    static QString initialOf(const QString &name);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *ev) override;

private:
    QString m_url;
    QString m_initial = QStringLiteral("?");
    QImage m_picture;
    bool m_online = false;
    bool m_editable = false;
    std::function<void()> m_onClick;
};
