#include "presentation/profile/user_profile_dialog.h"

#include "presentation/profile/avatar_crop/image_cropper_dialog.h"
#include "presentation/profile/profile_avatar.h"
#include "presentation/profile/profile_glyphs.h"
#include "presentation/profile/profile_prompt_dialog.h"
#include "presentation/profile/profile_services.h"
#include "presentation/profile/text_field_edit_dialog.h"
#include "presentation/profile/vanity_number_edit_dialog.h"
#include "service/biz/biz_data_provider.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/bloc.h"
#include "utils/clock.h"
#include "utils/money.h"
#include "utils/shown_text.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace {

constexpr int kBodyInset = 24;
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
constexpr int kTagRadius = 12;
constexpr int kTagPadH = 10;
constexpr int kTagGap = 8;
constexpr int kTagIcon = 14;
constexpr int kPencil = 16;
constexpr int kPencilRoom = 21; // the pencil and its gap
constexpr int kCopyIcon = 14;
constexpr int kPanelRadius = 10;
constexpr int kPanelPadH = 14;
constexpr int kPanelHeight = 48;
constexpr int kWalletIcon = 18;
constexpr quint32 kGreyText = 0xFF8C8C8C;
constexpr quint32 kLightGrey = 0xFFBFBFBF;
constexpr quint32 kBlue = theme::kAccent;
constexpr quint32 kOnline = 0xFF22C55E;
constexpr quint32 kOnlineBack = 0xFFE8F8EE;
constexpr quint32 kTagBack = 0xFFF2F3F5;
constexpr quint32 kTagText = 0xFF4E5969;
constexpr quint32 kPanelBack = 0xFFF7F8FA;

QLabel *plainLabel(QWidget *parent, const QString &text, int size, quint32 color, int weight = QFont::Normal)
{
    auto *l = new QLabel(parent);
    l->setTextFormat(Qt::PlainText);
    l->setText(text);
    l->setFont(theme::font(size, weight));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}

// A label that runs an action when clicked.
class ClickLabel : public QLabel {
public:
    ClickLabel(QWidget *parent, std::function<void()> onClick) : QLabel(parent), m_onClick(std::move(onClick))
    {
        setTextFormat(Qt::PlainText);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *ev) override
    {
        if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()) && m_onClick)
            m_onClick();
    }

private:
    std::function<void()> m_onClick;
};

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
        if (ev->button() == Qt::LeftButton && rect().contains(ev->position().toPoint()) && m_onClick)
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
    l->addStretch(1);
    for (QWidget *w : items) {
        if (!w)
            continue;
        w->setParent(row);
        l->addWidget(w, 0, Qt::AlignVCenter);
    }
    l->addStretch(1);
    return row;
}

} // namespace

UserProfileDialog::UserProfileDialog(Params params, QWidget *parent)
    : BaseDialog(BaseDialog::Options{std::nullopt, kWidth, true, QMargins(kBodyInset, 0, kBodyInset, kBodyInset)},
                 parent),
      m_params(std::move(params)), m_host(parent)
{
    setObjectName("userProfileDialog");
    const auto me = signedInUser();
    m_resolvedAccid = m_params.accid ? *m_params.accid : (me ? me->accid : QString());
    m_isCurrentUser = !m_params.accid || (me && *m_params.accid == me->accid);

    m_frame = new QWidget;
    m_frameLayout = new QVBoxLayout(m_frame);
    m_frameLayout->setContentsMargins(0, 0, 0, 0);
    m_frameLayout->setSpacing(0);
    setBody(m_frame);
    render();

    utils::fireAndForget("UserProfileDialog", [this] { return initProfile(); });
    initGroupMemberState();
    utils::fireAndForget("UserProfileDialog", [this] { return loadSelfWalletBalance(); });
    subscribeUserOnlineStatus();
    connect(this, &QDialog::finished, this, [this] {
        m_closed = true;
        m_userSub.cancel();
        m_authUserSub.cancel();
        m_memberSub.cancel();
    });
}

UserProfileDialog::~UserProfileDialog() = default;

UserProfileDialog *UserProfileDialog::open(QWidget *context, Params params)
{
    auto *dlg = new UserProfileDialog(std::move(params), context);
    dlg->setAttribute(Qt::WA_DeleteOnClose);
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
    return m_host ? m_host.data() : const_cast<UserProfileDialog *>(this);
}

void UserProfileDialog::putUser(std::shared_ptr<const MergedUserInfo> user, bool clearLoading)
{
    m_user = std::move(user);
    if (clearLoading)
        m_loading = false;
    render();
}

