/*
 * Supplies the building blocks of the settings panel: a tappable base widget, a divider, a painted
 * switch, and factory functions that assemble them into labelled rows, buttons and tiles. The
 * factories take plain values and callbacks, parent what they create to the given widget and
 * return the outer widget for the caller to lay out. Input travels one way: a left-button release
 * inside a widget calls the stored callback, and the widgets themselves change no setting. A
 * switch therefore reports the wanted value and shows it only once setValue is called.
 */
#include "presentation/chat/settings/settings_rows.h"

#include "presentation/avatar/avatar_view.h"
#include "presentation/chat/chat_glyphs.h"
#include "presentation/chat/chat_style.h"
#include "ui/theme.h"
#include "ui/wrap_anywhere_label.h"
#include "utils/bloc.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

using namespace settings_rows;
using namespace chat_style::settings;

namespace {

using Tappable = SettingsTap;

// The outlined square with the add glyph. It is tappable itself, while the caption that addTile
// puts below it is not.
class Tile : public Tappable {
public:
    Tile(int size, std::function<void()> onTap, QWidget *parent) : Tappable(std::move(onTap), parent) { setFixedSize(size, size); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(theme::argb(kTileBorder), 1));
        p.setBrush(Qt::NoBrush);
        // Half a pixel of inset centres the 1 px pen on the pixel row. For a 48 px tile the path
        // runs from 0.5 to 47.5 and the stroke fills 0 to 48, with nothing clipped at the edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kAvatarRadius, kAvatarRadius);
        paintChatGlyph(p, ChatGlyph::add, QRectF((width() - kAddIcon) / 2.0, (height() - kAddIcon) / 2.0, kAddIcon, kAddIcon),
                       theme::argb(kTileIcon));
    }
};

} // namespace

SettingsTap::SettingsTap(std::function<void()> onTap, QWidget *parent) : QWidget(parent), m_onTap(std::move(onTap))
{
    setCursor(Qt::PointingHandCursor);
}

// An empty callback is allowed and makes the tap do nothing. Both real clicks and direct calls
// pass through here.
void SettingsTap::tap()
{
    if (m_onTap)
        m_onTap();
}

void SettingsTap::mousePressEvent(QMouseEvent *ev)
{
    // Accepting the press makes this widget the mouse grabber, so the matching release is
    // delivered here and not to a parent.
    ev->accept();
}

void SettingsTap::mouseReleaseEvent(QMouseEvent *ev)
{
    // Acting on release lets the user cancel by dragging out of the widget before letting go.
    // Other mouse buttons are swallowed without effect.
    if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()))
        tap();
    ev->accept();
}

SettingsDivider::SettingsDivider(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kDividerHeight);
}

void SettingsDivider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(theme::argb(kDividerColor), kDividerLine));
    const qreal y = height() / 2.0;
    p.drawLine(QPointF(0, y), QPointF(width(), y));
}

SettingsSwitch::SettingsSwitch(bool value, QColor onColor, QWidget *parent)
    : QWidget(parent), m_value(value), m_onColor(onColor)
{
    setObjectName(QStringLiteral("settingsSwitch"));
    setFixedSize(kSwitchWidth, kSwitchHeight);
    setCursor(Qt::PointingHandCursor);
}

// Changes the look only and does not call the change callback, so setting a value from outside
// cannot loop back as a user action.
void SettingsSwitch::setValue(bool v)
{
    if (v == m_value)
        return;
    m_value = v;
    update();
}

// Passes on the opposite of the current value but leaves m_value alone. If the change is refused,
// the switch needs no reset because it never moved.
void SettingsSwitch::click()
{
    if (m_onChange)
        m_onChange(!m_value);
}

void SettingsSwitch::mouseReleaseEvent(QMouseEvent *ev)
{
    if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()))
        click();
    ev->accept();
}

void SettingsSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QColor track = m_value ? m_onColor : theme::argb(kSwitchTrackOff);
    // The thumb uses the same colour at full strength, so a half-transparent track keeps it
    // visible.
    if (m_value)
        track.setAlphaF(0.5);
    const qreal h = height();
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    // The track fills the middle 60% of the height with fully rounded ends. At a height of 20 it
    // starts at y = 4, is 12 tall and has a radius of 6; the thumb is then 18 wide and is drawn
    // afterwards, on top.
    p.drawRoundedRect(QRectF(0, h * 0.2, width(), h * 0.6), h * 0.3, h * 0.3);
    p.setBrush(m_value ? m_onColor : theme::argb(kSwitchThumbOff));
    p.setPen(m_value ? Qt::NoPen : QPen(theme::argb(kSwitchBorder), 0.8));
    const qreal d = h - 2;
    // One pixel of margin on either side: the thumb sits at x = 1 when off and ends one pixel
    // before the right edge when on.
    const qreal x = m_value ? width() - d - 1 : 1;
    p.drawEllipse(QRectF(x, 1, d, d));
}

