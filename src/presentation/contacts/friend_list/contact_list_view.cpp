/*
 * Shows a search box over either the sectioned contact list or the flat search results. Friend
 * states go to onFriendState(), which fills the results and then calls refreshRows(); unread
 * counts and role changes call refreshRows() directly; a contact state only repaints, since the
 * delegate reads the selection while painting. Clicks and key presses leave through activate() as
 * bloc events, or fold the contacts. refreshRows() edits the rows already in the model, so
 * m_topCount, m_tail and m_friendRevision have to describe what the model holds.
 */
#include "presentation/contacts/friend_list/contact_list_view.h"

#include "presentation/contacts/contact_row_diff.h"
#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/friend_list/friend_list_bloc.h"
#include "presentation/contacts/friend_request/friend_request_bloc.h"
#include "service/biz/biz_data_provider.h"
#include "ui/focus_mark.h"
#include "ui/keyboard_focus.h"
#include "ui/loading.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QAction>
#include <QCursor>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kSearchHeight = 32;
constexpr int kSearchPad = 12;
constexpr int kSectionHeight = 52;
constexpr int kHeaderHeight = 40;
constexpr int kLetterHeight = 28;
constexpr int kFriendHeight = 56;
constexpr int kLoadingHeight = 48;
constexpr int kErrorHeight = 72;
constexpr int kPadH = 16;
constexpr int kAvatarSize = 36;
constexpr int kBadgeHeight = 18;
constexpr int kChevron = 14;

QString sectionLabel(ContactSection s)
{
    switch (s) {
    case ContactSection::newFriends:
        return QStringLiteral("新的朋友");
    case ContactSection::groupChat:
        return QStringLiteral("群聊");
    case ContactSection::teamMembers:
        return QStringLiteral("团队成员");
    case ContactSection::none:
        break;
    }
    return QString();
}

// Gives null for an invalid index, whose model is null, and for a model of another type. Callers
// test the result instead of checking the index first.
const ContactRow *rowOf(const QModelIndex &index)
{
    auto *model = dynamic_cast<const ContactListModel *>(index.model());
    return model ? model->rowAt(index.row()) : nullptr;
}

// The "点击重试" link of the error row, relative to the row.
QRect retryRect(const QRect &row)
{
    // The lower half: for a row 72 high at y = 0 it starts at y = 36, while the failure text sits
    // in the half above. Painting and the click test share it, so the link responds where it is
    // drawn.
    return QRect(row.left(), row.top() + row.height() / 2, row.width(), row.height() / 2);
}

