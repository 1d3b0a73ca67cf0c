/*
 * Lets the viewer pick friends from a searchable, grouped list and creates a group chat with them.
 * The friends are loaded once while a spinner page shows; after that, rebuildList() and
 * rebuildSelection() fill the two list models from m_friends, m_query and m_selection. Clicks in
 * either list end in toggleFriend(), which changes m_selection and rebuilds both sides, so the
 * models are only a picture of that state. create() derives a name and a type and starts
 * runCreate(), which stores the result in shared storage before closing. present() waits for the
 * close and returns that result.
 */
#include "presentation/contacts/dialogs/create_group_dialog.h"

#include "presentation/contacts/contact_services.h"
#include "presentation/contacts/contact_widgets.h"
#include "presentation/contacts/contacts_style.h"
#include "presentation/contacts/dialogs/dialog_awaiter.h"
#include "presentation/contacts/friend_list/friend_list_bloc.h"
#include "ui/busy_button.h"
#include "ui/loading.h"
#include "ui/notice.h"
#include "ui/theme.h"
#include "utils/app_constants.h"
#include "utils/bloc.h"
#include "utils/lifetime.h"
#include "utils/shown_text.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <QStackedLayout>
#include <QStandardItemModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

namespace {

constexpr int kRightWidth = 200;
constexpr int kHeaderHeight = 28;
constexpr int kTileHeight = 48;
constexpr int kCheckSize = 18;
constexpr int kTileAvatar = 32;
constexpr int kChipAvatar = 36;
constexpr int kChipWidth = 56;
constexpr int kChipHeight = 64;
constexpr int kDoneHeight = 36;
constexpr int kPad = 16;

// The friend's name itself is in the display role. Chips carry neither the kind nor the checked
// value, since ChipDelegate does not read them.
enum Role {
    KindRole = Qt::UserRole + 1, // 0 header, 1 friend
    AccidRole,
    LetterRole,
    AvatarRole,
    CheckedRole,
    LockedRole,
};

// The friend's avatar as the contact list shows it: the picture completed by fullUrl when the
// friend has one, through the media loader (the list repaints when it arrives), else the initial.
void paintAvatarCircle(QPainter &p, const QRectF &r, const QModelIndex &index, QWidget *viewport)
{
    const QString path = index.data(AvatarRole).toString();
    const QImage picture = contact_ui::avatarImage(path.isEmpty() ? QString() : AppConstants::fullUrl(path),
                                                   int(r.width()), viewport);
    contact_ui::paintAvatar(p, r, true, 0, picture, index.data(LetterRole).toString(),
                            theme::argb(contacts_style::kAvatarFill), theme::argb(contacts_style::kGreyText));
}

// Relies on each delegate being created with its list view as parent. With another kind of parent
// the result is null and there is no viewport to hand on for repainting.
QWidget *viewportOf(QObject *delegateParent)
{
    auto *view = qobject_cast<QAbstractItemView *>(delegateParent);
    return view ? view->viewport() : nullptr;
}

// Draws both kinds of rows in the friend list, group headers and friends, and picks between them
// by KindRole. It only paints; ticks are read from the model and clicks are handled by the dialog.
class FriendTileDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        // An item without a kind reads as 0 and is laid out as a header. The width is nominal,
        // because paint() works from the rectangle it is given.
        return QSize(100, index.data(KindRole).toInt() == 0 ? kHeaderHeight : kTileHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = opt.rect;
        if (index.data(KindRole).toInt() == 0) {
            // The header branch returns early, so it must undo save() itself; otherwise its font
            // and pen would leak into the next row.
            p->fillRect(r, theme::argb(contacts_style::kSidePane));
            p->setPen(theme::argb(contacts_style::kFaintText));
            p->setFont(theme::font(12));
            p->drawText(r.adjusted(kPad, 0, -kPad, 0), Qt::AlignVCenter | Qt::AlignLeft, index.data().toString());
            p->restore();
            return;
        }
        if (opt.state & QStyle::State_MouseOver)
            p->fillRect(r, theme::argb(contacts_style::kHover));
        const bool checked = index.data(CheckedRole).toBool();
        const bool locked = index.data(LockedRole).toBool();
        // For a row from y 0 with height 48 the integer centre is 23, so the box starts at 23 - 9
        // + 1 = 15 and ends at 33, with 15 pixels free on both sides. The added 1 makes up for the
        // centre being rounded down.
        const QRectF box(r.left() + kPad, r.center().y() - kCheckSize / 2.0 + 1, kCheckSize, kCheckSize);
        if (checked) {
            p->setPen(Qt::NoPen);
            // A grey box marks the friend the dialog was opened with, whose tick can't be removed.
            p->setBrush(theme::argb(locked ? contacts_style::kDisabled : theme::kAccent));
            p->drawRoundedRect(box, 3, 3);
            p->setPen(QPen(theme::argb(theme::kWhite), 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            // The three points are fixed offsets inside an 18 pixel box and don't follow
            // kCheckSize if that changes.
            p->drawPolyline(QPolygonF({box.topLeft() + QPointF(4, 9), box.topLeft() + QPointF(7.5, 12.5),
                                       box.topLeft() + QPointF(14, 5.5)}));
        } else {
            p->setPen(QPen(theme::argb(contacts_style::kCheckBorder), 1));
            p->setBrush(theme::argb(theme::kWhite));
            p->drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
        }
        const QRectF avatar(box.right() + 12, r.center().y() - kTileAvatar / 2.0 + 1, kTileAvatar, kTileAvatar);
        paintAvatarCircle(*p, avatar, index, viewportOf(parent()));
        p->setPen(theme::argb(theme::kTextPrimary));
        p->setFont(theme::font(14));
        // For a row starting at x 0 the box ends at 16 + 18 = 34, the avatar covers 46 to 78 and
        // the text starts at 88. Its width leaves kPad free on the right, and longer names are
        // elided to fit.
        const QRect text(int(avatar.right()) + 10, r.top(), r.right() - int(avatar.right()) - 10 - kPad, r.height());
        p->drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                    p->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        p->restore();
    }
};

// Draws one selected friend as an avatar with the name below it. The remove badge is only a mark:
// the dialog reacts to a click anywhere on the chip.
class ChipDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        return QSize(kChipWidth, kChipHeight);
    }

