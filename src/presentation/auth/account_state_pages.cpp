/*
 * Builds the pages shown when an account cannot go straight on: choosing a role, being locked, and
 * being banned. They share the AuthBackdrop card layout and the small text and button helpers
 * below. On the role page a tile tap stores the role and redraws, and the confirm button starts a
 * coroutine that passes the stored role to the injected callback. m_selected and m_busy hold that
 * page's state, and redraw() is the one place that carries them over to the widgets. The locked
 * page only offers to sign out, and the banned page offers no action.
 */
#include "presentation/auth/account_state_pages.h"

#include "presentation/auth/auth_backdrop.h"
#include "presentation/auth/auth_style.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/notice.h"
#include "ui/pexo_app_glyphs.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/result.h"

#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
constexpr int kRoleCardMax = 600;
// RoleCard::paintEvent draws at fixed heights down to 166, so a smaller tile needs those offsets
// changed as well.
constexpr int kRoleTileHeight = 200;
constexpr int kRoleTitleSize = 24;
constexpr int kTileTitleSize = 18;
constexpr int kTileSubtitleSize = 13;
constexpr int kIconCircle = 64;
constexpr int kIconSize = 34;
constexpr int kButtonHeight = 50;
constexpr int kNoteSize = 12;
constexpr qreal kTileRadius = 14;
// The focus ring inside a tile's outline, clear of the chosen tile's 2-px one.
constexpr qreal kRingInset = 4;
// Used for both the button's style and its focus ring, which keeps the two outlines parallel.
constexpr int kConfirmRadius = 12;
constexpr int kStateCardMax = 400;
constexpr int kLockedButtonHeight = 40;
constexpr int kLockedButtonRadius = 8;
constexpr int kStateTextSize = 18;
constexpr int kBannedIcon = 64;

// Style sheet for an accent-filled button with a paler fill while disabled. Each arg() replaces
// the lowest marker still left, so the calls follow the numbers, not the places in the text:
// accent, radius, disabled fill, then the white of %4.
QString filledButtonStyle(int radius)
{
    return QStringLiteral("QPushButton { background: %1; color: %4; border: none; border-radius: %2px; }"
                          "QPushButton:disabled { background: %3; }")
        .arg(theme::cssColor(theme::kAccent))
        .arg(radius)
        .arg(theme::argb(theme::kAccent).lighter(160).name()).arg(theme::cssColor(theme::kWhite));
}

// Centred bold label that wraps. Plain text format keeps Qt from reading the text as markup.
QLabel *boldText(const QString &text, int size, QWidget *parent)
{
    auto *l = new QLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(theme::font(size, QFont::Bold));
    l->setAlignment(Qt::AlignCenter);
    l->setWordWrap(true);
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(theme::kTextPrimary)));
    return l;
}
} // namespace

