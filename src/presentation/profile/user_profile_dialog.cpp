/*
 * Draws the profile card and keeps it current. The constructor settles whose profile this is,
 * draws a first picture and starts the loads; their results land in members such as m_user,
 * m_error and m_selfBalanceCents, and render() then replaces the whole body with one built from
 * those members. No builder may therefore rely on a widget from an earlier picture: what has to
 * survive, like the expanded signature, is kept in a member. Coroutines take a guard from m_open
 * before they wait and test it afterwards, because closing the dialog ends that guard.
 */
#include "presentation/profile/user_profile_dialog.h"

#include "presentation/profile/profile_avatar.h"
#include "presentation/profile/profile_glyphs.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/profile_style.h"
#include "presentation/profile/user_profile_actions.h"
#include "presentation/profile/user_profile_edits.h"
#include "service/biz/biz_data_provider.h"
#include "ui/click_label.h"
#include "ui/focus_mark.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "ui/wrap_anywhere_label.h"
#include "utils/bloc.h"
#include "utils/money.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

constexpr int kBodyInset = 24;
// 400 - 2 * 24 = 352 px, the widest a direct child of the card may be.
constexpr int kContentWidth = UserProfileDialog::kWidth - 2 * kBodyInset;
constexpr int kLoadingHeight = 300;
constexpr int kMessageHeight = 200;
constexpr int kTopGap = 8;
constexpr int kRowGap = 10;
constexpr int kActionGap = 24;
constexpr int kNameSize = 20;
constexpr int kSubSize = 13;
constexpr int kTagSize = 12;
constexpr int kTagHeight = 24;
// Half of kTagHeight, which rounds the ends of a tag into half circles; change the two together.
constexpr int kTagRadius = 12;
constexpr int kTagPadH = 10;
constexpr int kTagGap = 8;
constexpr int kTagIcon = 14;
constexpr int kPencil = 16;
// 16 px of glyph and a 5 px gap. Text beside a pencil is cut to a width reduced by this amount, so
// it has to grow with kPencil.
constexpr int kPencilRoom = 21; // the pencil and its gap
constexpr int kCopyIcon = 14;
constexpr int kPanelRadius = 10;
constexpr int kPanelPadH = 14;
constexpr int kPanelHeight = 48;

constexpr quint32 kGreyText = profile_style::kMutedText;
constexpr quint32 kLightGrey = profile_style::kPlaceholder;
constexpr quint32 kOnline = profile_style::kOnline;
constexpr quint32 kOnlineBack = profile_style::kOnlineBack;
constexpr quint32 kTagBack = profile_style::kTagBack;
constexpr quint32 kTagText = profile_style::kTagText;
constexpr quint32 kPanelBack = profile_style::kPanelBack;

// The text is forced to plain text before it is set: names and signatures are typed by users, and
// QLabel's automatic format would render markup in them instead of showing it as written.
QLabel *plainLabel(QWidget *parent, const QString &text, int size, quint32 color, int weight = QFont::Normal)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}