    void paint(QPainter *p, const QStyleOptionViewItem &opt, const QModelIndex &index) const override
    {
        p->save();
        p->setRenderHint(QPainter::Antialiasing);
        const QRect r = opt.rect;
        // Measured from the top of the cell, the avatar covers 6 to 42 and the name 44 to 60,
        // which fits the cell height of 64. A larger avatar needs a higher chip too.
        const QRectF avatar(r.center().x() - kChipAvatar / 2.0, r.top() + 6, kChipAvatar, kChipAvatar);
        paintAvatarCircle(*p, avatar, index, viewportOf(parent()));
        // A locked chip gets no badge, because toggleFriend() refuses to drop that friend.
        if (!index.data(LockedRole).toBool()) {
            const QRectF badge(avatar.right() - 10, avatar.top() - 2, 14, 14);
            p->setPen(Qt::NoPen);
            p->setBrush(theme::argb(contacts_style::kTagGrey));
            p->drawEllipse(badge);
            contact_ui::paintIcon(*p, contact_ui::Icon::close, badge.adjusted(2, 2, -2, -2), theme::argb(theme::kWhite));
        }
        p->setPen(theme::argb(theme::kTextSecondary));
        p->setFont(theme::font(11));
        const QRect text(r.left() + 2, int(avatar.bottom()) + 2, r.width() - 4, 16);
        p->drawText(text, Qt::AlignCenter, p->fontMetrics().elidedText(index.data().toString(), Qt::ElideRight, text.width()));
        p->restore();
    }
};

