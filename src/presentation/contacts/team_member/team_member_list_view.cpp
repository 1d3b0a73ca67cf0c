/*
 * Shows the merchant team as a spinner page or a page with header, search section and member list,
 * and sends the user's actions to the bloc as events. The constructor builds the fixed parts,
 * subscribes, renders the current state and sends LoadTeamInfo. After that render runs for each
 * state: it announces new messages, switches the page, sets what is visible and rebuilds the
 * result and member rows from scratch. Since rows are thrown away each time, their click handlers
 * hold copies of the data they need. Leaving and removing ask for confirmation before the event is
 * sent.
 */
#include "presentation/contacts/team_member/team_member_list_view.h"

#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "ui/base_dialog.h"
#include "ui/click_label.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace {

constexpr int kPadH = 20;
constexpr int kHeaderHeight = 52;
constexpr int kFieldHeight = 30;
constexpr int kFindWidth = 64;
constexpr int kRowHeight = 56;
constexpr int kAvatarSize = 36;
constexpr int kAvatarRadius = 4;
constexpr int kPillHeight = 24;
constexpr int kPillWidth = 56;
constexpr quint32 kDivider = theme::kDivider;

const QString kNotFound = QStringLiteral("用户未找到：可能的原因：1、用户不存在、2、不是好友、3、已加入其他团队");

// The indent becomes a left margin inside a full-width holder, so only the line is shortened.
QWidget *divider(QWidget *parent, int indent = 0)
{
    auto *w = new QWidget(parent);
    auto *l = new QHBoxLayout(w);
    l->setContentsMargins(indent, 0, 0, 0);
    auto *line = new QWidget(w);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(theme::cssColor(kDivider)));
    l->addWidget(line);
    w->setFixedHeight(1);
    return w;
}

// A text link of the list: "退出团队", "点击重试", "移出".
ClickLabel *textLink(const QString &text, quint32 color, std::function<void()> onClick, QWidget *parent)
{
    auto *l = new ClickLabel(std::move(onClick), parent);
    l->setText(text);
    l->setFont(theme::font(13));
    l->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(color)));
    return l;
}

// The letter is set in every case and serves as the picture when the avatar path is empty; only a
// non-empty path is turned into an image address.
contact_ui::Avatar *avatarFor(const QString &avatar, const QString &name, QWidget *parent)
{
    auto *a = new contact_ui::Avatar(kAvatarSize, contact_ui::Avatar::Shape::rounded, parent);
    a->setCornerRadius(kAvatarRadius);
    a->setColors(theme::argb(contacts_style::kAvatarFillPale), theme::argb(contacts_style::kGreyText));
    a->setLetter(contact_ui::firstLetter(name, true));
    if (!avatar.isEmpty())
        a->setImageUrl(AppConstants::fullUrl(avatar));
    return a;
}

// Empties a layout before its rows are built anew. takeAt hands over the layout item, which is
// deleted at once, while its widget is deleted later from the event loop, as it may be the very
// button whose click led to this rebuild.
void clearLayout(QLayout *layout)
{
    while (layout->count() > 0) {
        QLayoutItem *it = layout->takeAt(0);
        if (QWidget *w = it->widget())
            w->deleteLater();
        delete it;
    }
}

} // namespace