// Carries its action as a callback, which may be empty; a click then does nothing.
class ClickGlyph : public ProfileGlyphView {
public:
    ClickGlyph(ProfileGlyph g, QColor c, int size, QWidget *parent, std::function<void()> onClick)
        : ProfileGlyphView(g, c, size, parent), m_onClick(std::move(onClick))
    {
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        // The callback comes last because it can end in render(), which takes this glyph out of
        // the card and schedules its deletion.
        if (focus_mark::isClick(this, ev) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

// A row of widgets centred in the card's width.
QWidget *centredRow(QWidget *parent, std::initializer_list<QWidget *> items, int spacing)
{
    auto *row = new QWidget(parent);
    auto *l = new QHBoxLayout(row);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    // Equal stretches on both sides keep the items centred at whatever width the card gives the
    // row.
    l->addStretch(1);
    for (QWidget *w : items) {
        // Null items are skipped, so callers can pass an optional pencil or edit link without
        // building a different row for each case.
        if (!w)
            continue;
        w->setParent(row);
        l->addWidget(w, 0, Qt::AlignVCenter);
    }
    l->addStretch(1);
    return row;
}

} // namespace

// Both parts receive the dialog while it is still being constructed: m_params is set by then, but
// m_resolvedAccid and m_isCurrentUser are only filled in the body below. Their constructors must
// not read those two.
UserProfileDialog::UserProfileDialog(Params params, QWidget *parent)
    : BaseDialog(BaseDialog::Options{std::nullopt, kWidth, true, QMargins(kBodyInset, 0, kBodyInset, kBodyInset)},
                 parent),
      m_params(std::move(params)), m_host(parent), m_edits(std::make_unique<UserProfileEdits>(*this)),
      m_actions(std::make_unique<UserProfileActions>(*this))
{
    setObjectName("userProfileDialog");
    const auto me = signedInUser();
    // Without an accid in the parameters the card is the signed-in user's own. If nobody is signed
    // in either, the id stays empty while m_isCurrentUser is still true, and initProfile() turns
    // the empty id into an error text.
    m_resolvedAccid = m_params.accid ? *m_params.accid : (me ? me->accid : QString());
    m_isCurrentUser = !m_params.accid || (me && *m_params.accid == me->accid);

    m_frame = new QWidget;
    m_frameLayout = new QVBoxLayout(m_frame);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLayout->setSpacing(0);
    setBody(m_frame);
    // Nothing is loaded yet, so this draws the loading dots and gives the dialog a body before the
    // first result arrives.
    render();

    utils::fireAndForget("UserProfileDialog", [this] { return initProfile(); });
    m_actions->start();
    utils::fireAndForget("UserProfileDialog", [this] { return loadSelfWalletBalance(); });
    subscribeUserOnlineStatus();
    // Finishing comes before destruction, so the dialog object still exists while steps are
    // waiting. Ending m_open makes them return when they resume, and cancelling the subscriptions
    // keeps later updates from rebuilding a closed card.
    connect(this, &QDialog::finished, this, [this] {
        m_open.end();
        m_userSub.cancel();
        m_authUserSub.cancel();
        m_actions->stop();
    });
}

// Defined here because the header only forward-declares the two parts, and unique_ptr needs their
// complete types to delete them.
UserProfileDialog::~UserProfileDialog() = default;

UserProfileDialog *UserProfileDialog::open(QWidget *context, Params params)
{
    // The dialog deletes itself on close, so the returned pointer must not be used after that
    // without a check such as QPointer.
    auto *dlg = new UserProfileDialog(std::move(params), context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
    // Qualified because the static open() of this class hides QDialog::open().
    dlg->QDialog::open();
    return dlg;
}

UserProfileDialog *UserProfileDialog::openOwn(QWidget *context)
{
    return open(context, Params{});
}

ProfileServices &UserProfileDialog::services() const
{
    return ProfileServices::current();
}

std::optional<User> UserProfileDialog::signedInUser() const
{
    auto &s = services();
    // The currentUser callback may be unset; that counts as nobody being signed in.
    return s.currentUser ? s.currentUser() : std::nullopt;
}

std::optional<UserRole> UserProfileDialog::signedInRole() const
{
    const auto me = signedInUser();
    if (!me)
        return std::nullopt;
    return me->role;
}

QWidget *UserProfileDialog::noticeHost() const
{
    // m_host is a QPointer and turns null if the host window is destroyed or was never given. The
    // dialog itself then takes the notices, and the cast is needed only because this method is
    // const.
    return m_host ? m_host.data() : const_cast<UserProfileDialog *>(this);
}

void UserProfileDialog::putUser(std::shared_ptr<const MergedUserInfo> user, bool clearLoading)
{
    // Replaces the shared record and redraws even when it is the same one. With clearLoading false
    // the loading flag is left for a later, complete record to clear.
    m_user = std::move(user);
    if (clearLoading)
        m_loading = false;
    render();
}

// ---- start-up

QCoro::Task<> UserProfileDialog::initProfile()
{
    // Taken before the first wait, so that a close during any later wait is noticed.
    const utils::LifetimeGuard open = guard();
    const QString accid = m_resolvedAccid;
    if (accid.isEmpty()) {
        m_error = QStringLiteral("用户信息不可用");
        m_loading = false;
        render();
        co_return;
    }
    BizDataProvider &biz = services().biz();
    // Only a cached record with a profile counts as loaded; one without it leaves the loading dots
    // in place here.
    if (auto cached = biz.getUser(accid); cached && cached->profile)
        putUser(cached, true);

    if (!m_params.statusChecked) {
        // Named so that the list lives in the coroutine across both waits. Both checks are also
        // started before either is awaited, so the second need not wait for the first to finish.
        const QStringList ids{accid};
        auto friends = biz.checkFriendStatus(ids);
        auto blocks = biz.checkBlockStatus(ids);
        co_await friends;
        co_await blocks;
        if (!open)
            co_return;
    }
    // Read again because the record may have changed during the waits above, before anything was
    // listening. The listener that follows takes over from here.
    if (auto cached = biz.getUser(accid); cached && cached->profile)
        putUser(cached, true);

    // Fires for every changed user, hence the comparison with accid. Updates without a profile are
    // ignored, so they can neither clear the loading state nor replace a fuller record.
    m_userSub = biz.onUserUpdated().listen([this, open, accid](const QString &changed) {
        if (changed != accid || !open)
            return;
        if (auto u = services().biz().getUser(accid); u && u->profile)
            putUser(u, true);
    });
    // The own card also follows the signed-in user. The emitted value serves only as a signal: the
    // record is read from the cache, and it is accepted without a profile, so builders must cope
    // with an empty one.
    if (m_isCurrentUser && services().userStream) {
        m_authUserSub = services().userStream().listen([this, open, accid](const std::optional<User> &) {
            if (!open)
                return;
            if (auto u = services().biz().getUser(accid))
                putUser(u, false);
        });
    }
    // A load is skipped only when the caller preloaded the profile and it really is in hand. If
    // preloaded is set but no profile was found, it loads with force false; if it is not set, it
    // loads with force true even though a cached card is already showing.
    if (!m_params.preloaded || !m_user || !m_user->profile) {
        const bool force = !m_params.preloaded;
        utils::fireAndForget("UserProfileDialog", [this, open, accid, force]() -> QCoro::Task<> {
            BizDataProvider &cache = ProfileServices::current().biz();
            bool failed = false;
            // Success needs no handling here, since the picture changes through the listeners
            // above. A failure is kept as a flag and judged after the wait.
            try {
                co_await cache.loadUser(accid, force);
            } catch (...) {
                failed = true;
            }
            // The error appears only when there is nothing else to show; a failed refresh leaves
            // the cached card as it is.
            if (failed && open && !m_user) {
                m_error = QStringLiteral("加载失败");
                m_loading = false;
                render();
            }
        });
    }
}

void UserProfileDialog::subscribeUserOnlineStatus()
{
    // The own profile needs no presence subscription. A one-to-one card skips it when one already
    // exists, while the remaining contexts subscribe without asking.
    if (m_params.profileContext == ProfileContext::self || m_resolvedAccid.isEmpty())
        return;
    BizDataProvider &biz = services().biz();
    const QString accid = m_resolvedAccid;
    if (m_params.profileContext == ProfileContext::p2p && biz.isUserOnlineSubscribed(accid))
        return;
    // Captures the id alone and not the dialog, so the request does not depend on the card staying
    // open.
    utils::fireAndForget("UserProfileDialog", [accid] {
        return ProfileServices::current().biz().subscribeUserOnlineStatus(accid);
    });
}

QCoro::Task<> UserProfileDialog::loadSelfWalletBalance()
{
    if (!m_isCurrentUser)
        co_return;
    const auto role = signedInRole();
    // A known role other than merchant ends here without a request; an absent role does not.
    if (role && *role != UserRole::merchant)
        co_return;
    const utils::LifetimeGuard open = guard();
    auto request = services().getWalletInfo();
    const Result<Wallet> r = co_await request;
    // Leaving early keeps m_selfBalanceCents empty, which buildSelfBalanceRow() shows as loading
    // dots. The same holds for a balance that cannot be converted to cents.
    if (!open || !r.isSuccess())
        co_return;
    const auto cents = money::fromDouble(r.data().balance);
    if (!cents)
        co_return;
    m_selfBalanceCents = cents;
    render();
}

// ---- rendering

void UserProfileDialog::render()
{
    if (m_shown) {
        m_frameLayout->removeWidget(m_shown);
        m_shown->hide();
        // Out of the tree at once (lookups see only the new picture); deleted once idle,
        // since a click inside it may be what asked for the new one.
        m_shown->setParent(nullptr);
        m_shown->deleteLater();
        m_shown = nullptr;
    }
    QWidget *next = nullptr;
    // A record outweighs everything: with m_user set the card is drawn even while loading or after
    // an error. Without one, loading gives the dots, then an error gives its text, and neither
    // gives the unavailable message.
    if (m_loading && !m_user) {
        next = new QWidget(m_frame);
        next->setObjectName("profileLoading");
        next->setFixedHeight(kLoadingHeight);
        auto *l = new QVBoxLayout(next);
        l->addWidget(new DotLoading(8, 4, theme::argb(profile_style::kAccent), next), 0, Qt::AlignCenter);
    } else if (!m_error || m_user) {
        if (m_user) {
            next = buildContent();
        } else {
            next = plainLabel(m_frame, QStringLiteral("用户信息不可用"), 14, kGreyText);
            next->setObjectName("profileUnavailable");
            static_cast<QLabel *>(next)->setAlignment(Qt::AlignCenter);
            next->setFixedHeight(kMessageHeight);
        }
    } else {
        next = plainLabel(m_frame, *m_error, 14, kGreyText);
        next->setObjectName("profileError");
        static_cast<QLabel *>(next)->setAlignment(Qt::AlignCenter);
        next->setFixedHeight(kMessageHeight);
    }
    // Remembered so that the next render() can remove it; the frame holds one picture at a time.
    m_shown = next;
    m_frameLayout->addWidget(next);
}

QWidget *UserProfileDialog::buildContent()
{
    auto *content = new QWidget(m_frame);
    content->setObjectName("profileCard");
    auto *col = new QVBoxLayout(content);
    col->setContentsMargins(0, kTopGap, 0, 0);
    col->setSpacing(kRowGap);
    col->addWidget(buildAvatar(), 0, Qt::AlignHCenter);
    col->addWidget(buildNicknameRow());
    col->addWidget(buildVanityNumber());
    col->addWidget(buildSignRow());
    col->addWidget(buildTags());
    // May be empty, as the signed-in user's updates are accepted without a profile; the rules
    // below are handed it as it is.
    const auto &profile = m_user->profile;
    if (hasPlatformRole())
        col->addWidget(m_actions->buildRegistrationRow());
    if (profile_rules::canSeeBalance(m_isCurrentUser, signedInRole(), profile))
        col->addWidget(m_actions->buildBalanceRow());
    if (profile_rules::canSeeSelfBalance(m_isCurrentUser, signedInRole()))
        col->addWidget(buildSelfBalanceRow());
    // Decided by the context the card was opened in, not by m_isCurrentUser. buildActions()
    // returns null when there would be no buttons, and then no gap is added either.
    if (m_params.profileContext != ProfileContext::self) {
        if (QWidget *actions = m_actions->buildActions()) {
            // The column's own 10 px spacing still applies, so 24 - 10 = 14 px more make up
            // kActionGap.
            col->addSpacing(kActionGap - kRowGap);
            col->addWidget(actions);
        }
    }
    // Runs after all rows are added, because adding them to the layout is what makes them children
    // of content. Only direct children are capped; widgets inside a row keep their own limits.
    for (QWidget *w : content->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly))
        w->setMaximumWidth(kContentWidth);
    return content;
}

bool UserProfileDialog::hasPlatformRole() const
{
    return m_user && profile_rules::outranks(signedInRole(), m_user->profile);
}

QWidget *UserProfileDialog::buildAvatar()
{
    auto *avatar = new ProfileAvatar;
    const QString name = m_user->displayName();
    avatar->setPicture(m_user->displayAvatar().value_or(QString()), name);
    // nimOnline wins whenever it is present: false there shows the user offline even if the
    // profile says online. buildTags() repeats this rule, and the two must agree or the avatar and
    // the presence tag would contradict each other.
    const bool online = m_user->nimOnline ? *m_user->nimOnline : (m_user->profile && m_user->profile->isOnline);
    avatar->setOnline(online);
    if (m_isCurrentUser) {
        const utils::LifetimeGuard alive = utils::guard(this);
        avatar->setEditable(true, [this, alive] {
            // A click is dropped, not queued, while another edit or action is running.
            if (alive && !m_busy)
                utils::fireAndForget("UserProfileDialog", [this] { return m_edits->pickAndUploadAvatar(); });
        });
    }
    return avatar;
}

QWidget *UserProfileDialog::buildNicknameRow()
{
    // 352 px, or 352 - 21 = 331 px on the own card, where the pencil needs its share.
    const int room = kContentWidth - (m_isCurrentUser ? kPencilRoom : 0);
    auto *name = plainLabel(nullptr, QString(), kNameSize, theme::kTextPrimary, QFont::Bold);
    name->setObjectName("profileName");
    const QString full = utils::shownName(m_user->displayName());
    // Measured with the label's own font, which plainLabel() has already set. A name that is cut
    // stays readable in full through the tooltip.
    name->setText(name->fontMetrics().elidedText(full, Qt::ElideRight, room));
    name->setToolTip(full);
    QWidget *pencil = nullptr;
    if (m_isCurrentUser) {
        const utils::LifetimeGuard alive = utils::guard(this);
        pencil = new ClickGlyph(ProfileGlyph::pencil, theme::argb(kGreyText), kPencil, nullptr, [this, alive] {
            if (alive && !m_busy)
                utils::fireAndForget("UserProfileDialog", [this] { return m_edits->showNicknameEditDialog(); });
        });
        pencil->setObjectName("profileNameEdit");
    }
    return centredRow(nullptr, {name, pencil}, kPencilRoom - kPencil);
}

QWidget *UserProfileDialog::buildVanityNumber()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    // Shared by the number and its icon. Unlike the edits it does not look at m_busy, so copying
    // works while an action is running.
    auto copy = [this, alive] {
        if (alive)
            utils::fireAndForget("UserProfileDialog", [this] { return m_edits->copyVanityNumber(); });
    };
    const qint64 number = m_user->profile ? m_user->profile->vanityNumber : 0;
    auto *text = new ClickLabel(copy);
    text->setObjectName("profileVanity");
    text->setText(QStringLiteral("璞梭号: ") + QString::number(number));
    text->setFont(theme::font(kSubSize));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(kGreyText)));
    auto *icon = new ClickGlyph(ProfileGlyph::copy, theme::argb(kGreyText), kCopyIcon, nullptr, copy);
    icon->setObjectName("profileVanityCopy");
    QWidget *edit = nullptr;
    // Depends only on the viewer's role, so an admin gets the link on any card, the own one
    // included. An empty role compares unequal and hides it.
    if (signedInRole() == UserRole::admin) {
        auto *e = new ClickLabel([this, alive] {
            if (alive && !m_busy)
                utils::fireAndForget("UserProfileDialog", [this] { return m_edits->showVanityNumberEditDialog(); });
        });
        e->setObjectName("profileVanityEdit");
        e->setText(QStringLiteral("修改"));
        e->setFont(theme::font(kSubSize));
        e->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(kGreyText)));
        edit = e;
    }
    return centredRow(nullptr, {text, icon, edit}, 4);
}