// Sizes and paints the rows of both lists. It holds no selection of its own but asks the view's
// contact state at paint time, so a new selection needs a repaint and no change of rows.
class ContactRowDelegate : public QStyledItemDelegate {
public:
    ContactRowDelegate(const ContactListView *view, QObject *parent) : QStyledItemDelegate(parent), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        const ContactRow *row = rowOf(index);
        if (!row)
            return {};
        // Only the heights matter while the list is wider than 100: a QListView in list mode
        // stretches its items to the viewport's width.
        switch (row->kind) {
        case ContactRow::Kind::section:
            return QSize(100, kSectionHeight);
        case ContactRow::Kind::contactsHeader:
            return QSize(100, kHeaderHeight);
        case ContactRow::Kind::letter:
            return QSize(100, kLetterHeight);
        case ContactRow::Kind::friendRow:
            return QSize(100, kFriendHeight);
        case ContactRow::Kind::loading:
            return QSize(100, kLoadingHeight);
        case ContactRow::Kind::error:
            return QSize(100, kErrorHeight);
        }
        return {};
    }

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override
    {
        const ContactRow *row = rowOf(index);
        if (!row)
            return;
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = opt.rect;
        const ContactState &cs = m_view->contactState();
        const bool hover = opt.state & QStyle::State_MouseOver;
        switch (row->kind) {
        case ContactRow::Kind::section: {
            // Selection is tested before hover, so a selected row keeps its fill under the
            // pointer.
            if (cs.section == row->section)
                p->fillRect(r, theme::argb(contacts_style::kSelected));
            else if (hover)
                p->fillRect(r, theme::argb(contacts_style::kHover));
            p->setPen(theme::argb(theme::kTextPrimary));
            p->setFont(theme::font(14));
            p->drawText(r.adjusted(kPadH, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, row->text);
            // Laid out from the right edge inwards: in a row 300 wide at x = 0, right starts at
            // 283, the chevron begins at 269, and the gap of 8 leaves 261 as the right edge of the
            // badge.
            int right = r.right() - kPadH;
            paintIconAt(p, contact_ui::Icon::chevronRight, QRect(right - kChevron, r.center().y() - kChevron / 2, kChevron, kChevron));
            right -= kChevron + 8;
            const QString badge = ContactListView::badgeText(row->count);
            if (!badge.isEmpty()) {
                p->setFont(theme::font(11, QFont::DemiBold));
                // Never narrower than it is high: a text up to 8 wide gives an 18 × 18 circle, and
                // a longer one stretches it to a pill with 5 spare on each side.
                const int w = std::max(kBadgeHeight, p->fontMetrics().horizontalAdvance(badge) + 10);
                const QRectF b(right - w, r.center().y() - kBadgeHeight / 2.0, w, kBadgeHeight);
                p->setPen(Qt::NoPen);
                p->setBrush(theme::argb(contacts_style::kUnreadBadge));
                p->drawRoundedRect(b, kBadgeHeight / 2.0, kBadgeHeight / 2.0);
                p->setPen(theme::argb(theme::kWhite));
                p->drawText(b, Qt::AlignCenter, badge);
            }
            break;
        }
        case ContactRow::Kind::contactsHeader: {
            if (hover)
                p->fillRect(r, theme::argb(contacts_style::kHover));
            paintIconAt(p, row->expanded ? contact_ui::Icon::chevronDown : contact_ui::Icon::chevronRight,
                        QRect(r.left() + kPadH, r.center().y() - kChevron / 2, kChevron, kChevron));
            p->setPen(theme::argb(theme::kTextPrimary));
            p->setFont(theme::font(14, QFont::DemiBold));
            p->drawText(r.adjusted(kPadH + kChevron + 8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft,
                        QStringLiteral("联系人"));
            // With no friends the number is left out rather than shown as 0.
            if (row->count != 0) {
                p->setPen(theme::argb(theme::kGrey));
                p->setFont(theme::font(12));
                p->drawText(r.adjusted(0, 0, -kPadH, 0), Qt::AlignVCenter | Qt::AlignRight, QString::number(row->count));
            }
            break;
        }
        case ContactRow::Kind::letter:
            p->fillRect(r, theme::argb(contacts_style::kSidePane));
            p->setPen(theme::argb(contacts_style::kFaintText));
            p->setFont(theme::font(12));
            p->drawText(r.adjusted(kPadH, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, row->text);
            break;
        case ContactRow::Kind::friendRow: {
            const FriendItem &f = row->friendItem;
            if (cs.contactId && *cs.contactId == f.id)
                p->fillRect(r, theme::argb(contacts_style::kSelected));
            else if (hover)
                p->fillRect(r, theme::argb(contacts_style::kHover));
            const QRectF avatar(r.left() + kPadH, r.center().y() - kAvatarSize / 2.0, kAvatarSize, kAvatarSize);
            // A missing or blank avatar keeps url empty, so that no full address is made out of
            // nothing.
            const QString url = f.avatar && !f.avatar->isEmpty() ? AppConstants::fullUrl(*f.avatar) : QString();
            const QImage img = contact_ui::avatarImage(url, kAvatarSize, m_view->listView()->viewport());
            contact_ui::paintAvatar(*p, avatar, false, 4, img, contact_ui::firstLetter(f.nickname, true),
                                    theme::argb(contacts_style::kAvatarFill), theme::argb(contacts_style::kGreyText));
            p->setPen(theme::argb(theme::kTextPrimary));
            p->setFont(theme::font(14));
            // The name gets the room between the avatar and the right padding: in a row 300 wide
            // at x = 0 the avatar ends at 52, so the text starts at 64 and is elided beyond a
            // width of 219.
            const QRect text(int(avatar.right()) + 12, r.top(), r.right() - int(avatar.right()) - 12 - kPadH, r.height());
            p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                        p->fontMetrics().elidedText(utils::shownName(f.displayName()), Qt::ElideRight, text.width()));
            break;
        }
        case ContactRow::Kind::loading:
            break; // the three dots sit on the row
        case ContactRow::Kind::error: {
            p->setPen(theme::argb(theme::kGrey));
            p->setFont(theme::font(13));
            p->drawText(QRect(r.left(), r.top(), r.width(), r.height() / 2), Qt::AlignHCenter | Qt::AlignBottom,
                        QStringLiteral("加载失败"));
            p->setPen(theme::argb(theme::kAccent));
            p->drawText(retryRect(r).adjusted(0, 4, 0, 0), Qt::AlignHCenter | Qt::AlignTop, QStringLiteral("点击重试"));
            break;
        }
        }
        // Drawn last so that no fill covers it, and inset by 2 to stay inside the row. A row made
        // current by a click has State_HasFocus as well, hence the second test.
        if ((opt.state & QStyle::State_HasFocus) && KeyboardFocus::shows(opt.widget))
            focus_mark::paint(*p, QRectF(r).adjusted(2, 2, -2, -2), 6);
        p->restore();
    }

private:
    void paintIconAt(QPainter *p, contact_ui::Icon icon, const QRect &box) const
    {
        contact_ui::paintIcon(*p, icon, box, theme::argb(contacts_style::kDisabled));
    }

    const ContactListView *m_view;
};

QListView *makeListView(QWidget *parent, const char *name)
{
    auto *v = new QListView(parent);
    v->setObjectName(name);
    v->setFrameShape(QFrame::NoFrame);
    v->setMouseTracking(true);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's own selection stays off because the highlight follows the contact state.
    v->setSelectionMode(QAbstractItemView::NoSelection);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the scroll bar count in pixels, which onScroll() needs for its comparison with
    // kLoadMoreLeadPx.
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Row heights run from 28 to 72, so the view must ask for the size of each row.
    v->setUniformItemSizes(false);
    return v;
}

} // namespace