TeamMemberListView::TeamMemberListView(TeamMemberBloc &bloc, QWidget *parent) : QWidget(parent), m_bloc(bloc)
{
    setObjectName("teamMemberListView");
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#teamMemberListView { background: %1; }").arg(theme::cssColor(theme::kWhite)));
    m_stack = new QStackedLayout(this);
    m_spinnerPage = new QWidget(this);
    auto *sl = new QVBoxLayout(m_spinnerPage);
    sl->addWidget(new Spinner(20, theme::argb(theme::kAccent), m_spinnerPage), 0, Qt::AlignCenter);
    m_stack->addWidget(m_spinnerPage);

    m_page = new QWidget(this);
    auto *col = new QVBoxLayout(m_page);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);
    auto *header = new QWidget(m_page);
    header->setFixedHeight(kHeaderHeight);
    auto *hl = new QHBoxLayout(header);
    hl->setContentsMargins(kPadH, 0, kPadH, 0);
    m_title = contact_ui::plainLabel(QString(), 16, theme::kTextPrimary, header, QFont::Bold);
    m_title->setObjectName("teamTitle");
    hl->addWidget(m_title, 1);
    m_leave = textLink(QStringLiteral("退出团队"), contacts_style::kFailure, [this] { confirmLeave(); }, header);
    m_leave->setObjectName("leaveTeam");
    hl->addWidget(m_leave);
    col->addWidget(header);
    col->addWidget(divider(m_page));

    m_searchSection = new QWidget(m_page);
    m_searchSection->setObjectName("searchSection");
    auto *ss = new QVBoxLayout(m_searchSection);
    ss->setContentsMargins(0, 12, 0, 0);
    ss->setSpacing(8);
    auto *row = new QHBoxLayout;
    row->setContentsMargins(kPadH, 0, kPadH, 0);
    row->setSpacing(8);
    m_field = new QLineEdit(m_searchSection);
    m_field->setObjectName("teamSearchField");
    m_field->setPlaceholderText(QStringLiteral("输入璞梭号搜索"));
    m_field->setFixedHeight(kFieldHeight);
    m_field->setFont(theme::font(13));
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 4px; padding: 0 4px; }")
                               .arg(theme::cssColor(theme::kInputFill)));
    contact_ui::makeDigitsOnly(m_field);
    const auto iconOf = [](contact_ui::Icon icon) {
        // A new QPixmap has undefined content, hence the transparent fill. The painter is ended
        // before the pixmap is copied into the icon, because a pixmap should not be copied while
        // it is being painted on.
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        contact_ui::paintIcon(p, icon, QRectF(0, 0, 16, 16), theme::argb(theme::kGrey));
        p.end();
        return QIcon(pm);
    };
    m_field->addAction(iconOf(contact_ui::Icon::search), QLineEdit::LeadingPosition);
    m_clear = m_field->addAction(iconOf(contact_ui::Icon::close), QLineEdit::TrailingPosition);
    m_clear->setObjectName("clearField");
    // Hidden by hand at first, as textChanged has not fired yet for the empty field; from then on
    // the signal decides.
    m_clear->setVisible(false);
    connect(m_clear, &QAction::triggered, this, &TeamMemberListView::clearField);
    connect(m_field, &QLineEdit::textChanged, this, [this](const QString &t) { m_clear->setVisible(!t.isEmpty()); });
    row->addWidget(m_field, 1);
    auto *findButton = new QPushButton(QStringLiteral("查找"), m_searchSection);
    findButton->setObjectName("findButton");
    findButton->setFixedSize(kFindWidth, kFieldHeight);
    findButton->setCursor(Qt::PointingHandCursor);
    findButton->setFont(theme::font(13));
    findButton->setStyleSheet(QStringLiteral("QPushButton { color: %2; background: %1; border: none; border-radius: 4px; }")
                                  .arg(theme::cssColor(theme::kAccent)).arg(theme::cssColor(theme::kWhite)));
    connect(findButton, &QPushButton::clicked, this, &TeamMemberListView::find);
    row->addWidget(findButton);
    ss->addLayout(row);
    m_progress = new QProgressBar(m_searchSection);
    m_progress->setObjectName("searchProgress");
    // An empty range from 0 to 0 makes the bar a busy indicator, fitting a search whose length is
    // unknown.
    m_progress->setRange(0, 0);
    m_progress->setFixedHeight(2);
    m_progress->setTextVisible(false);
    ss->addWidget(m_progress);
    m_results = new QWidget(m_searchSection);
    m_results->setObjectName("searchResults");
    m_resultLayout = new QVBoxLayout(m_results);
    m_resultLayout->setContentsMargins(0, 0, 0, 0);
    m_resultLayout->setSpacing(0);
    ss->addWidget(m_results);
    m_notFound = contact_ui::plainLabel(kNotFound, 12, theme::kGrey, m_searchSection);
    m_notFound->setObjectName("notFound");
    m_notFound->setWordWrap(true);
    m_notFound->setContentsMargins(kPadH, 4, kPadH, 8);
    ss->addWidget(m_notFound);
    ss->addWidget(divider(m_searchSection));
    col->addWidget(m_searchSection);

    auto *scroll = new QScrollArea(m_page);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = new QWidget;
    m_body->setObjectName("teamBody");
    m_bodyLayout = new QVBoxLayout(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(0);
    scroll->setWidget(m_body);
    // The area's viewport and setWidget's row host both fill in the window's grey otherwise.
    scroll->viewport()->setAutoFillBackground(false);
    // Has to come after setWidget, which switches this fill on for the widget it is given.
    m_body->setAutoFillBackground(false);
    col->addWidget(scroll, 1);
    m_stack->addWidget(m_page);

    const utils::LifetimeGuard alive = utils::guard(this);
    m_sub = m_bloc.stream().listen([this, alive](const TeamMemberState &s) {
        if (alive)
            render(s);
    });
    // Messages already in the bloc's state are recorded as seen before the first render, so
    // opening the pane does not announce an old result again.
    m_lastError = m_bloc.state().error;
    m_lastSuccess = m_bloc.state().successMessage;
    render(m_bloc.state());
    m_bloc.add(LoadTeamInfo{});
}