QListView *makeList(QWidget *parent)
{
    auto *v = new QListView(parent);
    v->setFrameShape(QFrame::NoFrame);
    v->setMouseTracking(true);
    v->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The view's own selection is switched off because the dialog keeps the chosen friends in
    // m_selection and draws them through the model.
    v->setSelectionMode(QAbstractItemView::NoSelection);
    v->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    v->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    return v;
}

} // namespace

CreateGroupDialog::CreateGroupDialog(ContactServices &services, std::optional<QString> preselectedAccid, QWidget *parent)
    : BaseDialog(Options{QStringLiteral("发起群聊"), kWidth, true, QMargins(0, 0, 0, 0)}, parent),
      m_services(services), m_preselected(std::move(preselectedAccid))
{
    setObjectName("createGroupDialog");
    // Selected before the friends are loaded, so the first rebuild after loading already shows the
    // tick. An empty id is not added.
    if (m_preselected && !m_preselected->isEmpty())
        m_selection << *m_preselected;

    auto *body = new QWidget;
    body->setFixedHeight(kBodyHeight);
    m_stack = new QStackedLayout(body);
    auto *loadingPage = new QWidget(body);
    auto *ll = new QVBoxLayout(loadingPage);
    ll->addWidget(new Spinner(20, theme::argb(theme::kAccent), loadingPage), 0, Qt::AlignCenter);
    // The order of the pages matters: this one is index 0 and shows first, and loadFriends()
    // switches to index 1, the content added further down.
    m_stack->addWidget(loadingPage);

    auto *content = new QWidget(body);
    auto *row = new QHBoxLayout(content);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *left = new QWidget(content);
    auto *lc = new QVBoxLayout(left);
    lc->setContentsMargins(0, 12, 0, 0);
    lc->setSpacing(8);
    m_search = new QLineEdit(left);
    m_search->setObjectName("friendSearch");
    m_search->setPlaceholderText(QStringLiteral("搜索"));
    m_search->setFixedHeight(32);
    m_search->setFont(theme::font(13));
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: none; border-radius: 6px; padding: 0 10px; }")
                                .arg(theme::cssColor(theme::kInputFill)));
    {
        QPixmap pm(16, 16);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        contact_ui::paintIcon(p, contact_ui::Icon::search, QRectF(0, 0, 16, 16), theme::argb(theme::kGrey));
        // The painter has to be finished before the pixmap is used to make the icon.
        p.end();
        m_search->addAction(QIcon(pm), QLineEdit::LeadingPosition);
    }
    connect(m_search, &QLineEdit::textChanged, this, &CreateGroupDialog::setQuery);
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(kPad, 0, kPad, 0);
    searchRow->addWidget(m_search);
    lc->addLayout(searchRow);
    auto *listHost = new QWidget(left);
    // rebuildList() finds this layout again through the list's parent and casts it to
    // QStackedLayout. The list must therefore stay a child of this host, with the list at index 0
    // and the empty text at index 1.
    auto *lh = new QStackedLayout(listHost);
    m_list = makeList(listHost);
    m_list->setObjectName("friendTiles");
    m_listModel = new QStandardItemModel(m_list);
    m_list->setModel(m_listModel);
    m_list->setItemDelegate(new FriendTileDelegate(m_list));
    connect(m_list, &QListView::clicked, this, [this](const QModelIndex &i) {
        // Headers share the view with the friends, and a click on one must not change the
        // selection.
        if (i.data(KindRole).toInt() == 1)
            toggleFriend(i.data(AccidRole).toString());
    });
    lh->addWidget(m_list);
    m_listEmpty = contact_ui::plainLabel(QString(), 13, theme::kGrey, listHost);
    m_listEmpty->setObjectName("friendsEmpty");
    m_listEmpty->setAlignment(Qt::AlignCenter);
    lh->addWidget(m_listEmpty);
    lc->addWidget(listHost, 1);
    row->addWidget(left, 1);

    auto *divider = new QWidget(content);
    divider->setFixedWidth(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(theme::cssColor(theme::kDivider)));
    row->addWidget(divider);

    auto *right = new QWidget(content);
    right->setFixedWidth(kRightWidth);
    auto *rc = new QVBoxLayout(right);
    rc->setContentsMargins(12, 12, 12, 12);
    rc->setSpacing(8);
    m_caption = contact_ui::plainLabel(QString(), 13, theme::kTextPrimary, right, QFont::DemiBold);
    m_caption->setObjectName("selectedCaption");
    rc->addWidget(m_caption);
    auto *d2 = new QWidget(right);
    d2->setFixedHeight(1);
    d2->setStyleSheet(QStringLiteral("background: %1;").arg(theme::cssColor(theme::kDivider)));
    rc->addWidget(d2);
    auto *chipHost = new QWidget(right);
    // Works like the stack on the left: chips at index 0, the hint at index 1, and
    // rebuildSelection() switches between them by number.
    auto *ch = new QStackedLayout(chipHost);
    m_chips = makeList(chipHost);
    m_chips->setObjectName("selectedChips");
    m_chips->setViewMode(QListView::IconMode);
    m_chips->setFlow(QListView::LeftToRight);
    m_chips->setWrapping(true);
    m_chips->setResizeMode(QListView::Adjust);
    m_chips->setMovement(QListView::Static);
    m_chipModel = new QStandardItemModel(m_chips);
    m_chips->setModel(m_chipModel);
    m_chips->setItemDelegate(new ChipDelegate(m_chips));
    // The chips show selected friends only, so toggling one from here takes it out.
    connect(m_chips, &QListView::clicked, this, [this](const QModelIndex &i) { toggleFriend(i.data(AccidRole).toString()); });
    ch->addWidget(m_chips);
    m_chipsEmpty = contact_ui::plainLabel(QStringLiteral("请选择联系人"), 12, theme::kGrey, chipHost);
    m_chipsEmpty->setAlignment(Qt::AlignCenter);
    ch->addWidget(m_chipsEmpty);
    rc->addWidget(chipHost, 1);

    m_typeBox = new QWidget(right);
    auto *tb = new QVBoxLayout(m_typeBox);
    tb->setContentsMargins(0, 0, 0, 0);
    tb->setSpacing(6);
    auto *d3 = new QWidget(m_typeBox);
    d3->setFixedHeight(1);
    d3->setStyleSheet(QStringLiteral("background: %1;").arg(theme::cssColor(theme::kDivider)));
    tb->addWidget(d3);
    tb->addWidget(contact_ui::plainLabel(QStringLiteral("群组类型"), 12, theme::kTextSecondary, m_typeBox));
    auto *options = new QHBoxLayout;
    options->setSpacing(8);
    for (int type : {1, 2}) {
        auto *opt = new QLabel(m_typeBox);
        opt->setObjectName(type == 1 ? "typeNormal" : "typeHall");
        opt->setTextFormat(Qt::PlainText);
        opt->setCursor(Qt::PointingHandCursor);
        opt->setFont(theme::font(12));
        // Ties the label to its type. Both the click filter and setGroupType() read this property
        // instead of relying on the order of the labels.
        opt->setProperty("groupType", type);
        m_typeOptions << opt;
        options->addWidget(opt);
    }
    options->addStretch();
    tb->addLayout(options);
    rc->addWidget(m_typeBox);

    m_done = new BusyButton(QStringLiteral("完成"), BusyButton::Pill{kDoneHeight, 6}, right);
    m_done->setObjectName("doneButton");
    connect(m_done, &QPushButton::clicked, this, [this] { create(); });
    rc->addWidget(m_done);
    row->addWidget(right);
    m_stack->addWidget(content);

    setBody(body);
    // The choice is shown to admins only. create() checks the role again and uses type 1 for
    // anyone else.
    m_typeBox->setVisible(canChooseType());
    // Filters clicks on the type options.
    struct TypeFilter : QObject {
        CreateGroupDialog *d;
        explicit TypeFilter(CreateGroupDialog *dlg) : QObject(dlg), d(dlg) {}
        bool eventFilter(QObject *o, QEvent *e) override
        {
            // An object without the property would give 0, which setGroupType() ignores.
            if (e->type() == QEvent::MouseButtonRelease)
                d->setGroupType(o->property("groupType").toInt());
            // The event is only observed, so the label still gets it.
            return false;
        }
    };
    auto *filter = new TypeFilter(this);
    for (QWidget *opt : std::as_const(m_typeOptions))
        opt->installEventFilter(filter);
    // Also writes the text and colour of the options, which are blank labels until this call.
    setGroupType(1);
    rebuildSelection();
    // Started last, because loadFriends() switches pages and fills widgets that the constructor
    // has to build first.
    utils::fireAndForget("CreateGroupDialog", [this]() { return loadFriends(); });
}

