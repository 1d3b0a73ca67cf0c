/*
 * Shows the list of team members above a text field and reports the chosen one.
 * MentionPickerOverlay opens one MentionPickerContent at a time; while the field keeps typing,
 * each further show() only passes a new filter. Member pages, the permission check, user updates
 * and the filter all change fields and then call rebuild(), which makes the rows anew and sets
 * size, position and visibility. Canvas paints those rows and sends clicks to choose(). g_open and
 * g_anchor are shared by both classes, and rebuild() shows a list only while it is the one in
 * g_open.
 */
#include "presentation/chat/composer/mention/mention_picker.h"

#include "presentation/chat/composer/composer_style.h"
#include "presentation/chat/composer/composer_overlay.h"
#include "presentation/avatar/avatar_images.h"
#include "ui/layer_stack.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/shown_text.h"

#include <QDebug>
#include <QGraphicsDropShadowEffect>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <exception>

namespace {
using namespace composer_style::mention;
const QString kAll = QStringLiteral("所有人");

// Both turn null when their widget is destroyed, so a field that goes away leaves no dangling
// anchor.
QPointer<MentionPickerContent> g_open;
QPointer<QWidget> g_anchor;

bool isOk(int code) { return code == 0 || code == 200; }
} // namespace

// One widget paints every row. Row i starts at kPad + i * kRowHeight, and painting, clicks and
// single-row repaints must agree on that.
class MentionPickerContent::Canvas : public QWidget {
public:
    explicit Canvas(MentionPickerContent *owner) : QWidget(owner), m_owner(owner)
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const auto &rows = m_owner->m_rows;
        // Only the rows in view are drawn; a team may have thousands of members.
        const int first = qMax(0, (e->rect().top() - kPad) / kRowHeight);
        // With a pad of 4 and rows of 40, a dirty area from 100 to 250 gives rows (100 - 4) / 40 =
        // 2 to (250 - 4) / 40 = 6. An empty list gives -1 here, so the loop does not run.
        const int last = qMin(int(rows.size()) - 1, (e->rect().bottom() - kPad) / kRowHeight);
        QFont f = font();
        f.setPixelSize(kNamePx);
        for (int i = first; i <= last; ++i) {
            const Row &r = rows[i];
            const QRect rowRect(0, kPad + i * kRowHeight, width(), kRowHeight);
            const QRect av(kRowInset, rowRect.top() + (kRowHeight - kAvatar) / 2, kAvatar, kAvatar);
            if (r.kind == Row::Kind::loading) {
                p.setPen(QPen(QColor::fromRgba(kSpinner), 2));
                const QRect s(rowRect.center().x() - 8, rowRect.center().y() - 8, 16, 16);
                // Qt counts these angles in sixteenths of a degree: 270 * 16 is three quarters of
                // a circle.
                p.drawArc(s, 0, 270 * 16);
                continue;
            }
            if (r.kind == Row::Kind::all) {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(kAllCircle));
                p.drawEllipse(av);
                // A small group mark: two heads.
                p.setBrush(theme::argb(theme::kWhite));
                p.drawEllipse(QRect(av.left() + 9, av.top() + 8, 7, 7));
                p.drawEllipse(QRect(av.left() + 17, av.top() + 9, 6, 6));
                // Half discs, 180 degrees from the right, make the shoulders under the heads.
                p.drawPie(QRect(av.left() + 6, av.top() + 16, 13, 12), 0, 180 * 16);
                p.drawPie(QRect(av.left() + 15, av.top() + 17, 11, 10), 0, 180 * 16);
            } else if (!r.avatarUrl.isEmpty()) {
                // Copied for the callback, because r points into rows that a rebuild replaces.
                const QString accid = r.accid;
                // The picture is asked for in device pixels: an avatar of 36 on a screen scaled by
                // 1.5 asks for 54. The callback finds its row by accid, since filtering or a new
                // page may have moved it by the time it runs.
                const QImage picture =
                    m_owner->m_avatars->picture(r.avatarUrl, qRound(kAvatar * devicePixelRatioF()), this, accid,
                                                utils::guarded(utils::guard(this), [this, accid] { repaintMember(accid); }));
                AvatarImages::paint(p, QRectF(av), AvatarShape::circle, 0, picture);
            } else {
                p.setPen(Qt::NoPen);
                p.setBrush(QColor::fromRgba(kAvatarBg));
                p.drawEllipse(av);
                p.setPen(QColor::fromRgba(kAvatarText));
                p.setFont(f);
                const QString initial = utils::initialOf(r.name);
                p.drawText(av, Qt::AlignCenter, initial);
            }
            p.setPen(QColor::fromRgba(kNameColor));
            p.setFont(f);
            const QRect nameRect(av.right() + 10, rowRect.top(), width() - av.right() - 10 - kRowInset, kRowHeight);
            p.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                       QFontMetrics(f).elidedText(utils::shownName(r.name), Qt::ElideRight, nameRect.width()));
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() != Qt::LeftButton)
            return;
        // Integer division rounds toward zero, so with a pad of 4 and rows of 40 a click at y = 2
        // also gives row 0. The test of y against kPad below rules that out.
        const int i = (e->pos().y() - kPad) / kRowHeight;
        if (e->pos().y() >= kPad && i >= 0 && i < m_owner->m_rows.size())
            m_owner->choose(i);
    }