// A Tab stop: Space, Enter or Return choose the role as a click does.
class RoleSelectionPage::RoleCard : public KeyControl {
public:
    RoleCard(Glyph icon, QString title, QString subtitle, QWidget *parent)
        : KeyControl(parent), m_icon(icon), m_title(std::move(title)), m_subtitle(std::move(subtitle))
    {
        // The width is left to the layout, which gives both tiles an equal share.
        setFixedHeight(kRoleTileHeight);
        setCursor(Qt::PointingHandCursor);
        // Uses the member because the title parameter has already been moved from. The title is
        // painted by hand, so assistive tools would not find it otherwise.
        setAccessibleName(m_title);
        // The ring lies 4 px inside the tile, so its radius is 14 - 4 = 10 to keep the corners
        // concentric.
        setFocusRing(kTileRadius - kRingInset, theme::argb(focus_mark::kColor),
                     QMarginsF(kRingInset, kRingInset, kRingInset, kRingInset));
        m_shadow = new QGraphicsDropShadowEffect(this);
        m_shadow->setBlurRadius(18);
        m_shadow->setOffset(0, 4);
        // The widget takes ownership of the effect.
        setGraphicsEffect(m_shadow);
        // Has to come after m_shadow is created, since setSelected writes the shadow's colour.
        setSelected(false);
    }
    // Called by press(); an empty function makes the tile do nothing.
    std::function<void()> onTap;
    void setSelected(bool selected)
    {
        m_selected = selected;
        QColor c = theme::argb(theme::kAccent);
        // An unchosen tile keeps its shadow effect but at zero opacity, so choosing it only needs
        // a new colour.
        c.setAlphaF(selected ? 0.18f : 0.0f);
        m_shadow->setColor(c);
        update();
    }
    bool isSelected() const { return m_selected; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor accent = theme::argb(theme::kAccent);
        const qreal bw = m_selected ? 2 : 1;
        p.setPen(QPen(m_selected ? accent : theme::argb(auth_style::kGreyBorder), bw));
        p.setBrush(theme::argb(theme::kWhite));
        // A pen is centred on its path, so the rectangle shrinks by half the pen width. With the
        // 2-px outline it moves in 1 px on each side, and the stroke is not cut off at the
        // widget's edge.
        p.drawRoundedRect(QRectF(rect()).adjusted(bw / 2, bw / 2, -bw / 2, -bw / 2), kTileRadius, kTileRadius);
        const QColor iconColor = m_selected ? accent : theme::argb(auth_style::kGreyIcon);
        // Centre of the icon circle: with a diameter of 64 it spans 30 to 94, which leaves 14 px
        // above the title's box at 108.
        const QPointF c(width() / 2.0, 62);
        p.setPen(Qt::NoPen);
        QColor circle = m_selected ? theme::argb(theme::kAccentLight) : theme::argb(auth_style::kGreyCircle);
        p.setBrush(circle);
        p.drawEllipse(c, kIconCircle / 2.0, kIconCircle / 2.0);
        paintGlyph(p, m_icon, QRectF(c.x() - kIconSize / 2.0, c.y() - kIconSize / 2.0, kIconSize, kIconSize),
                   iconColor);
        p.setPen(theme::argb(theme::kTextPrimary));
        p.setFont(theme::font(kTileTitleSize, QFont::Bold));
        p.drawText(QRectF(0, 108, width(), 30), Qt::AlignCenter, m_title);
        p.setPen(iconColor);
        p.setFont(theme::font(kTileSubtitleSize));
        p.drawText(QRectF(0, 142, width(), 24), Qt::AlignCenter, m_subtitle);
        if (m_selected) {
            // 22 px wide and 12 px from the top and right edges: the left edge is at width - (22 +
            // 12). The check mark inside gets 22 - 6 = 16 px.
            const QRectF badge(width() - 34, 12, 22, 22);
            p.setPen(Qt::NoPen);
            p.setBrush(accent);
            p.drawEllipse(badge);
            paintGlyph(p, Glyph::check, badge.adjusted(3, 3, -3, -3), theme::argb(theme::kWhite));
        }
    }
    void press() override
    {
        if (onTap)
            onTap();
    }

private:
    Glyph m_icon;
    QString m_title;
    QString m_subtitle;
    bool m_selected = false;
    // Owned by Qt through setGraphicsEffect; kept here only to recolour it.
    QGraphicsDropShadowEffect *m_shadow;
};