// ---- start-up

QCoro::Task<> UserProfileDialog::initProfile()
{
    QPointer<UserProfileDialog> self(this);
    const QString accid = m_resolvedAccid;
    if (accid.isEmpty()) {
        m_error = QStringLiteral("用户信息不可用");
        m_loading = false;
        render();
        co_return;
    }
    BizDataProvider &biz = services().biz();
    if (auto cached = biz.getUser(accid); cached && cached->profile)
        putUser(cached, true);

    if (!m_params.statusChecked) {
        const QStringList ids{accid};
        auto friends = biz.checkFriendStatus(ids);
        auto blocks = biz.checkBlockStatus(ids);
        co_await friends;
        co_await blocks;
        if (!self || self->m_closed)
            co_return;
    }
    if (auto cached = biz.getUser(accid); cached && cached->profile)
        putUser(cached, true);

    m_userSub = biz.onUserUpdated().listen([self, accid](const QString &changed) {
        if (changed != accid || !self || self->m_closed)
            return;
        if (auto u = self->services().biz().getUser(accid); u && u->profile)
            self->putUser(u, true);
    });
    if (m_isCurrentUser && services().userStream) {
        m_authUserSub = services().userStream().listen([self, accid](const std::optional<User> &) {
            if (!self || self->m_closed)
                return;
            if (auto u = self->services().biz().getUser(accid))
                self->putUser(u, false);
        });
    }
    if (!m_params.preloaded || !m_user || !m_user->profile) {
        const bool force = !m_params.preloaded;
        utils::fireAndForget("UserProfileDialog", [self, accid, force]() -> QCoro::Task<> {
            BizDataProvider &cache = ProfileServices::current().biz();
            bool failed = false;
            try {
                co_await cache.loadUser(accid, force);
            } catch (...) {
                failed = true;
            }
            if (failed && self && !self->m_closed && !self->m_user) {
                self->m_error = QStringLiteral("加载失败");
                self->m_loading = false;
                self->render();
            }
        });
    }
}

void UserProfileDialog::subscribeUserOnlineStatus()
{
    if (m_params.profileContext == ProfileContext::self || m_resolvedAccid.isEmpty())
        return;
    BizDataProvider &biz = services().biz();
    const QString accid = m_resolvedAccid;
    if (m_params.profileContext == ProfileContext::p2p && biz.isUserOnlineSubscribed(accid))
        return;
    utils::fireAndForget("UserProfileDialog", [accid] {
        return ProfileServices::current().biz().subscribeUserOnlineStatus(accid);
    });
}