private:
    // Only the row of that member, wherever it is now.
    void repaintMember(const QString &accid)
    {
        const auto &rows = m_owner->m_rows;
        for (int i = 0; i < rows.size(); ++i)
            if (rows[i].kind == Row::Kind::member && rows[i].accid == accid)
                update(QRect(0, kPad + i * kRowHeight, width(), kRowHeight));
    }

    // A plain pointer is enough: the canvas sits in the owner's widget tree and is destroyed with
    // it.
    MentionPickerContent *m_owner;
};

// The services, and each function in them, may be absent, so every use is checked first. Without a
// source of members the list simply stays empty.
MentionPickerContent::MentionPickerContent(std::shared_ptr<ComposerServices> services, QString teamId, bool hasMentions,
                                           QSet<QString> excludedAccids, std::function<void(QString, QString)> onSelected,
                                           QWidget *parent)
    : QWidget(parent), m_services(std::move(services)), m_teamId(std::move(teamId)), m_hasMentions(hasMentions),
      m_excluded(std::move(excludedAccids)), m_onSelected(std::move(onSelected)),
      m_avatars(new AvatarImages(m_services ? m_services->media : nullptr, this))
{
    setObjectName(QStringLiteral("mentionPicker"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#mentionPicker{background:%3;border:1px solid %1;border-radius:%2px;}")
                      .arg(QColor::fromRgba(kOutline).name())
                      .arg(kRadius).arg(theme::cssColor(theme::kWhite)));
    Q_UNUSED(kOutline);
    Q_UNUSED(kRadius);
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 2);
    shadow->setColor(theme::argb(theme::withAlpha(theme::kBlack, kShadowAlpha)));
    setGraphicsEffect(shadow);
    setFixedWidth(kWidth);

    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(1, 1, 1, 1);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    // The composer keeps the keyboard while the list is used: keys still filter it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setWidgetResizable(true);
    m_canvas = new Canvas(this);
    m_scroll->setWidget(m_canvas);
    col->addWidget(m_scroll);
    connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { onScroll(); });

    if (m_services && m_services->userUpdated) {
        // A changed user can alter a name, a picture and whether the filter matches, so the whole
        // list is made again.
        m_userSub = m_services->userUpdated().listen([this](const QString &) { rebuild(); });
    }
    rebuild();
    // The permission check and the first page do not wait for each other. Either answer may come
    // first, as each one ends in its own rebuild().
    utils::fireAndForget("MentionPicker", [this, alive = m_lifetime.guard()]() -> QCoro::Task<> {
        if (alive)
            co_await checkAtAllPermission();
    });
    loadMembers();
}

// Tasks still waiting for an answer see their guard turn false and leave without touching a
// member.
MentionPickerContent::~MentionPickerContent() { m_lifetime.end(); }

// Empty when nobody is signed in or no user source is given.
QString MentionPickerContent::ownAccid() const
{
    if (!m_services || !m_services->currentUser)
        return {};
    const auto u = m_services->currentUser();
    return u ? u->accid : QString();
}

void MentionPickerContent::setFilter(const QString &filter)
{
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuild();
}

QList<MentionPickerContent::Row> MentionPickerContent::rows() const { return m_rows; }

QWidget *MentionPickerContent::canvas() const { return m_canvas; }