TeamMemberListView::~TeamMemberListView() = default;

// Only the owner sees the member count: a team with 5 members gives the name followed by " (5人)".
// Other members, and an owner whose list is empty, get the name alone; without a team a general
// heading is used.
QString TeamMemberListView::title(const TeamMemberState &state)
{
    if (!state.team)
        return QStringLiteral("团队成员");
    if (state.isOwner && !state.team->members.isEmpty())
        return utils::isolatedName(state.team->name) + QStringLiteral(" (") + QString::number(state.team->members.size()) +
               QStringLiteral("人)");
    return utils::shownName(state.team->name);
}

QString TeamMemberListView::removeQuestion(const TeamMemberItem &member)
{
    return QStringLiteral("确定要将 ") + utils::isolatedName(member.nickname) + QStringLiteral(" 移出团队吗？");
}

bool TeamMemberListView::showsSpinner() const
{
    return m_stack->currentWidget() == m_spinnerPage;
}

// isHidden reports the widget's own flag. isVisible would also be false while the spinner page is
// in front or the window is not shown.
bool TeamMemberListView::showsSearchSection() const
{
    return !m_searchSection->isHidden();
}

bool TeamMemberListView::showsLeave() const
{
    return !m_leave->isHidden();
}

QString TeamMemberListView::titleText() const
{
    return m_title->text();
}

// Gives one string per member row, its label texts joined by "|". Empty labels are left out so
// that they add no stray separators.
QStringList TeamMemberListView::memberTexts() const
{
    QStringList out;
    for (auto *row : m_body->findChildren<QWidget *>(QStringLiteral("memberRow"))) {
        QStringList parts;
        for (auto *l : row->findChildren<QLabel *>())
            if (!l->text().isEmpty())
                parts << l->text();
        out << parts.join(QLatin1Char('|'));
    }
    return out;
}

// Each entry is the button text and its enabled flag, such as "邀请:1" for an open invitation and
// "已邀请:0" for one already sent.
QStringList TeamMemberListView::resultButtons() const
{
    QStringList out;
    for (auto *b : m_results->findChildren<QPushButton *>(QStringLiteral("inviteButton")))
        out << QStringLiteral("%1:%2").arg(b->text()).arg(b->isEnabled());
    return out;
}

// Returns the first match, or an empty string when the body shows member rows, as the label exists
// only without a team.
QString TeamMemberListView::bodyText() const
{
    for (auto *l : m_body->findChildren<QLabel *>(QStringLiteral("bodyText")))
        return l->text();
    return QString();
}