QCoro::Task<> UserProfileDialog::loadSelfWalletBalance()
{
    if (!m_isCurrentUser)
        co_return;
    const auto role = signedInRole();
    if (role && *role != UserRole::merchant)
        co_return;
    QPointer<UserProfileDialog> self(this);
    auto request = services().getWalletInfo();
    const Result<Wallet> r = co_await request;
    if (!self || self->m_closed || !r.isSuccess())
        co_return;
    const auto cents = money::fromDouble(r.data().balance);
    if (!cents)
        co_return;
    self->m_selfBalanceCents = cents;
    self->render();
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
    if (m_loading && !m_user) {
        next = new QWidget(m_frame);
        next->setObjectName("profileLoading");
        next->setFixedHeight(kLoadingHeight);
        auto *l = new QVBoxLayout(next);
        l->addWidget(new DotLoading(8, 4, theme::argb(kBlue), next), 0, Qt::AlignCenter);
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
    const auto &profile = m_user->profile;
    if (hasPlatformRole())
        col->addWidget(buildRegistrationRow());
    if (profile_rules::canSeeBalance(m_isCurrentUser, signedInRole(), profile))
        col->addWidget(buildBalanceRow());
    if (profile_rules::canSeeSelfBalance(m_isCurrentUser, signedInRole()))
        col->addWidget(buildSelfBalanceRow());
    if (m_params.profileContext != ProfileContext::self) {
        if (QWidget *actions = buildActions()) {
            col->addSpacing(kActionGap - kRowGap);
            col->addWidget(actions);
        }
    }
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
    const bool online = m_user->nimOnline ? *m_user->nimOnline : (m_user->profile && m_user->profile->isOnline);
    avatar->setOnline(online);
    if (m_isCurrentUser) {
        QPointer<UserProfileDialog> self(this);
        avatar->setEditable(true, [self] {
            if (self && !self->m_busy)
                utils::fireAndForget("UserProfileDialog", [self] { return self->pickAndUploadAvatar(); });
        });
    }
    return avatar;
}

QWidget *UserProfileDialog::buildNicknameRow()
{
    const int room = kContentWidth - (m_isCurrentUser ? kPencilRoom : 0);
    auto *name = plainLabel(nullptr, QString(), kNameSize, theme::kTextPrimary, QFont::Bold);
    name->setObjectName("profileName");
    const QString full = utils::shownName(m_user->displayName());
    name->setText(name->fontMetrics().elidedText(full, Qt::ElideRight, room));
    name->setToolTip(full);
    QWidget *pencil = nullptr;
    if (m_isCurrentUser) {
        QPointer<UserProfileDialog> self(this);
        pencil = new ClickGlyph(ProfileGlyph::pencil, theme::argb(kGreyText), kPencil, nullptr, [self] {
            if (self && !self->m_busy)
                utils::fireAndForget("UserProfileDialog", [self] { return self->showNicknameEditDialog(); });
        });
        pencil->setObjectName("profileNameEdit");
    }
    return centredRow(nullptr, {name, pencil}, kPencilRoom - kPencil);
}

QWidget *UserProfileDialog::buildVanityNumber()
{
    QPointer<UserProfileDialog> self(this);
    auto copy = [self] {
        if (self)
            utils::fireAndForget("UserProfileDialog", [self] { return self->copyVanityNumber(); });
    };
    const qint64 number = m_user->profile ? m_user->profile->vanityNumber : 0;
    auto *text = new ClickLabel(nullptr, copy);
    text->setObjectName("profileVanity");
    text->setText(QStringLiteral("璞梭号: ") + QString::number(number));
    text->setFont(theme::font(kSubSize));
    text->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(kGreyText)));
    auto *icon = new ClickGlyph(ProfileGlyph::copy, theme::argb(kGreyText), kCopyIcon, nullptr, copy);
    icon->setObjectName("profileVanityCopy");
    QWidget *edit = nullptr;
    if (signedInRole() == UserRole::admin) {
        auto *e = new ClickLabel(nullptr, [self] {
            if (self && !self->m_busy)
                utils::fireAndForget("UserProfileDialog", [self] { return self->showVanityNumberEditDialog(); });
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
    QPointer<UserProfileDialog> self(this);
    QWidget *pencil = nullptr;
    if (m_isCurrentUser) {
        pencil = new ClickGlyph(ProfileGlyph::pencil, theme::argb(kGreyText), kPencil, nullptr, [self] {
            if (self && !self->m_busy)
                utils::fireAndForget("UserProfileDialog", [self] { return self->showSignEditDialog(); });
        });
        pencil->setObjectName("profileSignEdit");
    }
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
    const QString oneLine = QString(sign).replace(QLatin1Char('\n'), QLatin1Char(' '));
    const bool fits = !sign.contains(QLatin1Char('\n')) && fm.horizontalAdvance(sign) <= available;

    auto *label = plainLabel(nullptr, QString(), kSubSize, kGreyText);
    label->setObjectName("profileSign");
    ClickLabel *toggle = nullptr;
    if (!fits) {
        toggle = new ClickLabel(nullptr, [self] {
            if (!self)
                return;
            self->m_signExpanded = !self->m_signExpanded;
            self->render();
        });
        toggle->setObjectName("profileSignToggle");
        toggle->setText(m_signExpanded ? QStringLiteral("收起") : QStringLiteral("更多"));
        toggle->setFont(theme::font(kSubSize));
        toggle->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(kBlue)));
    }
    const int toggleRoom = toggle ? fm.horizontalAdvance(toggle->text()) + 6 : 0;
    if (fits) {
        label->setText(sign);
    } else if (m_signExpanded) {
        label->setText(sign);
        label->setWordWrap(true);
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
    l->addWidget(new ProfileGlyphView(ProfileGlyph::wallet, theme::argb(kBlue), kWalletIcon, panel));
    l->addWidget(plainLabel(panel, QStringLiteral("余额"), 14, theme::kTextPrimary));
    l->addStretch(1);
    if (m_selfBalanceCents) {
        auto *amount = plainLabel(panel, QStringLiteral("¥") + money::text(*m_selfBalanceCents), 15,
                                  theme::kTextPrimary, QFont::Bold);
        amount->setObjectName("profileSelfBalanceAmount");
        l->addWidget(amount);
    } else {
        auto *wait = new DotLoading(5, 3, theme::argb(kBlue), panel);
        wait->setObjectName("profileSelfBalanceLoading");
        l->addWidget(wait);
    }
    return panel;
}

// ---- copying and own-profile editing

QCoro::Task<> UserProfileDialog::copyVanityNumber()
{
    if (!m_user)
        co_return;
    const qint64 number = m_user->profile ? m_user->profile->vanityNumber : 0;
    if (number >= 0) {
        if (auto *clipboard = QGuiApplication::clipboard())
            clipboard->setText(QString::number(number));
    }
    const qint64 now = utils::Clock::instance().nowMs();
    if (m_lastCopyAt && now - *m_lastCopyAt <= kCopyNoticeGapMs)
        co_return;
    m_lastCopyAt = now;
    utils::showSuccessNotice(noticeHost(), QStringLiteral("已复制"));
}

QCoro::Task<bool> UserProfileDialog::confirmMonthlyLimit(QString fieldWord)
{
    const QString text = ProfilePromptDialog::monthlyLimitText(fieldWord);
    auto ask = ProfilePromptDialog::ask(this, text);
    const bool yes = co_await ask;
    co_return yes;
}

QCoro::Task<> UserProfileDialog::showNicknameEditDialog()
{
    if (m_busy)
        co_return;
    QPointer<UserProfileDialog> self(this);
    auto confirm = confirmMonthlyLimit(QStringLiteral("昵称"));
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    TextFieldEditDialog::Options o;
    o.title = QStringLiteral("修改昵称");
    o.hint = QStringLiteral("请输入昵称");
    o.initialValue = self->m_user ? self->m_user->displayName() : QString();
    o.maxLength = 36;
    o.maxLines = 1;
    o.save = [](QString text) { return ProfileServices::current().updateNickname(std::move(text)); };
    auto edit = TextFieldEditDialog::run(self, std::move(o));
    co_await edit;
}

QCoro::Task<> UserProfileDialog::showSignEditDialog()
{
    if (m_busy)
        co_return;
    QPointer<UserProfileDialog> self(this);
    auto confirm = confirmMonthlyLimit(QStringLiteral("签名"));
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    TextFieldEditDialog::Options o;
    o.title = QStringLiteral("修改签名");
    o.hint = QStringLiteral("请输入签名");
    o.initialValue = self->m_user ? self->m_user->displaySign().value_or(QString()) : QString();
    o.maxLength = 140;
    o.maxLines = 3;
    o.save = [](QString text) { return ProfileServices::current().updateSign(std::move(text)); };
    auto edit = TextFieldEditDialog::run(self, std::move(o));
    co_await edit;
}

QCoro::Task<> UserProfileDialog::pickAndUploadAvatar()
{
    if (m_busy)
        co_return;
    QPointer<UserProfileDialog> self(this);
    auto confirm = confirmMonthlyLimit(QStringLiteral("头像"));
    const bool yes = co_await confirm;
    if (!yes || !self || self->m_closed)
        co_return;
    ProfileServices &s = services();
    const std::optional<QString> file = s.pickAvatarFile ? s.pickAvatarFile(self) : std::nullopt;
    if (!file || !self || self->m_closed)
        co_return;
    auto cropping = s.cropAvatar(self, *file);
    const std::optional<QString> cropped = co_await cropping;
    if (!cropped || !self || self->m_closed)
        co_return;
    self->m_busy = true;
    self->render();
    QPointer<QWidget> host = self->noticeHost();
    const QString path = *cropped;
    auto upload = utils::runWithLoading(host, [path]() { return ProfileServices::current().uploadAndUpdateAvatar(path); },
                                        false);
    co_await upload;
    if (self && !self->m_closed) {
        self->m_busy = false;
        self->render();
    }
}

QCoro::Task<> UserProfileDialog::showVanityNumberEditDialog()
{
    if (!m_user || m_busy)
        co_return;
    QPointer<UserProfileDialog> self(this);
    auto ask = ProfilePromptDialog::ask(this, QStringLiteral("璞梭号是身份识别信息，请谨慎修改"));
    const bool yes = co_await ask;
    if (!yes || !self || self->m_closed || !self->m_user)
        co_return;
    const auto &profile = self->m_user->profile;
    const qint64 userId = profile ? profile->id : 0;
    const qint64 number = profile ? profile->vanityNumber : 0;
    auto edit = VanityNumberEditDialog::run(self, userId, self->m_user->accountId, number);
    co_await edit;
}

#include "moc_user_profile_dialog.cpp"