// Makes the rows from the members loaded so far, then fits the widget to them. Safe to repeat at
// any time, since nothing is carried over from the old rows.
void MentionPickerContent::rebuild()
{
    const QString needle = m_filter.toLower();
    QList<Row> rows;
    // The row for everybody needs the permission, no mention in the text at opening, and a filter
    // that is empty or part of its label, such as "所".
    if (m_canAtAll && !m_hasMentions && (needle.isEmpty() || kAll.contains(m_filter)))
        rows << Row{Row::Kind::all, QString(), kAll, QString()};
    for (const im::TeamMember &m : std::as_const(m_members)) {
        if (m_excluded.contains(m.accountId))
            continue;
        // Both names are searched but one is shown. A member with the nick "Lee" and the display
        // name "Anna" is found by "an" and still listed as "Lee".
        const QString nick = m.teamNick.value_or(QString());
        const QString display = m_services && m_services->displayName ? m_services->displayName(m.accountId) : m.accountId;
        if (!needle.isEmpty() && !nick.toLower().contains(needle) && !display.toLower().contains(needle))
            continue;
        Row r;
        r.kind = Row::Kind::member;
        r.accid = m.accountId;
        r.name = nick.isEmpty() ? display : nick;
        if (m_services && m_services->user) {
            // A user not known yet leaves the picture address empty, and the canvas draws an
            // initial instead.
            if (auto u = m_services->user(m.accountId)) {
                const auto avatar = u->displayAvatar();
                if (avatar && !avatar->isEmpty())
                    r.avatarUrl = AppConstants::fullUrl(*avatar);
            }
        }
        rows << r;
    }
    // Last, so it stands under the members already loaded.
    if (m_isLoading)
        rows << Row{Row::Kind::loading, QString(), QString(), QString()};
    m_rows = rows;

    const int count = int(rows.size());
    m_canvas->setMinimumHeight(count > 0 ? count * kRowHeight + 2 * kPad : 0);
    // The extra 2 are the one-pixel layout margins at top and bottom. With rows of 40 and a pad of
    // 4, three rows need 120 + 8 + 2 = 130; beyond kMaxHeight the list scrolls.
    const int h = qMin(count * kRowHeight + 2 * kPad + 2, kMaxHeight);
    setFixedHeight(count > 0 ? h : 0);
    // A filter without a match hides the list but leaves it in g_open, so a later filter that
    // matches brings it back.
    setVisible(count > 0 && g_anchor && g_anchor->isVisible() && g_open == this);
    if (g_anchor && parentWidget() && g_open == this) {
        const QPoint fieldTopLeft = g_anchor->mapTo(parentWidget(), QPoint(0, 0));
        // The list grows upwards from the field, so height() must be read after the new height is
        // set. A field at 500 with a gap of 8 and a height of 130 puts the top at 362.
        move(fieldTopLeft.x(), fieldTopLeft.y() - kGapAboveField - height());
    }
    m_canvas->update();
}

void MentionPickerContent::choose(int index)
{
    if (index < 0 || index >= m_rows.size())
        return;
    // Row and callback are copied because the call may change the rows or close the list. The list
    // is not closed here; that is left to the receiver. The row for everybody reports an empty
    // accid.
    const Row r = m_rows[index];
    if (r.kind == Row::Kind::loading)
        return;
    auto cb = m_onSelected;
    if (cb)
        cb(r.accid, r.name);
}

void MentionPickerContent::scrollToEnd()
{
    auto *bar = m_scroll->verticalScrollBar();
    bar->setValue(bar->maximum());
    // Called directly because the scroll bar signals only a changed value: a list already at its
    // end, or too short to scroll, would otherwise load nothing.
    onScroll();
}

void MentionPickerContent::onScroll()
{
    auto *bar = m_scroll->verticalScrollBar();
    // Loading starts before the very end: with a maximum of 1000 and a lead of 100, from 900 on. A
    // list too short to scroll has a maximum of 0 and always passes this part of the test.
    if (bar->value() >= bar->maximum() - kLoadAheadPx && !m_isLoading && m_hasMore)
        loadMembers();
}

void MentionPickerContent::loadMembers()
{
    // One page at a time, the first one included.
    if (m_inFlight)
        return;
    utils::fireAndForget("MentionPicker", [this, alive = m_lifetime.guard()]() -> QCoro::Task<> {
        if (alive)
            co_await loadMembersTask();
    });
}

