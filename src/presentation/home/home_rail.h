#pragma once

// The pieces of the home page's dark rail: own avatar, tab items with badges,
// the sound switch and the settings button. Each is a stop of the Tab order that Space,
// Enter and Return press; the avatar and the sound switch are too small to hold the focus
// ring, so the rail draws it around them (`ringOutside`).

#include "presentation/home/home_tab_bloc.h"
#include "ui/focus_mark.h"
#include "ui/pexo_app_glyphs.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

// The ring the rail draws around a control too small to hold one, in the rail's coordinates;
// empty while the control lacks the focus.
QRectF ringOutside(const QWidget *control);

class HomeAvatarView : public KeyControl {
    Q_OBJECT
public:
    static constexpr int kSize = 40;
    explicit HomeAvatarView(QWidget *parent = nullptr);
    // An empty url shows the name initial.
    void setAvatar(const QString &url);
    void setNameInitial(const QString &initial);
    QString nameInitial() const { return m_initial; }
    QString avatarUrl() const { return m_url; }

signals:
    void tapped();

protected:
    void press() override { emit tapped(); }
    void focusInEvent(QFocusEvent *ev) override;
    void focusOutEvent(QFocusEvent *ev) override;
    void paintEvent(QPaintEvent *) override;

private:
    QString m_url;
    QString m_initial;
    QPixmap m_image;
};

class HomeTabItem : public KeyControl {
    Q_OBJECT
public:
    static constexpr int kHeight = 56;
    HomeTabItem(HomeTabType tab, QString label, Glyph glyph, QWidget *parent = nullptr);
    HomeTabType tab() const { return m_tab; }
    void apply(bool active, int count);
    bool isActive() const { return m_active; }
    // What the badge shows: "" (none), "dot", or the number text.
    QString badge() const;

signals:
    void tapped(HomeTabType tab);

protected:
    void press() override { emit tapped(m_tab); }
    void paintEvent(QPaintEvent *) override;

private:
    HomeTabType m_tab;
    QString m_label;
    Glyph m_glyph;
    bool m_active = false;
    int m_count = 0;
};

class HomeSoundSwitch : public KeyControl {
    Q_OBJECT
public:
    explicit HomeSoundSwitch(QWidget *parent = nullptr);
    void setMuted(bool muted);
    bool isMuted() const { return m_muted; }

signals:
    void pressed();

protected:
    void press() override { emit pressed(); }
    void focusInEvent(QFocusEvent *ev) override;
    void focusOutEvent(QFocusEvent *ev) override;
    bool event(QEvent *ev) override;
    void paintEvent(QPaintEvent *) override;

private:
    bool m_muted = false;
};

class HomeSettingsButton : public KeyControl {
    Q_OBJECT
public:
    explicit HomeSettingsButton(QWidget *parent = nullptr);
    void setHasUpdate(bool hasUpdate);
    bool hasUpdate() const { return m_hasUpdate; }

signals:
    void pressed();

protected:
    void press() override { emit pressed(); }
    bool event(QEvent *ev) override;
    void paintEvent(QPaintEvent *) override;

private:
    bool m_hasUpdate = false;
};
