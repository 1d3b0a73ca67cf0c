#pragma once

// The emoji panel that floats above the composer's emoji button with an arrow pointing at it.

#include "presentation/chat/composer/emoji_list.h"

#include <QPointer>
#include <QWidget>

#include <functional>

// Font families that draw emoji in colour (Windows, macOS, Linux), before the text fonts, so
// a text font's monochrome emoji never wins.
QStringList emojiFontFamilies();

class EmojiPickerOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 380;
    static constexpr int kHeight = 350;
    static constexpr int kOffsetLeft = 173;
    static constexpr int kOffsetUp = 360;

    // Opens the one panel anchored at anchor (replacing an open one).
    static void show(QWidget *anchor, std::function<void(const QString &)> onSelected);
    static void hide();
    static EmojiPickerOverlay *current();

    // Chooses the emoji at index as a click would.
    void choose(int index);
    // The painted grid and where the emoji at index lies in it.
    QWidget *grid() const { return m_grid; }
    QRect cellRect(int index) const;

protected:
    void paintEvent(QPaintEvent *) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    EmojiPickerOverlay(QWidget *host, QWidget *anchor, std::function<void(const QString &)> onSelected);
    void follow();

    QPointer<QWidget> m_anchor;
    QWidget *m_grid = nullptr;
    std::function<void(const QString &)> m_onSelected;
    static QPointer<EmojiPickerOverlay> s_open;
};