QCoro::Task<> MentionPickerContent::loadMembersTask()
{
    // Checked after each wait before a member is touched, since the list may have been closed in
    // the meantime.
    const utils::LifetimeGuard alive = m_lifetime.guard();
    // An own share keeps the services alive over the waits even when the picker is gone.
    auto services = m_services;
    if (!services || !services->teamMembers)
        co_return;
    // Both flags are set before the first wait. m_inFlight refuses a second request, and
    // m_isLoading adds the loading row.
    m_inFlight = true;
    m_isLoading = true;
    rebuild();
    im::TeamMemberQueryOption option;
    option.roleQueryType = im::TeamMemberRoleQueryType::All;
    option.nextToken = m_nextToken;
    option.limit = kPageSize;
    const QString teamId = m_teamId;
    const QString own = ownAccid();
    try {
        const im::Result<im::TeamMemberListResult> page = co_await services->teamMembers(teamId, option);
        if (!alive)
            co_return;
        m_inFlight = false;
        // On a failure the token and m_hasMore stay as they were, so a later scroll asks for the
        // same page again.
        if (!isOk(page.code) || !page.data) {
            m_isLoading = false;
            rebuild();
            co_return;
        }
        // The user's own account is dropped, so nobody is offered a mention of themselves.
        QList<im::TeamMember> fresh;
        for (const im::TeamMember &m : page.data->memberList)
            if (m.accountId != own)
                fresh << m;
        m_members += fresh;
        m_nextToken = page.data->nextToken;
        m_hasMore = !page.data->finished;
        m_isLoading = false;
        // The page is shown at once, with whatever names and pictures are known by now.
        rebuild();
        if (!fresh.isEmpty()) {
            QStringList ids;
            for (const auto &m : fresh)
                ids << m.accountId;
            if (services->ensureUsers)
                services->ensureUsers(ids);
            // The users just asked for get time to arrive; the rebuild after the delay picks up
            // their names and pictures. The page itself is already finished, so the next one may
            // load meanwhile.
            co_await utils::delay(kRedrawDelayMs);
            if (!alive)
                co_return;
            rebuild();
        }
    } catch (const std::exception &e) {
        // Logged before the guard is checked, as this line uses no member.
        qDebug().noquote() << QStringLiteral("[MentionPicker] load members error: ") + QString::fromUtf8(e.what());
        if (!alive)
            co_return;
        m_inFlight = false;
        m_isLoading = false;
        rebuild();
    }
}

QCoro::Task<> MentionPickerContent::checkAtAllPermission()
{
    const utils::LifetimeGuard alive = m_lifetime.guard();
    auto services = m_services;
    const QString own = ownAccid();
    if (own.isEmpty() || !services || !services->teamMembersByIds)
        co_return;
    try {
        // Only the user's own membership is asked for, since the role in it decides.
        const QStringList ids{own};
        const im::Result<QList<im::TeamMember>> r = co_await services->teamMembersByIds(m_teamId, ids);
        if (!alive)
            co_return;
        if (isOk(r.code) && r.data && !r.data->isEmpty()) {
            const auto role = r.data->first().memberRole;
            // Owners and managers may mention everybody; other roles may not.
            m_canAtAll = role == im::TeamMemberRole::Owner || role == im::TeamMemberRole::Manager;
            rebuild();
        }
    } catch (...) {
        // Without an answer "所有人" stays hidden.
    }
}

MentionPickerContent *MentionPickerOverlay::current() { return g_open.data(); }

void MentionPickerOverlay::show(QWidget *anchor, const QString &filter, bool hasMentions, QSet<QString> excludedAccids,
                                std::function<void(QString, QString)> onSelected, QString teamId,
                                std::shared_ptr<ComposerServices> services)
{
    // Keystrokes in the same field come through here. The callback and the excluded members passed
    // with them are ignored.
    if (g_open && g_anchor == anchor) {
        // An open list keeps everything from its opening but the filter.
        g_open->setFilter(filter);
        return;
    }
    // One left open by a field that went (hidden without a match as the field went).
    hide();
    QWidget *host = overlayHostFor(anchor);
    if (!host)
        return;
    g_anchor = anchor;
    // The constructor already rebuilds, but g_open does not name the new list yet, so it stays
    // hidden and unplaced until the steps below.
    auto *content = new MentionPickerContent(std::move(services), std::move(teamId), hasMentions,
                                             std::move(excludedAccids), std::move(onSelected), host);
    g_open = content;
    // The field keeps the keys (they filter the list); Escape closes the list as a press
    // outside it does.
    ui::LayerStack::joinPopup(content, anchor, ui::PopupOptions{[] { MentionPickerOverlay::hide(); }, false, true});
    content->setFilter(filter);
    new OutsidePressWatcher(content, [] { MentionPickerOverlay::hide(); }, false);
    // Needed besides setFilter(), which does nothing when the filter is the one already set.
    content->refresh();
}

void MentionPickerOverlay::hide()
{
    if (g_open) {
        MentionPickerContent *c = g_open;
        g_open = nullptr;
        c->hide();
        // Deleted later, because a pick can close the list from inside the canvas's own mouse
        // handler.
        c->deleteLater();
    }
    // Cleared even when no list was open, so no old field is kept as the anchor.
    g_anchor = nullptr;
}

#include "moc_mention_picker.cpp"