// The delegate paints from the row itself and does not use this text; it serves QListView's own
// features, such as jumping to a row by typing. Loading and error rows carry no text and give an
// empty string.
QVariant ContactListModel::dataFor(const ContactRow &row, int role) const
{
    if (role != Qt::DisplayRole)
        return {};
    switch (row.kind) {
    case ContactRow::Kind::friendRow:
        return row.friendItem.displayName();
    case ContactRow::Kind::contactsHeader:
        return QStringLiteral("联系人");
    default:
        return row.text;
    }
}

// Builds the widgets, reads the unread count and the role, subscribes, and last passes the current
// friend state to onFriendState(). That call fills the lists for the first time and needs all that
// comes before it: both models, both page stacks, m_unread and m_merchant.
ContactListView::ContactListView(ContactServices &services, ContactBloc &contactBloc, FriendListBloc &friends,
                                 FriendRequestBloc &requests, QWidget *parent)
    : QWidget(parent), m_services(services), m_contactBloc(contactBloc), m_friends(friends), m_requests(requests),
      m_contactState(contactBloc.state())
{
    setObjectName("contactListView");
    // Needed for a QWidget subclass to paint the background its style sheet sets.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#contactListView { background: %1; }").arg(theme::cssColor(contacts_style::kPane)));
    auto *col = new QVBoxLayout(this);
    col->setContentsMargins(0, kSearchPad, 0, 0);
    col->setSpacing(kSearchPad / 2);

    m_search = new QLineEdit(this);
    m_search->setObjectName("contactSearch");
    m_search->setPlaceholderText(QStringLiteral("搜索"));
    m_search->setFixedHeight(kSearchHeight);
    m_search->setFont(theme::font(13));
    // Focused, the border takes the padding's room: the text stays where it was.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 6px; padding: 0 6px; }"
                                           "QLineEdit:focus { border: %2px solid %3; padding: 0 %4px; }")
                                .arg(theme::cssColor(theme::kInputFill))
                                .arg(int(focus_mark::kWidth))
                                .arg(theme::cssColor(focus_mark::kColor))
                                .arg(6 - int(focus_mark::kWidth)));
    const auto iconOf = [](contact_ui::Icon icon) {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        contact_ui::paintIcon(p, icon, QRectF(0, 0, 16, 16), theme::argb(theme::kGrey));
        // Painting must end before the pixmap is copied into the icon.
        p.end();
        return QIcon(pm);
    };
    m_search->addAction(iconOf(contact_ui::Icon::search), QLineEdit::LeadingPosition);
    QAction *clear = m_search->addAction(iconOf(contact_ui::Icon::close), QLineEdit::TrailingPosition);
    clear->setObjectName("clearSearch");
    clear->setVisible(false);
    connect(clear, &QAction::triggered, this, &ContactListView::clearSearch);
    // Each edit goes out as a search, an emptied box included. The page is not switched here; that
    // waits for the isSearchMode of the state that comes back.
    connect(m_search, &QLineEdit::textChanged, this, [this, clear](const QString &text) {
        clear->setVisible(!text.isEmpty());
        m_friends.add(SearchFriends{text});
    });
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kSearchPad, 0, kSearchPad, 0);
    searchRow->addWidget(m_search);
    col->addLayout(searchRow);

    auto *bodies = new QWidget(this);
    m_bodies = new QStackedLayout(bodies);
    m_list = makeListView(bodies, "contactList");
    m_model = new ContactListModel(m_list);
    m_list->setModel(m_model);
    m_list->setItemDelegate(new ContactRowDelegate(this, m_list));
    m_bodies->addWidget(m_list);

    m_resultsPage = new QWidget(bodies);
    m_resultStack = new QStackedLayout(m_resultsPage);
    m_results = makeListView(m_resultsPage, "searchResults");
    m_resultModel = new ContactListModel(m_results);
    m_results->setModel(m_resultModel);
    m_results->setItemDelegate(new ContactRowDelegate(this, m_results));
    m_resultStack->addWidget(m_results);
    m_noResults = contact_ui::plainLabel(QStringLiteral("未找到相关联系人"), 13, theme::kGrey, m_resultsPage);
    m_noResults->setObjectName("noResults");
    m_noResults->setAlignment(Qt::AlignCenter);
    m_resultStack->addWidget(m_noResults);
    m_bodies->addWidget(m_resultsPage);
    col->addWidget(bodies, 1);

    // A click on an error row counts only on its link. The clicked signal carries no position, so
    // the pointer's place is mapped into the viewport. Key presses go straight to activate()
    // without this test, so Enter retries wherever the pointer is.
    const auto onClick = [this](QListView *view, const QModelIndex &index) {
        const ContactRow *row = rowOf(index);
        if (!row)
            return;
        if (row->kind == ContactRow::Kind::error) {
            const QPoint at = view->viewport()->mapFromGlobal(QCursor::pos());
            if (!retryRect(view->visualRect(index)).contains(at))
                return;
        }
        activate(*row);
    };
    connect(m_list, &QListView::clicked, this, [this, onClick](const QModelIndex &i) { onClick(m_list, i); });
    connect(m_results, &QListView::clicked, this, [this, onClick](const QModelIndex &i) { onClick(m_results, i); });
    // From the keyboard: the arrows move, Enter, Return and Space open the current row.
    for (QListView *view : {m_list, m_results})
        KeyboardFocus::follow(view)->setOnPress([this, view] {
            // With no current row the index is invalid and rowOf() gives null, so the key does
            // nothing.
            if (const ContactRow *row = rowOf(view->currentIndex()))
                activate(*row);
        });
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, &ContactListView::onScroll);

    // The listeners below hold a bare this, so each tests the guard before it touches the view.
    const utils::LifetimeGuard alive = utils::guard(this);
    // Without biz the count starts at 0 and no listener changes it, so there is no badge.
    m_unread = m_services.biz ? m_services.biz->friendRequestUnreadCount() : 0;
    m_merchant = m_services.currentRole() == UserRole::merchant;
    if (m_services.biz) {
        m_subs += m_services.biz->onFriendRequestUnreadUpdated().listen([this, alive](const int &n) {
            if (!alive)
                return;
            m_unread = n;
            refreshRows();
        });
    }
    if (m_services.role) {
        m_subs += m_services.role().listen([this, alive](const std::optional<UserRole> &role) {
            if (!alive)
                return;
            // An empty role counts as not being a merchant and takes the team section away.
            m_merchant = role && *role == UserRole::merchant;
            refreshRows();
        });
    }
    m_subs += m_friends.stream().listen([this, alive](const FriendListState &s) {
        if (alive)
            onFriendState(s);
    });
    m_subs += m_contactBloc.stream().listen([this, alive](const ContactState &s) {
        if (!alive)
            return;
        // The selection is not part of the rows, so the models stay as they are. The delegate
        // reads this copy when the two viewports repaint.
        m_contactState = s;
        m_list->viewport()->update();
        m_results->viewport()->update();
    });
    onFriendState(m_friends.state());
}