QWidget *UserProfileDialog::buildSignRow()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    QWidget *pencil = nullptr;
    if (m_isCurrentUser) {
        pencil = new ClickGlyph(ProfileGlyph::pencil, theme::argb(kGreyText), kPencil, nullptr, [this, alive] {
            if (alive && !m_busy)
                utils::fireAndForget("UserProfileDialog", [this] { return m_edits->showSignEditDialog(); });
        });
        pencil->setObjectName("profileSignEdit");
    }
    // A missing signature and an empty one are treated alike: both get the placeholder, whose
    // wording invites only the owner to add one.
    const QString sign = m_user->displaySign().value_or(QString());
    if (sign.isEmpty()) {
        auto *placeholder = plainLabel(nullptr, m_isCurrentUser ? QStringLiteral("点击添加签名") : QStringLiteral("暂无签名"),
                                       kSubSize, kLightGrey);
        placeholder->setObjectName("profileSignPlaceholder");
        QFont f = placeholder->font();
        f.setItalic(true);
        placeholder->setFont(f);
        return centredRow(nullptr, {placeholder, pencil}, kPencilRoom - kPencil);
    }

    const int available = kContentWidth - (m_isCurrentUser ? kPencilRoom : 0);
    const QFontMetrics fm(theme::font(kSubSize));
    // Used for the collapsed form only, where line breaks become spaces so that the cut text stays
    // on one line.
    const QString oneLine = QString(sign).replace(QLatin1Char('\n'), QLatin1Char(' '));
    // A line break alone means it does not fit, however short the text: two letters on two lines
    // still get the toggle.
    const bool fits = !sign.contains(QLatin1Char('\n')) && fm.horizontalAdvance(sign) <= available;

    // Expanded, a signature without break points (a run of digits) wraps anywhere instead of
    // showing as one clipped line.
    QLabel *label = nullptr;
    if (!fits && m_signExpanded) {
        auto *lines = new WrapAnywhereLabel;
        lines->setFont(theme::font(kSubSize));
        QPalette pal = lines->palette();
        pal.setColor(QPalette::WindowText, theme::argb(kGreyText));
        lines->setPalette(pal);
        label = lines;
    } else {
        label = plainLabel(nullptr, QString(), kSubSize, kGreyText);
    }
    label->setObjectName("profileSign");
    ClickLabel *toggle = nullptr;
    if (!fits) {
        // The flag lives in the dialog, so a record update that redraws the card leaves the
        // signature open or closed as the user set it.
        toggle = new ClickLabel([this, alive] {
            if (!alive)
                return;
            m_signExpanded = !m_signExpanded;
            render();
        });
        toggle->setObjectName("profileSignToggle");
        toggle->setText(m_signExpanded ? QStringLiteral("收起") : QStringLiteral("更多"));
        toggle->setFont(theme::font(kSubSize));
        toggle->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(profile_style::kAccent)));
    }
    // The toggle's width and 6 px, which cover the row's 4 px spacing. With a toggle 26 px wide on
    // the own card, the signature gets 331 - 32 = 299 px.
    const int toggleRoom = toggle ? fm.horizontalAdvance(toggle->text()) + 6 : 0;
    if (fits) {
        label->setText(sign);
    } else if (m_signExpanded) {
        label->setText(sign);
        // Fixed so that the text wraps at exactly the room left beside the toggle and pencil,
        // rather than at a width the row's stretches would settle.
        label->setFixedWidth(available - toggleRoom);
    } else {
        label->setText(fm.elidedText(oneLine, Qt::ElideRight, available - toggleRoom));
    }
    label->setAlignment(Qt::AlignCenter);
    auto *row = centredRow(nullptr, {label, toggle, pencil}, 4);
    return row;
}