void TeamMemberListView::render(const TeamMemberState &state)
{
    // Many states carry the same message along, for instance while a search runs, so a notice
    // appears only when the text differs from the last one seen.
    if (state.successMessage != m_lastSuccess || state.error != m_lastError) {
        if (state.successMessage && state.successMessage != m_lastSuccess)
            utils::showNotice(this, *state.successMessage);
        if (state.error && state.error != m_lastError)
            utils::showFailureNotice(this, *state.error);
    }
    // Recorded before the loading branch returns. A state that starts a load also clears the
    // messages, and if that went unnoticed, the same text could later be taken as already shown.
    m_lastSuccess = state.successMessage;
    m_lastError = state.error;
    // While loading, the page behind the spinner is left untouched, including the text typed into
    // the search field.
    if (state.isLoading) {
        m_stack->setCurrentWidget(m_spinnerPage);
        return;
    }
    m_stack->setCurrentWidget(m_page);
    m_title->setText(title(state));
    // A member who is not the owner gets the leave link and no search; the owner gets the search
    // and no leave link. Without a team, also after a failed load, only the search is shown.
    m_leave->setVisible(state.team && !state.isOwner);
    m_searchSection->setVisible(!state.team || state.isOwner);
    m_progress->setVisible(state.isSearching);
    clearLayout(m_resultLayout);
    for (int i = 0; i < state.searchResults.size(); ++i) {
        const QJsonObject &u = state.searchResults.at(i);
        if (i > 0)
            m_resultLayout->addWidget(divider(m_results, kPadH));
        auto *r = new QWidget(m_results);
        r->setObjectName("resultRow");
        r->setFixedHeight(kRowHeight);
        auto *rl = new QHBoxLayout(r);
        rl->setContentsMargins(kPadH, 0, kPadH, 0);
        rl->setSpacing(12);
        const QJsonValue nick = u.value(QStringLiteral("nickname"));
        // A nickname that is missing or not a string is shown as "?", while the avatar letter is
        // then worked out from an empty string.
        const QString name = nick.isString() ? nick.toString() : QStringLiteral("?");
        rl->addWidget(avatarFor(u.value(QStringLiteral("avatar")).toString(), nick.toString(), r));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(2);
        auto *nameLabel = contact_ui::plainLabel(name, 14, theme::kTextPrimary, r);
        // Lets a long name be squeezed by the layout; the label's own minimum would otherwise push
        // the button out of the row.
        nameLabel->setMinimumWidth(1);
        texts->addWidget(nameLabel);
        const QJsonValue vanity = u.value(QStringLiteral("vanity_number"));
        // A missing or null number leaves just the caption; other values go through jsonText.
        texts->addWidget(contact_ui::plainLabel(
            QStringLiteral("璞梭号: ") + (vanity.isUndefined() || vanity.isNull() ? QString() : contact_ui::jsonText(vanity)), 12,
            theme::kGrey, r));
        rl->addLayout(texts, 1);
        const QString accid = u.value(QStringLiteral("accid")).toString();
        // The invited set comes from the bloc, so a pill turns grey and disabled only after the
        // backend has accepted the invitation, and a new search makes it available again.
        const bool invited = state.invitedAccids.contains(accid);
        auto *pill = new QPushButton(invited ? QStringLiteral("已邀请") : QStringLiteral("邀请"), r);
        pill->setObjectName("inviteButton");
        pill->setFixedSize(kPillWidth, kPillHeight);
        pill->setFont(theme::font(12));
        pill->setEnabled(!invited);
        pill->setCursor(invited ? Qt::ArrowCursor : Qt::PointingHandCursor);
        // Each arg call fills the lowest free marker, so the values go in as background, radius
        // and text colour, whatever their order in the sheet. The radius is half the height, 24 /
        // 2 = 12, which gives round ends.
        pill->setStyleSheet(QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: %2px; }")
                                .arg(theme::cssColor(invited ? theme::kGrey : theme::kAccent))
                                .arg(kPillHeight / 2).arg(theme::cssColor(theme::kWhite)));
        // The id is captured by value, because the state it was read from may be gone by the time
        // of the click.
        connect(pill, &QPushButton::clicked, this, [this, accid] { invite(accid); });
        rl->addWidget(pill);
        m_resultLayout->addWidget(r);
    }
    m_results->setVisible(!state.searchResults.isEmpty());
    // Shown only after a finished search without results. It stays hidden before the first search
    // and while a new one is running.
    m_notFound->setVisible(state.searchResults.isEmpty() && state.hasSearched && !state.isSearching);
    rebuildBody(state);
}