QCoro::Task<std::optional<QString>> CreateGroupDialog::present(ContactServices &services, QWidget *context, std::optional<QString> preselectedAccid)
{
    auto *dialog = new CreateGroupDialog(services, std::move(preselectedAccid), context);
    // Held apart from the dialog, which may be gone after the wait. Only a successful runCreate()
    // writes to it, so closing the dialog leaves it as it was.
    auto outcome = dialog->m_outcome;
    co_await contact_dialogs::openAndWait(dialog);
    co_return *outcome;
}

// Builds the name from the first three names at most: four friends A, B, C and D give "A、B、C".
// Text longer than the limit is cut and gets three dots, which come on top of the limit.
QString CreateGroupDialog::groupName(const QStringList &displayNames)
{
    const QString joined = displayNames.mid(0, 3).join(QStringLiteral("、"));
    if (joined.size() <= kNameLimit)
        return joined;
    int n = kNameLimit;
    // Sizes count UTF-16 units, and a character such as an emoji takes two. If the limit were 10
    // and an emoji sat at units 9 and 10, counted from 0, unit 9 would be its first half, so only
    // 9 units are kept and the character is not split.
    if (joined.at(n - 1).isHighSurrogate())
        --n;
    return joined.left(n) + QStringLiteral("...");
}