ContactListView::~ContactListView() = default;

// Examples: 0 gives an empty text and so no badge, 99 gives "99", and 100 gives "99+".
QString ContactListView::badgeText(int count)
{
    if (count < 1)
        return QString();
    return count >= 100 ? QStringLiteral("99+") : QString::number(count);
}

bool ContactListView::showsSearchResults() const
{
    return m_bodies->currentWidget() == m_resultsPage;
}

bool ContactListView::showsNoResults() const
{
    // The empty page can be current in its own stack while the contact list is showing, so the
    // outer stack has to be asked as well.
    return showsSearchResults() && m_resultStack->currentWidget() == m_noResults;
}

// Runs for each friend state and once from the constructor. It picks the page, brings the results
// up to date, and then refreshes the contact list too, even while that list is hidden by a search,
// so it is current when the search ends.
void ContactListView::onFriendState(const FriendListState &state)
{
    // The page actually shown is compared as well as the flag, so the stack is put right even
    // where the flag alone shows no change.
    if (state.isSearchMode != m_searchMode || m_bodies->currentWidget() != (state.isSearchMode ? m_resultsPage : m_list)) {
        m_searchMode = state.isSearchMode;
        m_bodies->setCurrentWidget(m_searchMode ? m_resultsPage : m_list);
    }
    std::vector<ContactRow> found;
    for (const FriendItem &f : state.filteredFriends) {
        ContactRow r;
        r.kind = ContactRow::Kind::friendRow;
        r.friendItem = f;
        found.push_back(r);
    }
    // The filtered friends are turned into new rows for each state, so they are compared with the
    // rows held and the model gets the differences.
    m_resultModel->apply(contact_ui::diffRows(m_resultModel->rows(), found));
    m_resultStack->setCurrentWidget(found.empty() ? static_cast<QWidget *>(m_noResults) : m_results);
    refreshRows();
}