QWidget *UserProfileDialog::buildTags()
{
    // The name serves as object name and as style selector, which keeps the background and
    // rounding on the frame and off the label inside. It must therefore be unique within the card
    // and valid as a selector.
    auto pill = [](QWidget *icon, const QString &text, quint32 back, quint32 color, const char *name) {
        auto *tag = new QFrame;
        tag->setObjectName(name);
        tag->setFixedHeight(kTagHeight);
        tag->setStyleSheet(QStringLiteral("#%1 { background: %2; border-radius: %3px; }")
                               .arg(QString::fromLatin1(name), theme::cssColor(back))
                               .arg(kTagRadius));
        auto *l = new QHBoxLayout(tag);
        l->setContentsMargins(kTagPadH, 0, kTagPadH, 0);
        l->setSpacing(4);
        if (icon) {
            icon->setParent(tag);
            l->addWidget(icon, 0, Qt::AlignVCenter);
        }
        auto *label = plainLabel(tag, text, kTagSize, color);
        label->setObjectName(QString::fromLatin1(name) + QStringLiteral("Text"));
        l->addWidget(label, 0, Qt::AlignVCenter);
        return tag;
    };
    // The person glyph also stands for a record without a profile and for roles not listed in the
    // switch.
    ProfileGlyph glyph = ProfileGlyph::person;
    if (m_user->profile) {
        switch (m_user->profile->role) {
        case UserRole::admin:
        case UserRole::service: glyph = ProfileGlyph::shieldCheck; break;
        case UserRole::merchant: glyph = ProfileGlyph::shop; break;
        default: glyph = ProfileGlyph::person; break;
        }
    }
    auto *icon = new ProfileGlyphView(glyph, theme::argb(kTagText), kTagIcon);
    icon->setObjectName("profileRoleIcon");
    auto *role = pill(icon, m_user->roleText(), kTagBack, kTagText, "profileRoleTag");
    const bool online = m_user->nimOnline ? *m_user->nimOnline : (m_user->profile && m_user->profile->isOnline);
    auto *presence = pill(nullptr, online ? QStringLiteral("• 在线") : QStringLiteral("• 离线"),
                          online ? kOnlineBack : kTagBack, online ? kOnline : kGreyText, "profilePresenceTag");
    return centredRow(nullptr, {role, presence}, kTagGap);
}