bool CreateGroupDialog::canChooseType() const
{
    return m_services.currentRole() == UserRole::admin;
}

QCoro::Task<> CreateGroupDialog::loadFriends()
{
    const utils::LifetimeGuard alive = utils::guard(this);
    auto result = co_await m_services.backend.getAllFriends();
    if (!alive)
        co_return;
    // A failed load ends up as an empty list, so the viewer then sees the same text as someone
    // without friends.
    m_friends = result.isSuccess() ? result.takeData() : QList<FriendItem>();
    m_loading = false;
    m_stack->setCurrentIndex(1);
    // Both sides are rebuilt: the list gets its rows, and a friend selected in advance can now
    // appear as a chip, because chips need the loaded friend data.
    rebuildList();
    rebuildSelection();
}

QList<FriendItem> CreateGroupDialog::filteredFriends() const
{
    if (m_query.isEmpty())
        return m_friends;
    // Both sides are lowered, so case does not matter, and a match anywhere in the display name
    // counts.
    const QString needle = m_query.toLower();
    QList<FriendItem> out;
    for (const FriendItem &f : m_friends) {
        if (f.displayName().toLower().contains(needle))
            out << f;
    }
    return out;
}

QList<FriendItem> CreateGroupDialog::selectedFriends() const
{
    // The result follows the order of m_friends, not the order of clicking. Ids without a loaded
    // friend drop out, so it can be shorter than m_selection, for instance before loading ends.
    QList<FriendItem> out;
    for (const FriendItem &f : m_friends) {
        if (m_selection.contains(f.accid))
            out << f;
    }
    if (m_preselected) {
        // Moves the friend the dialog was opened with to the front, so [A, B, P] becomes [P, A,
        // B]. The search starts at 1 because at index 0 nothing has to move, and it stops after
        // the move.
        for (int i = 1; i < out.size(); ++i) {
            if (out.at(i).accid == *m_preselected) {
                out.move(i, 0);
                break;
            }
        }
    }
    return out;
}