// Builds the page once; later changes go through redraw(). The select callback is only stored here
// and runs when the user confirms.
RoleSelectionPage::RoleSelectionPage(SelectRole select, QWidget *parent)
    : QWidget(parent), m_selectRole(std::move(select))
{
    setObjectName("roleSelectionPage");
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *backdrop = new AuthBackdrop(theme::argb(theme::kAccent), this);
    outer->addWidget(backdrop);
    auto *col = backdrop->addCard(kRoleCardMax, false);
    backdrop->card()->setMinimumWidth(kRoleCardMax);

    col->addWidget(boldText(QStringLiteral("请选择您的身份"), kRoleTitleSize, backdrop->card()));
    col->addSpacing(32);
    auto *tiles = new QHBoxLayout;
    tiles->setSpacing(20);
    m_playerCard = new RoleCard(Glyph::gamepad, QStringLiteral("我是打手"), QStringLiteral("我要接单赚钱"), backdrop->card());
    m_playerCard->setObjectName("playerCard");
    m_merchantCard = new RoleCard(Glyph::piggyBank, QStringLiteral("我是商家"), QStringLiteral("我有订单发布"), backdrop->card());
    m_merchantCard->setObjectName("merchantCard");
    // The tiles do not mark themselves: a tap goes to the page, which then updates both, so
    // choosing one clears the other.
    m_playerCard->onTap = [this] { selectRole(kPlayer); };
    m_merchantCard->onTap = [this] { selectRole(kMerchant); };
    // Equal stretch factors give both tiles the same width.
    tiles->addWidget(m_playerCard, 1);
    tiles->addWidget(m_merchantCard, 1);
    col->addLayout(tiles);
    col->addSpacing(32);

    m_confirm = new QPushButton(QStringLiteral("确认"), backdrop->card());
    m_confirm->setObjectName("confirmRole");
    m_confirm->setAutoDefault(false);
    m_confirm->setFixedHeight(kButtonHeight);
    m_confirm->setCursor(Qt::PointingHandCursor);
    m_confirm->setFont(theme::font(16, QFont::Bold));
    m_confirm->setStyleSheet(filledButtonStyle(kConfirmRadius));
    // Same inset rule as for the tiles: the ring's radius is the button's radius less the distance
    // it is moved inwards. The on-fill colour is used because the ring lies on the accent fill.
    KeyboardFocus::ringButton(m_confirm, kConfirmRadius - focus_mark::kOnFillInset, theme::argb(focus_mark::kOnFillColor),
                              focus_mark::kOnFillInset);
    // The clicked signal cannot wait for a coroutine, so fireAndForget starts it and the handler
    // returns at once.
    connect(m_confirm, &QPushButton::clicked, this, [this] {
        utils::fireAndForget("RoleSelectionPage", [this]() -> QCoro::Task<> { return confirmSelection(); });
    });
    col->addWidget(m_confirm);
    col->addSpacing(16);

    auto *note = new QHBoxLayout;
    note->setSpacing(6);
    // This stretch and the one after the text centre the icon and note as a pair.
    note->addStretch(1);
    note->addWidget(new GlyphView(Glyph::info, theme::argb(auth_style::kGreyIcon), 14, backdrop->card()));
    auto *noteText = new QLabel(QStringLiteral("提醒：角色一旦选择不可更改"), backdrop->card());
    noteText->setFont(theme::font(kNoteSize));
    noteText->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(auth_style::kGreyIcon)));
    note->addWidget(noteText);
    note->addStretch(1);
    col->addLayout(note);
    // Brings the tiles and the button in line with the starting state, so it must follow the
    // creation of all three.
    redraw();
}

void RoleSelectionPage::selectRole(int role)
{
    m_selected = role;
    redraw();
}

// Compares both tiles with m_selected, so at most one is marked. The button depends on m_busy
// alone; while disabled it shows the paler fill from filledButtonStyle.
void RoleSelectionPage::redraw()
{
    m_playerCard->setSelected(m_selected == kPlayer);
    m_merchantCard->setSelected(m_selected == kMerchant);
    m_confirm->setEnabled(!m_busy);
}