// Brings the contact list in line with the friend state, the unread count, the role and the fold.
// The list has two blocks: the top rows, which are the sections and the contacts header, and the
// tail, which is the friends, one loading or error row, or nothing. The blocks are edited apart,
// so a new unread count does not disturb the friends below.
void ContactListView::refreshRows()
{
    // Read from the bloc, because the unread, role and fold paths arrive here without a friend
    // state.
    const FriendListState &state = m_friends.state();
    std::vector<ContactRow> top;
    const auto section = [&](ContactSection s, int count) {
        ContactRow r;
        r.kind = ContactRow::Kind::section;
        r.section = s;
        r.text = sectionLabel(s);
        r.count = count;
        top.push_back(r);
    };
    section(ContactSection::newFriends, m_unread);
    // A count of 0 makes badgeText() empty, so these sections show no badge.
    section(ContactSection::groupChat, 0);
    if (m_merchant)
        section(ContactSection::teamMembers, 0);
    ContactRow header;
    header.kind = ContactRow::Kind::contactsHeader;
    // Counts the friends and not the rows, so the letter rows are left out.
    header.count = int(state.friends.size());
    header.expanded = m_expanded;
    top.push_back(header);
    // The fold comes first: folded, the tail is empty whatever the state says. Loading and error
    // rows appear only while there are no friends, so a list that already has some stays visible
    // during a further load or after a failed one.
    Tail tail = Tail::friends;
    if (!m_expanded)
        tail = Tail::none;
    else if (state.isLoading && state.friends.isEmpty())
        tail = Tail::loading;
    else if (state.error && state.friends.isEmpty())
        tail = Tail::error;

    // A FriendRow without a friendItem is a letter heading.
    const auto contactRow = [](const FriendRow &f) {
        ContactRow r;
        if (f.friendItem) {
            r.kind = ContactRow::Kind::friendRow;
            r.friendItem = *f.friendItem;
        } else {
            r.kind = ContactRow::Kind::letter;
            r.text = f.letter;
        }
        return std::make_shared<const ContactRow>(std::move(r));
    };
    const auto converted = [&](const std::vector<utils::RowPtr<FriendRow>> &rows) {
        std::vector<utils::RowPtr<ContactRow>> out;
        out.reserve(rows.size());
        for (const auto &f : rows)
            out.push_back(contactRow(*f));
        return out;
    };

    // Changes are collected on the rows the model holds now and handed over in one update at the
    // end. Positions below refer to the list as edited so far, so the top block must be settled
    // before the tail is touched.
    utils::ListEditor<ContactRow> e(m_model->rows());
    const int topCount = int(top.size());
    if (topCount == m_topCount) {
        // Rows that are equal are left alone, so a new unread count replaces just the first row.
        for (int i = 0; i < topCount; ++i)
            if (*e.at(i) != top[std::size_t(i)])
                e.replace(i, std::make_shared<const ContactRow>(top[std::size_t(i)]));
    } else {
        // The block has changed length, as when a merchant role turns 3 rows into 4, so it is
        // swapped whole. The old length is used to remove it, since that is what the list still
        // holds.
        e.remove(0, m_topCount);
        std::vector<utils::RowPtr<ContactRow>> rows;
        for (const ContactRow &r : top)
            rows.push_back(std::make_shared<const ContactRow>(r));
        e.insert(0, std::move(rows));
    }
    // The state's row changes fit only if the friends are shown now and were shown before, the
    // changes start at the revision last applied here, and they end at the rows the state holds.
    // If a state was missed or the tail was something else, their positions would point at the
    // wrong rows, and the branch below rebuilds the tail instead.
    const bool replay = tail == Tail::friends && m_tail == Tail::friends && state.rowUpdate.fromRevision == m_friendRevision
                        && state.rowUpdate.after == state.rows;
    if (replay) {
        // The holder's row changes, below the rows above the friends.
        using Kind = utils::RowChange<FriendRow>::Kind;
        // Applied in the order given, each against the list the earlier ones left behind.
        // Positions count from the first friend row, so topCount is added: with 4 top rows, an
        // insertion at 0 goes in at row 4.
        for (const auto &c : state.rowUpdate.changes) {
            switch (c.kind) {
            case Kind::Inserted:
                e.insert(topCount + c.first, converted(c.rows));
                break;
            case Kind::Removed:
                // Both ends belong to the range: first 2 and last 4 remove 3 rows.
                e.remove(topCount + c.first, c.last - c.first + 1);
                break;
            case Kind::Moved: {
                const int count = c.last - c.first + 1;
                // The destination counts places with the moved rows still in the list, while the
                // editor is given the place once they are taken out. Moving rows 2 and 3 to
                // destination 6 gives count 2 and to = 4; with 3 top rows the call is move(5, 7,
                // 2). A move upwards needs no correction.
                const int to = c.destination > c.first ? c.destination - count : c.destination;
                e.move(topCount + c.first, topCount + to, count);
                break;
            }
            case Kind::Changed:
                // c.rows holds just the changed rows, so the row at c.first is c.rows[0].
                for (int i = c.first; i <= c.last; ++i)
                    e.replace(topCount + i, contactRow(*c.rows[std::size_t(i - c.first)]));
                break;
            case Kind::Reset:
                // Clears the friends and keeps the top block.
                e.remove(topCount, e.size() - topCount);
                e.insert(topCount, converted(c.rows));
                break;
            }
        }
    } else if (tail != m_tail || tail != Tail::friends || state.rows.revision() != m_friendRevision) {
        e.remove(topCount, e.size() - topCount);
        std::vector<utils::RowPtr<ContactRow>> rows;
        if (tail == Tail::friends) {
            rows = converted(state.rows.rows());
        } else if (tail != Tail::none) {
            // For Tail::none nothing is added, and the removal above has already emptied the
            // block.
            ContactRow r;
            r.kind = tail == Tail::loading ? ContactRow::Kind::loading : ContactRow::Kind::error;
            rows.push_back(std::make_shared<const ContactRow>(r));
        }
        e.insert(topCount, std::move(rows));
    }
    // Recorded together for the next call, which finds the blocks by m_topCount and judges the
    // next row changes by m_tail and m_friendRevision. The revision moves on while folded too;
    // unfolding changes the tail and so rebuilds it from the full rows.
    m_topCount = topCount;
    m_tail = tail;
    m_friendRevision = state.rows.revision();
    m_model->apply(e.update());
    // The three dots of a first load live on their row.
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const ContactRow *row = m_model->rowAt(i);
        const QModelIndex index = m_model->index(i);
        // A loading row that became the error row (same place) drops its dots.
        if (row->kind != ContactRow::Kind::loading && m_list->indexWidget(index)) {
            // Setting null also makes the view delete the old widget.
            m_list->setIndexWidget(index, nullptr);
            continue;
        }
        // The second test keeps the dots already there, so a refresh during a load does not
        // restart them.
        if (row->kind == ContactRow::Kind::loading && !m_list->indexWidget(index)) {
            auto *holder = new QWidget;
            auto *l = new QHBoxLayout(holder);
            l->setAlignment(Qt::AlignCenter);
            l->addWidget(new DotLoading(8, 6, theme::argb(theme::kAccent), holder));
            // The view takes ownership of the holder, so it needs no parent when created.
            m_list->setIndexWidget(index, holder);
        }
    }
}

