#pragma once

// The rows the conversation settings panel is built from: divider, action row, info row
// with an optional pencil, switch row, square avatar and the "+" tile; and how a tap on
// one of them runs its action.

#include "presentation/chat/chat_style.h"
#include "utils/lifetime.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

class AvatarImages;
class AvatarView;
class QLabel;

namespace settings_rows {
constexpr int kDividerHeight = 32;
constexpr qreal kDividerLine = 0.5;
constexpr int kRowHeight = 28;
constexpr int kLabelPx = 14;
constexpr int kValuePx = 13;
constexpr int kValueGap = 8;
constexpr int kPencil = 14;
constexpr int kChevron = 14;
constexpr int kSwitchWidth = 30;
constexpr int kSwitchHeight = 18;
constexpr int kAvatarRadius = 4;
constexpr int kAddIcon = 18;
constexpr int kCaptionPx = 11;
} // namespace settings_rows

// A widget that runs an action when clicked.
class SettingsTap : public QWidget {
public:
    SettingsTap(std::function<void()> onTap, QWidget *parent = nullptr);
    void tap();

protected:
    void mousePressEvent(QMouseEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    std::function<void()> m_onTap;
};

// A horizontal divider 32 px tall with a thin light grey line.
class SettingsDivider : public QWidget {
public:
    explicit SettingsDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *) override;
};

// A small switch showing a value it is given; a click asks for the other value.
class SettingsSwitch : public QWidget {
    Q_OBJECT
public:
    SettingsSwitch(bool value, QColor onColor, QWidget *parent = nullptr);
    bool value() const { return m_value; }
    void setValue(bool v);
    QColor onColor() const { return m_onColor; }
    void setOnChange(std::function<void(bool)> onChange) { m_onChange = std::move(onChange); }
    void click();

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *) override;

private:
    bool m_value;
    QColor m_onColor;
    std::function<void(bool)> m_onChange;
};

namespace settings_rows {

QWidget *actionItem(const QString &label, std::function<void()> onTap, QWidget *parent);
// With editable, a pencil follows the value and a tap on it calls onEdit.
QWidget *editableInfoItem(const QString &label, const QString &value, bool editable, int maxLines,
                          std::function<void()> onEdit, QWidget *parent);
// The switch row; the switch is found as the row's child "settingsSwitch".
QWidget *switchItem(const QString &label, bool value, std::function<void(bool)> onChange, QWidget *parent,
                    QColor color = QColor::fromRgba(chat_style::settings::kSwitchOn));
// A red text button, centred.
QWidget *dangerButton(const QString &label, std::function<void()> onTap, QWidget *parent);
// A square picture with rounded corners through `avatars`: the path through fullUrl, the default
// asset while it loads, when it fails or when the path is empty.
AvatarView *avatar(AvatarImages *avatars, const QString &path, int size, QWidget *parent);
// The bordered "+" tile with a caption below.
QWidget *addTile(int size, const QString &caption, std::function<void()> onTap, QWidget *parent);
// A plain label.
QLabel *text(const QString &text, int px, quint32 color, QWidget *parent, int weight = 400);

// Runs an action of the panel detached; an error that escapes it ends in the log.
void runAction(std::function<QCoro::Task<>()> action);

// A tap handler that runs step(owner), only while owner lives.
template <class Owner, class Step>
std::function<void()> tapRunning(Owner &owner, Step step)
{
    const utils::LifetimeGuard alive = utils::guard(&owner);
    return [&owner, alive, step = std::move(step)] {
        if (!alive)
            return;
        runAction([&owner, alive, step]() -> QCoro::Task<> {
            if (alive)
                co_await step(owner);
        });
    };
}

} // namespace settings_rows