namespace settings_rows {

QLabel *text(const QString &t, int px, quint32 color, QWidget *parent, int weight)
{
    auto *l = new QLabel(parent);
    // Names and announcements are typed by users. Plain text format keeps any markup in them from
    // being interpreted as rich text.
    l->setTextFormat(Qt::PlainText);
    l->setText(t);
    l->setFont(theme::font(px, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}

QWidget *actionItem(const QString &label, std::function<void()> onTap, QWidget *parent)
{
    auto *row = new Tappable(std::move(onTap), parent);
    row->setObjectName(QStringLiteral("settingsAction"));
    row->setAccessibleName(label);
    row->setFixedHeight(kRowHeight);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(text(label, kLabelPx, kLabel, row));
    l->addStretch(1);
    auto *chev = new ChatIconButton(ChatGlyph::chevronRight, kChevron, kChevron, theme::argb(kChevronColor), row);
    // The chevron is decoration; letting the mouse through makes the whole row, icon included,
    // react as one target.
    chev->setAttribute(Qt::WA_TransparentForMouseEvents);
    l->addWidget(chev);
    return row;
}

// A bold label above a value, with a pencil when editable. The pencil alone triggers onEdit;
// without it the callback is dropped and the row is read-only.
QWidget *editableInfoItem(const QString &label, const QString &value, bool editable, int maxLines,
                          std::function<void()> onEdit, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("settingsInfo"));
    box->setAccessibleName(label);
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(kValueGap);
    col->addWidget(text(label, kLabelPx, kLabel, box, QFont::Bold));
    auto *row = new QHBoxLayout();
    row->setSpacing(4);
    // Cut to maxLines with an ellipsis.
    QLabel *v = nullptr;
    QString shown = utils::shownName(value);
    if (maxLines <= 1) {
        v = text(QString(), kValuePx, kValue, box);
        // A single line is cut by hand to 200 px using the label's font, which is why the label is
        // created before the text is known. Longer values go to a label that limits its own line
        // count.
        shown = QFontMetrics(v->font()).elidedText(shown, Qt::ElideRight, 200);
    } else {
        auto *lines = new WrapAnywhereLabel(box);
        lines->setFont(theme::font(kValuePx));
        QPalette pal = lines->palette();
        pal.setColor(QPalette::WindowText, theme::argb(kValue));
        lines->setPalette(pal);
        lines->setMaximumLineCount(maxLines);
        v = lines;
    }
    v->setObjectName(QStringLiteral("settingsInfoValue"));
    v->setText(shown);
    // The tooltip carries the uncut value, so text lost to the ellipsis can still be read.
    v->setToolTip(utils::shownName(value));
    row->addWidget(v, 1);
    if (editable) {
        auto *pencil = new ChatIconButton(ChatGlyph::pencil, kPencil + 4, kPencil, theme::argb(kPencilColor), box);
        pencil->setObjectName(QStringLiteral("settingsPencil"));
        pencil->setOnClick(std::move(onEdit));
        row->addWidget(pencil, 0, Qt::AlignTop);
    }
    col->addLayout(row);
    return box;
}

// The row itself is not tappable; clicks count on the switch alone.
QWidget *switchItem(const QString &label, bool value, std::function<void(bool)> onChange, QWidget *parent, QColor color)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("settingsSwitchRow"));
    row->setAccessibleName(label);
    row->setFixedHeight(kRowHeight);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->addWidget(text(label, kLabelPx, kLabel, row));
    l->addStretch(1);
    auto *sw = new SettingsSwitch(value, color, row);
    sw->setOnChange(std::move(onChange));
    l->addWidget(sw);
    return row;
}

QWidget *dangerButton(const QString &label, std::function<void()> onTap, QWidget *parent)
{
    auto *row = new Tappable(std::move(onTap), parent);
    row->setObjectName(QStringLiteral("settingsDanger"));
    row->setAccessibleName(label);
    row->setFixedHeight(kRowHeight + 8);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    // Equal stretches on both sides centre the label, while the tap area still spans the full row.
    l->addStretch(1);
    l->addWidget(text(label, kLabelPx, kDanger, row));
    l->addStretch(1);
    return row;
}

AvatarView *avatar(AvatarImages *avatars, const QString &path, int size, QWidget *parent)
{
    auto *a = new AvatarView(avatars, size, AvatarShape::rounded, kAvatarRadius, parent);
    a->setPath(path);
    return a;
}

// The callback goes to the square, not to the surrounding box. An empty caption adds no label, so
// no blank line is left under the square.
QWidget *addTile(int size, const QString &caption, std::function<void()> onTap, QWidget *parent)
{
    auto *box = new QWidget(parent);
    box->setObjectName(QStringLiteral("settingsAddTile"));
    auto *col = new QVBoxLayout(box);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(4);
    col->addWidget(new Tile(size, std::move(onTap), box), 0, Qt::AlignHCenter);
    if (!caption.isEmpty()) {
        auto *c = text(caption, kCaptionPx, kValue, box);
        c->setAlignment(Qt::AlignHCenter);
        col->addWidget(c);
    }
    return box;
}

// Starts the coroutine without waiting for it. The caller gets no result, so an action has to
// report its own failures to the user.
void runAction(std::function<QCoro::Task<>()> action)
{
    utils::fireAndForget("ConversationSettings", std::move(action));
}

} // namespace settings_rows

#include "moc_settings_rows.cpp"