QWidget *UserProfileDialog::buildSelfBalanceRow()
{
    auto *panel = new QFrame;
    panel->setObjectName("profileSelfBalance");
    panel->setFixedHeight(kPanelHeight);
    panel->setStyleSheet(QStringLiteral("#profileSelfBalance { background: %1; border-radius: %2px; }")
                             .arg(theme::cssColor(kPanelBack))
                             .arg(kPanelRadius));
    auto *l = new QHBoxLayout(panel);
    l->setContentsMargins(kPanelPadH, 0, kPanelPadH, 0);
    l->setSpacing(8);
    l->addWidget(new ProfileGlyphView(ProfileGlyph::wallet, theme::argb(profile_style::kAccent), profile_style::kWalletIcon, panel));
    l->addWidget(plainLabel(panel, QStringLiteral("余额"), 14, theme::kTextPrimary));
    l->addStretch(1);
    // An empty balance means no amount has arrived; loadSelfWalletBalance() calls render() once it
    // has one, and the row is rebuilt with the text.
    if (m_selfBalanceCents) {
        auto *amount = plainLabel(panel, QStringLiteral("¥") + money::text(*m_selfBalanceCents), 15,
                                  theme::kTextPrimary, QFont::Bold);
        amount->setObjectName("profileSelfBalanceAmount");
        l->addWidget(amount);
    } else {
        auto *wait = new DotLoading(5, 3, theme::argb(profile_style::kAccent), panel);
        wait->setObjectName("profileSelfBalanceLoading");
        l->addWidget(wait);
    }
    return panel;
}

#include "moc_user_profile_dialog.cpp"