QString CreateGroupDialog::emptyText() const
{
    // Tells an empty friend list from a search that matched nobody.
    return m_friends.isEmpty() ? QStringLiteral("暂无好友") : QStringLiteral("未找到");
}

QString CreateGroupDialog::selectedCaption() const
{
    const int n = int(selectedFriends().size());
    return n == 0 ? QStringLiteral("已选择联系人") : QStringLiteral("已选择联系人(%1)").arg(n);
}

bool CreateGroupDialog::canCreate() const
{
    // Counts m_selection itself, while the caption counts only selected friends that are loaded.
    return m_selection.size() >= kMinFriends && !m_creating;
}

void CreateGroupDialog::setQuery(const QString &text)
{
    // Only the list on the left depends on the query. Friends hidden by the filter stay selected
    // and keep their chips.
    m_query = text.trimmed();
    rebuildList();
}

void CreateGroupDialog::toggleFriend(const QString &accid)
{
    if (accid.isEmpty())
        return;
    const bool selected = m_selection.contains(accid);
    // The limit applies to adding only, so a full selection can still be reduced.
    if (!selected && m_selection.size() >= kMaxFriends) {
        utils::showNotice(this, QStringLiteral("一次最多创建200人群"));
        return;
    }
    // The friend the dialog was opened with can't be removed, neither from the list nor from the
    // chips. This matches the grey tick and the missing badge.
    if (selected && m_preselected && accid == *m_preselected)
        return;
    if (selected)
        m_selection.removeAll(accid);
    else
        m_selection << accid;
    // Both models hold copies of the selection state, so changing m_selection alone would leave
    // the ticks and the chips out of date.
    rebuildList();
    rebuildSelection();
}

void CreateGroupDialog::setGroupType(int type)
{
    if (type != 1 && type != 2)
        return;
    m_groupType = type;
    for (QWidget *w : std::as_const(m_typeOptions)) {
        // The cast holds because the constructor puts nothing but QLabel objects into
        // m_typeOptions.
        auto *opt = static_cast<QLabel *>(w);
        const int t = opt->property("groupType").toInt();
        const bool current = t == m_groupType;
        opt->setText(QString(current ? QStringLiteral("◉ ") : QStringLiteral("○ ")) +
                     (t == 1 ? QStringLiteral("普通群") : QStringLiteral("万人群")));
        opt->setStyleSheet(QStringLiteral("color: %1;").arg(theme::cssColor(current ? theme::kAccent : theme::kTextSecondary)));
    }
}

void CreateGroupDialog::rebuildList()
{
    const QList<FriendItem> friends = filteredFriends();
    const FriendGrouping g = FriendListBloc::groupFriends(friends);
    // Read before clear() removes the rows and set again after they are back, since each click on
    // a friend rebuilds the whole list and should not lose the viewer's place.
    const int scroll = m_list->verticalScrollBar() ? m_list->verticalScrollBar()->value() : 0;
    m_listModel->clear();
    // Headers follow the order of the keys from groupFriends(), each followed by its own friends.
    // It gets the filtered list, so groups are made only from friends that match.
    for (const QString &key : g.keys) {
        auto *header = new QStandardItem(key);
        header->setData(0, KindRole);
        m_listModel->appendRow(header);
        for (const FriendItem &f : g.groups.value(key)) {
            auto *item = new QStandardItem(utils::shownName(f.displayName()));
            item->setData(1, KindRole);
            item->setData(f.accid, AccidRole);
            // The initial comes from the name as stored, while the row's text goes through
            // shownName() first.
            item->setData(contact_ui::firstLetter(f.displayName(), false), LetterRole);
            item->setData(f.avatar.value_or(QString()), AvatarRole);
            item->setData(m_selection.contains(f.accid), CheckedRole);
            item->setData(m_preselected && f.accid == *m_preselected, LockedRole);
            m_listModel->appendRow(item);
        }
    }
    m_list->verticalScrollBar()->setValue(scroll);
    m_listEmpty->setText(emptyText());
    static_cast<QStackedLayout *>(m_list->parentWidget()->layout())->setCurrentIndex(friends.isEmpty() ? 1 : 0);
}