// Runs the role callback once per confirmation: mark busy, wait, then report a failure and free
// the button. The page can be deleted during the wait, so results are kept in locals and members
// are touched again only after the guard is checked.
QCoro::Task<> RoleSelectionPage::confirmSelection()
{
    // A second start during a running call ends here, so the role is not sent twice.
    if (m_busy)
        co_return;
    m_busy = true;
    redraw();
    // Taken before the first co_await, while the page certainly still exists.
    const utils::LifetimeGuard alive = utils::guard(this);
    // Fixes the role for this call: tapping another tile during the wait changes m_selected but
    // not what was sent.
    const int role = m_selected;
    QString failure;
    bool failed = false;
    // The handlers only record the failure in locals, since the page may already be gone when one
    // of them runs. AppException is listed first so that its own toString() text is used.
    try {
        auto select = m_selectRole; // the page may go while this runs
        co_await select(role);
    } catch (const AppException &e) {
        failed = true;
        failure = e.toString();
    } catch (const std::exception &e) {
        failed = true;
        failure = QString::fromUtf8(e.what());
    } catch (...) {
        // Nothing is known about such an exception, so the notice shows the prefix with no detail
        // after it.
        failed = true;
    }
    // Must stay ahead of the lines below, which use this and its members.
    if (!alive)
        co_return;
    if (failed)
        utils::showNotice(this, QStringLiteral("角色选择失败: ") + failure);
    // Reached after success as well as failure, so a page that stays open can be confirmed again.
    m_busy = false;
    redraw();
}

// One message and a sign-out button. The logout callback is not stored in a member; the click
// handler holds its own copy.
LockedPage::LockedPage(std::function<QCoro::Task<>()> logout, QWidget *parent) : QWidget(parent)
{
    setObjectName("lockedPage");
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *backdrop = new AuthBackdrop(theme::argb(theme::kAccent), this);
    outer->addWidget(backdrop);
    auto *col = backdrop->addCard(kStateCardMax, false);
    backdrop->card()->setMinimumWidth(kStateCardMax);
    col->addWidget(boldText(QStringLiteral("您的账号处于锁定状态，请联系客服!"), kStateTextSize, backdrop->card()));
    col->addSpacing(28);
    auto *exit = new QPushButton(QStringLiteral("退出"), backdrop->card());
    exit->setObjectName("lockedLogout");
    exit->setAutoDefault(false);
    exit->setFixedHeight(kLockedButtonHeight);
    exit->setCursor(Qt::PointingHandCursor);
    exit->setFont(theme::font(15));
    exit->setStyleSheet(filledButtonStyle(kLockedButtonRadius));
    KeyboardFocus::ringButton(exit, kLockedButtonRadius - focus_mark::kOnFillInset,
                              theme::argb(focus_mark::kOnFillColor), focus_mark::kOnFillInset);
    // Captures logout but not this, and does nothing after the wait, so the handler does not touch
    // the page once signing out has begun.
    connect(exit, &QPushButton::clicked, this, [logout] {
        utils::fireAndForget("LockedPage", [logout]() -> QCoro::Task<> { co_await logout(); });
    });
    col->addWidget(exit);
}

// Static page in the banned colour instead of the accent: icon, message and a hint to contact
// support. It takes no callback, because nothing on it can be pressed.
BannedPage::BannedPage(QWidget *parent) : QWidget(parent)
{
    setObjectName("bannedPage");
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *backdrop = new AuthBackdrop(theme::argb(auth_style::kBanned), this);
    outer->addWidget(backdrop);
    auto *col = backdrop->addCard(kStateCardMax, false);
    backdrop->card()->setMinimumWidth(kStateCardMax);
    auto *icon = new GlyphView(Glyph::blocked, theme::argb(auth_style::kBanned), kBannedIcon, backdrop->card());
    // The alignment keeps the icon at its own size in the middle instead of letting the column
    // stretch it.
    col->addWidget(icon, 0, Qt::AlignHCenter);
    col->addSpacing(20);
    col->addWidget(boldText(QStringLiteral("您的账号已被封禁"), kStateTextSize, backdrop->card()));
    col->addSpacing(10);
    auto *hint = new QLabel(QStringLiteral("如有疑问，请联系客服"), backdrop->card());
    hint->setAlignment(Qt::AlignCenter);
    hint->setFont(theme::font(14));
    hint->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(auth_style::kMutedText)));
    col->addWidget(hint);
}

#include "moc_account_state_pages.cpp"