// Fills the scroll area with either a centred hint, when there is no team, or one row per member.
// The hint distinguishes a failed load, which adds a retry link, from a user who has no team yet.
void TeamMemberListView::rebuildBody(const TeamMemberState &state)
{
    clearLayout(m_bodyLayout);
    if (!state.team) {
        auto *box = new QWidget(m_body);
        auto *bl = new QVBoxLayout(box);
        bl->setAlignment(Qt::AlignCenter);
        bl->setSpacing(8);
        auto *text = contact_ui::plainLabel(state.loadError ? QStringLiteral("加载失败")
                                                            : QStringLiteral("暂无团队成员，请输入璞梭号邀请"),
                                            13, theme::kGrey, box);
        text->setObjectName("bodyText");
        bl->addWidget(text, 0, Qt::AlignHCenter);
        if (state.loadError) {
            auto *retry = textLink(QStringLiteral("点击重试"), theme::kAccent, [this] { m_bloc.add(LoadTeamInfo{}); }, box);
            retry->setObjectName("retryLoad");
            bl->addWidget(retry, 0, Qt::AlignHCenter);
        }
        // The stretch lets the box take the whole height, so its content sits in the middle.
        m_bodyLayout->addWidget(box, 1);
        return;
    }
    // Without an owner in the team data this stays empty, and no row is then marked as the
    // owner's.
    const auto ownerId = state.team->owner ? std::optional<qint64>(state.team->owner->id) : std::nullopt;
    const auto &members = state.team->members;
    for (int i = 0; i < members.size(); ++i) {
        const TeamMemberItem &m = members.at(i);
        // The line starts where the names do: 20 margin + 36 avatar + 12 spacing = 68 px.
        if (i > 0)
            m_bodyLayout->addWidget(divider(m_body, kPadH + kAvatarSize + 12));
        auto *r = new QWidget(m_body);
        r->setObjectName("memberRow");
        r->setFixedHeight(kRowHeight);
        auto *rl = new QHBoxLayout(r);
        rl->setContentsMargins(kPadH, 0, kPadH, 0);
        rl->setSpacing(12);
        rl->addWidget(avatarFor(m.avatar.value_or(QString()), m.nickname, r));
        auto *name = contact_ui::plainLabel(utils::shownName(m.nickname), 14, theme::kTextPrimary, r);
        name->setMinimumWidth(1);
        name->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // The name has no stretch of its own; the stretch added after the tag takes the spare
        // width and keeps the tag next to the name.
        rl->addWidget(name, 0);
        const bool isOwnerRow = ownerId && m.userId == *ownerId;
        if (isOwnerRow) {
            auto *tag = contact_ui::plainLabel(QStringLiteral("群主"), 11, contacts_style::kOwner, r);
            tag->setObjectName("ownerTag");
            tag->setContentsMargins(6, 1, 6, 1);
            tag->setStyleSheet(QStringLiteral("color: %1; background: %2; border-radius: 3px;")
                                   .arg(theme::cssColor(contacts_style::kOwner), theme::cssColor(contacts_style::kOwnerTint)));
            rl->addWidget(tag, 0, Qt::AlignVCenter); // as high as its text, not the row
        }
        rl->addStretch(1);
        // Only the owner can remove members, and the owner's own row has no such link.
        if (state.isOwner && !isOwnerRow) {
            // The handler needs its own copy, since the reference points into a state that the
            // next one replaces.
            const TeamMemberItem member = m;
            auto *remove = textLink(QStringLiteral("移出"), contacts_style::kFailure, [this, member] { confirmRemove(member); }, r);
            remove->setObjectName("removeMember");
            rl->addWidget(remove);
        }
        m_bodyLayout->addWidget(r);
    }
    // Takes up the remaining height so that a short list stays at the top.
    m_bodyLayout->addStretch(1);
}

// Text that is empty after trimming sends nothing, so earlier results stay as they are.
void TeamMemberListView::find()
{
    const QString text = m_field->text().trimmed();
    if (!text.isEmpty())
        m_bloc.add(SearchMerchant{text});
}

// Emptying the field hides the clear icon through textChanged, but that signal does not touch the
// results. The event is needed to remove them and to drop a search still under way.
void TeamMemberListView::clearField()
{
    m_field->clear();
    m_bloc.add(ClearSearch{});
}

void TeamMemberListView::invite(const QString &accid)
{
    m_bloc.add(InviteMember{accid});
}

// The question and the id are copied up front, because the coroutine goes on after this call has
// returned and the member reference may be gone by then.
void TeamMemberListView::confirmRemove(const TeamMemberItem &member)
{
    const utils::LifetimeGuard alive = utils::guard(this);
    const QString message = removeQuestion(member);
    const QString accid = member.accid;
    utils::fireAndForget("TeamMemberListView", [this, alive, message, accid]() -> QCoro::Task<> {
        QWidget *context = this;
        if (!context)
            co_return;
        const std::optional<QString> title = QStringLiteral("移出成员");
        const QColor red = QColor::fromRgba(contacts_style::kFailure);
        const QString confirm = QStringLiteral("确定移出");
        const bool ok = co_await BaseDialog::showConfirm(context, message, title, red, confirm);
        // The view can disappear while the dialog is open, so the guard is checked again before
        // the bloc is reached through it. Cancelling sends nothing.
        if (ok && alive)
            m_bloc.add(RemoveMember{accid});
    });
}

// Works like confirmRemove but needs no member data: LeaveTeam goes out only after a confirmed
// dialog and only if the view still exists. The page itself changes when the bloc emits a state
// without a team.
void TeamMemberListView::confirmLeave()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    utils::fireAndForget("TeamMemberListView", [this, alive]() -> QCoro::Task<> {
        QWidget *context = this;
        if (!context)
            co_return;
        const QString message = QStringLiteral("确定要退出当前团队吗？");
        const std::optional<QString> title = QStringLiteral("退出团队");
        const QColor red = QColor::fromRgba(contacts_style::kFailure);
        const QString confirm = QStringLiteral("确定退出");
        const bool ok = co_await BaseDialog::showConfirm(context, message, title, red, confirm);
        if (ok && alive)
            m_bloc.add(LeaveTeam{});
    });
}

#include "moc_team_member_list_view.cpp"