// The one way in for clicks and key presses of both lists. Sections, friends and the retry become
// bloc events, and the highlight moves only when the contact bloc's new state comes back.
void ContactListView::activate(const ContactRow &row)
{
    switch (row.kind) {
    case ContactRow::Kind::section:
        m_contactBloc.add(ContactSectionEvent{row.section});
        // m_unread is not reset here; the badge follows the count the service reports. With
        // nothing unread no event is sent.
        if (row.section == ContactSection::newFriends && m_unread > 0)
            m_requests.add(MarkRequestsSeen{});
        break;
    case ContactRow::Kind::contactsHeader:
        // The fold belongs to this view alone, so no event goes out and the rows are refreshed
        // directly.
        m_expanded = !m_expanded;
        refreshRows();
        break;
    case ContactRow::Kind::friendRow:
        m_contactBloc.add(ContactSelectEvent{row.friendItem.id});
        break;
    case ContactRow::Kind::error:
        m_friends.add(LoadFriends{});
        break;
    case ContactRow::Kind::letter:
    case ContactRow::Kind::loading:
        break;
    }
}

void ContactListView::clearSearch()
{
    // Emptying the box sends the empty search.
    m_search->clear();
}

// Asks for more friends once the bar is within kLoadMoreLeadPx of its end, before the user reaches
// the last row. Every change of value inside that range sends the event again.
void ContactListView::onScroll()
{
    QScrollBar *bar = m_list->verticalScrollBar();
    if (bar->value() >= bar->maximum() - kLoadMoreLeadPx)
        m_friends.add(LoadMoreFriends{});
}

#include "moc_contact_list_view.cpp"