void CreateGroupDialog::rebuildSelection()
{
    const QList<FriendItem> selected = selectedFriends();
    // Runs for changes of m_creating as well as of the selection, since the state of the button at
    // the end depends on both.
    m_chipModel->clear();
    for (const FriendItem &f : selected) {
        auto *item = new QStandardItem(utils::shownName(f.displayName()));
        item->setData(f.accid, AccidRole);
        item->setData(contact_ui::firstLetter(f.displayName(), false), LetterRole);
        item->setData(f.avatar.value_or(QString()), AvatarRole);
        item->setData(m_preselected && f.accid == *m_preselected, LockedRole);
        m_chipModel->appendRow(item);
    }
    static_cast<QStackedLayout *>(m_chips->parentWidget()->layout())->setCurrentIndex(selected.isEmpty() ? 1 : 0);
    m_caption->setText(selectedCaption());
    m_done->setBusy(m_creating);
    m_done->setEnabled(canCreate());
}

void CreateGroupDialog::create()
{
    if (m_selection.isEmpty() || m_creating)
        return;
    if (m_selection.size() < kMinFriends) {
        utils::showNotice(this, QStringLiteral("至少需要选择2个好友才能创建群聊"));
        return;
    }
    // Names come in the order of selectedFriends(), so the friend the dialog was opened with leads
    // the group name.
    QStringList names;
    for (const FriendItem &f : selectedFriends())
        names << utils::shownName(f.displayName());
    const QString name = groupName(names);
    const int type = canChooseType() ? m_groupType : 1;
    // The request gets a copy of the ids in the order they were chosen, which can differ from the
    // order of the names.
    const QStringList accids = m_selection;
    utils::fireAndForget("CreateGroupDialog", [this, name, type, accids]() { return runCreate(name, type, accids); });
}

QCoro::Task<> CreateGroupDialog::runCreate(QString name, int type, QStringList accids)
{
    // Set before rebuildSelection(), which then shows the button as busy and disabled. create()
    // also tests it, so a second call does nothing while the first is running.
    m_creating = true;
    setDismissible(false);
    rebuildSelection();
    // The await below can outlast the dialog, so this is tested before any member is used again.
    const utils::LifetimeGuard alive = utils::guard(this);
    auto outcome = m_outcome;
    auto result = co_await m_services.backend.createGroup(name, type, accids);
    if (!alive)
        co_return;
    // The result is stored before accept(), because present() reads it once the dialog has closed.
    // The creating flag stays set, which keeps the button disabled until then.
    if (result.isSuccess()) {
        *outcome = result.data();
        accept();
        co_return;
    }
    // Undoes the lock in full, with the flag cleared before rebuildSelection() so that the button
    // is enabled again. The selection is untouched, so the viewer can try once more.
    m_creating = false;
    setDismissible(true);
    rebuildSelection();
    utils::showNotice(this, result.failure().message.isEmpty() ? QStringLiteral("操作失败") : result.failure().message,
                      utils::NoticeKind::normal, utils::kNoticeMinorMs);
}

#include "moc_create_group_dialog.cpp"
