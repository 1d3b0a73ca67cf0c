// Clicks reach what they are drawn on. Over the main screens in their states, every enabled
// control on screen is the widget found at its own centre, and clicks sent to the top-level
// window at a control's position (so hit testing, stacking and event filters take part, as for
// a real press) do what the control says. The cases run in order, each going on from where the
// one before left the client, signed in as the demo merchant.

#include "test_main.h"
#include "e2e_client.h"
#include "app/window_manager.h"
#include "presentation/chat/composer/composer_style.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/chat/composer/emoji_list.h"
#include "presentation/chat/composer/emoji_picker.h"
#include "presentation/chat/composer/mention/mention_picker.h"
#include "presentation/contacts/friend_request/friend_request_list_view.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/pexo_app.h"
#include "ui/popup_menu.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QScreen>
#include <QScrollBar>
#include <QTest>

using namespace test_support;

namespace {

// A press and its release as a user makes them: the loop turns in between, so whatever the
// press closed is gone before the release comes.
void userClick(QWidget *w, std::optional<QPoint> at = std::nullopt, Qt::MouseButton button = Qt::LeftButton)
{
    QVERIFY2(w, "nothing to click");
    QWidget *win = w->window();
    const QPoint p = w->mapTo(win, at.value_or(w->rect().center()));
    QTest::mousePress(win->windowHandle(), button, {}, p);
    QTest::qWait(0);
    QTest::mouseRelease(win->windowHandle(), button, {}, p);
    QTest::qWait(0);
}

void typeIntoWindow(QWidget *win, const QString &text)
{
    for (const QChar c : text)
        QTest::keyClick(win->windowHandle(), c.toLatin1());
}

QString describe(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QStringList chain;
    for (const QWidget *p = w; p && chain.size() < 4; p = p->parentWidget())
        chain << QString::fromLatin1(p->metaObject()->className())
                     + (p->objectName().isEmpty() ? QString() : QLatin1Char('#') + p->objectName());
    return chain.join(QStringLiteral(" < "));
}

// What a user can click: buttons, fields, lists and scroll bars, and the painted controls that
// show the pointing hand.
bool isControl(const QWidget *w)
{
    if (qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w)
        || qobject_cast<const QAbstractScrollArea *>(w) || qobject_cast<const QScrollBar *>(w))
        return true;
    return w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor;
}

// The centre in window coordinates, or none when an ancestor clips it away (a row scrolled out).
std::optional<QPoint> shownCentre(const QWidget *w)
{
    const QWidget *win = w->window();
    const QPoint centre = w->rect().center();
    if (w->width() < 2 || w->height() < 2)
        return std::nullopt;
    for (const QWidget *p = w->parentWidget(); p && p != win; p = p->parentWidget())
        if (!p->rect().contains(w->mapTo(p, centre)))
            return std::nullopt;
    const QPoint inWindow = w->mapTo(win, centre);
    if (!win->rect().contains(inWindow))
        return std::nullopt;
    return inWindow;
}

// Every enabled shown control under root that is not the widget found at its own centre
// (nor inside it), leaving out those under one of the covers (an open panel's rectangle).
QStringList missedControls(QWidget *root, const QList<QWidget *> &covers = {})
{
    QStringList missed;
    QList<QWidget *> all = root->findChildren<QWidget *>();
    all.prepend(root);
    for (QWidget *w : all) {
        if (!w->isVisible() || !w->isEnabled() || !isControl(w) || w->isWindow())
            continue;
        const std::optional<QPoint> at = shownCentre(w);
        if (!at)
            continue;
        QWidget *win = w->window();
        bool covered = false;
        for (QWidget *c : covers)
            if (c && c->isVisible() && c != w && !c->isAncestorOf(w) && c->window() == win
                && QRect(c->mapTo(win, QPoint(0, 0)), c->size()).contains(*at))
                covered = true;
        if (covered)
            continue;
        QWidget *hit = win->childAt(*at);
        if (hit != w && !w->isAncestorOf(hit))
            missed << describe(w) + QStringLiteral(" at (%1,%2) is under ").arg(at->x()).arg(at->y()) + describe(hit);
    }
    return missed;
}

template <class T = QWidget>
T *shownIn(QWidget *root, const QString &name)
{
    if (!root)
        return nullptr;
    for (T *w : root->findChildren<T *>(name))
        if (w->isVisible())
            return w;
    return nullptr;
}

QWidget *shownButton(const QString &text)
{
    for (QWidget *top : QApplication::topLevelWidgets())
        for (QAbstractButton *b : top->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->isEnabled() && b->text() == text)
                return b;
    return nullptr;
}

// Notes whether a context menu is open at the moment the confirmation is shown.
class MenuAtShow : public QObject {
public:
    MenuAtShow() { qApp->installEventFilter(this); }
    ~MenuAtShow() override { qApp->removeEventFilter(this); }
    bool seen = false;
    bool menuOpen = false;

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Show && !seen && o->objectName() == QLatin1String("confirmDialog")) {
            seen = true;
            menuOpen = InstantContextMenu::isOpen();
        }
        return false;
    }
};

} // namespace

class TestE2eClickThrough : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    QString m_teamId;

    E2eClient &c() { return *m_client; }
    PexoApp &win() { return c().window(); }
    QString me() const { return demo::kMerchant; }
    QString orderGroup() const { return demo::team(me(), m_teamId); }

    ComposerTextField *composer() const { return m_client->shown<ComposerTextField>(QStringLiteral("composerField")); }
    QString composerText() const { return composer() ? composer()->toPlainText() : QString(); }

    // Empties the composer through its own keys.
    void clearComposer()
    {
        userClick(composer());
        QTest::keyClick(win().windowHandle(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(win().windowHandle(), Qt::Key_Backspace);
    }

    bool openOrderGroup(QString *failed)
    {
        if (!c().shown("conversationListAll"))
            userClick(c().shown("tab_0"));
        if (c().openConversationId() == orderGroup())
            return true;
        return c().openConversation(orderGroup(), failed);
    }

    // Where the strip shows nothing of the page that takes a press: over the empty chat area.
    QPoint blankStripPoint() const { return QPoint(m_client->window().width() / 2, PexoApp::kCaptionHeight / 2); }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
    }

    void cleanupTestCase() { m_client.reset(); }

    // The keyboard goes to the active window only; a closed dialog may leave none active.
    void init()
    {
        win().activateWindow();
        // A Wayland compositor activates the window in its own time, unasked.
        QVERIFY(waitUntil([this] { return QApplication::activeWindow() == &win(); }, 5 * kWaitMs));
    }

    void signInPageControlsAreHit()
    {
        QWidget *page = win().page();
        QVERIFY(page);
        const QStringList missed = missedControls(&win());
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QLatin1Char('\n'))));
        QString failed;
        QVERIFY2(c().signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
        m_teamId = c().teamIdNamed(demo::kOrderGroupName);
        QVERIFY(!m_teamId.isEmpty());
        QVERIFY(waitUntil([&] { return c().rowOf(orderGroup()).has_value(); }));
    }

    // Each screen state, reached by clicks through the window; then every control on screen
    // must be the widget at its centre.
    void controlsAreHitAtTheirCentres_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *s : {"chats tab", "order group chat", "emoji picker", "mention picker", "settings panel",
                              "contacts tab", "contacts: new friends", "contacts: groups", "contacts: a friend",
                              "own profile", "create order"})
            QTest::newRow(s) << QString::fromLatin1(s);
    }

    void controlsAreHitAtTheirCentres()
    {
        QFETCH(QString, state);
        QString failed;
        QList<QWidget *> covers;
        QWidget *root = &win();
        QString dialog;
        if (state == QLatin1String("chats tab")) {
            userClick(c().shown("tab_0"));
            QVERIFY(waitUntil([&] { return c().shown("conversationListAll") != nullptr; }));
        } else if (state == QLatin1String("order group chat")) {
            QVERIFY2(openOrderGroup(&failed), qPrintable(failed));
            QVERIFY(waitUntil([&] { return composer() != nullptr; }));
        } else if (state == QLatin1String("emoji picker")) {
            QVERIFY2(openOrderGroup(&failed), qPrintable(failed));
            userClick(c().shown("emojiButton"));
            QVERIFY(waitUntil([] { return EmojiPickerOverlay::current() && EmojiPickerOverlay::current()->isVisible(); }));
            covers << EmojiPickerOverlay::current();
        } else if (state == QLatin1String("mention picker")) {
            EmojiPickerOverlay::hide();
            clearComposer();
            typeIntoWindow(&win(), QStringLiteral("@"));
            // Once the members are in: a list that grows moves its first rows up under the pointer.
            QVERIFY(waitUntil([] {
                const MentionPickerContent *list = MentionPickerOverlay::current();
                if (!list || !list->isVisible() || list->rows().size() < 2)
                    return false;
                const auto rows = list->rows();
                return std::none_of(rows.begin(), rows.end(), [](const MentionPickerContent::Row &r) {
                    return r.kind == MentionPickerContent::Row::Kind::loading;
                });
            }));
            covers << MentionPickerOverlay::current();
        } else if (state == QLatin1String("settings panel")) {
            clearComposer();
            MentionPickerOverlay::hide();
            userClick(c().shown("chatHeaderToggle"));
            QVERIFY(waitUntil([&] {
                QWidget *panel = c().shown("conversationSettings");
                return panel && panel->x() + panel->width() >= panel->parentWidget()->width();
            }));
            covers << c().shown("conversationSettings");
        } else if (state == QLatin1String("contacts tab")) {
            userClick(c().shown("tab_1"));
            QVERIFY(waitUntil([&] { return c().shown("contactListView") != nullptr; }));
        } else if (state.startsWith(QLatin1String("contacts: "))) {
            const QString label = state == QLatin1String("contacts: new friends") ? QStringLiteral("新的朋友")
                                  : state == QLatin1String("contacts: groups")    ? QStringLiteral("群聊")
                                                                                  : demo::kPlayer1Name;
            QListView *list = nullptr;
            QModelIndex index;
            QVERIFY(waitUntil([&] {
                list = shownIn<QListView>(c().shown("contactListView"), QStringLiteral("contactList"));
                for (int i = 0; list && i < list->model()->rowCount(); ++i)
                    if (list->model()->index(i, 0).data().toString().startsWith(label))
                        index = list->model()->index(i, 0);
                return index.isValid();
            }));
            list->scrollTo(index);
            userClick(list->viewport(), list->visualRect(index).center());
            QTest::qWait(0);
            QVERIFY(waitUntil([&] {
                QWidget *right = c().shown("contactRightPane");
                return right && !right->findChildren<QWidget *>().isEmpty();
            }));
        } else if (state == QLatin1String("own profile")) {
            userClick(c().shown("ownAvatar"));
            QVERIFY(waitUntil([&] { return c().shown("profileCard") != nullptr; }));
            dialog = QStringLiteral("userProfileDialog");
        } else if (state == QLatin1String("create order")) {
            userClick(c().shown("tab_0"));
            QVERIFY(waitUntil([&] { return c().shown("conversationListAll") != nullptr; }));
            const QString fresh = demo::team(me(), c().teamIdNamed(QStringLiteral("新订单沟通群")));
            QVERIFY2(c().openConversation(fresh, &failed), qPrintable(failed));
            // The button can show before the chat it belongs to has settled in a loaded run: a
            // click that opened nothing is clicked again, as a user would.
            QVERIFY(waitUntil([&] {
                if (c().shown("amountField"))
                    return true;
                if (QWidget *button = c().shown("createOrderButton"))
                    userClick(button);
                QTest::qWait(50);
                return c().shown("amountField") != nullptr;
            }, 3 * kWaitMs));
            dialog = QStringLiteral("createOrderDialog");
        }
        QTest::qWait(0);
        QStringList missed;
        if (dialog.isEmpty()) {
            // A part that came in last (the order header once its order is read) is laid out in a
            // later turn than it shows: what counts is the chat once it stands still.
            waitUntil([&] {
                missed = missedControls(root, covers);
                return missed.isEmpty();
            });
        } else {
            // The dialog's own card, wherever the dialog lives; Escape closes it.
            QWidget *box = c().shown(dialog);
            QVERIFY(box);
            if (QWidget *card = shownIn(box, QStringLiteral("dialogCard")))
                box = card;
            missed = missedControls(box);
            QTest::keyClick(box->window()->windowHandle(), Qt::Key_Escape);
            QVERIFY(waitUntil([&] { return !c().shown(dialog); }));
        }
        QVERIFY2(missed.isEmpty(), qPrintable(missed.join(QLatin1Char('\n'))));
    }

    // The search box of the contacts tab sits under the caption strip: a click in its upper part
    // and on its clear button reach it.
    void contactSearchTakesItsClicks()
    {
        userClick(c().shown("tab_1"));
        QVERIFY(waitUntil([&] { return c().shown("contactListView") != nullptr; }));
        auto *search = c().shown<QLineEdit>(QStringLiteral("contactSearch"));
        QVERIFY(search);
        QVERIFY(search->mapTo(&win(), QPoint(0, 0)).y() < PexoApp::kCaptionHeight);
        userClick(c().shown("tab_0"));
        userClick(c().shown("tab_1"));
        userClick(search, QPoint(search->width() / 2, 2));
        QCOMPARE(QApplication::focusWidget(), search);
        typeIntoWindow(&win(), QStringLiteral("abc"));
        QCOMPARE(search->text(), QStringLiteral("abc"));
        QAbstractButton *clear = nullptr;
        for (QAbstractButton *b : search->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->x() > search->width() / 2)
                clear = b;
        QVERIFY(clear);
        userClick(clear);
        QVERIFY(search->text().isEmpty());
    }

    // A double click on the strip and the caption's middle button maximise and restore: the
    // window takes the screen's available geometry (itself where no window manager does it, as
    // on the bare X server of the xcb run) and the glyph follows; restored, the window is where
    // and as large as it was.
    void dragStripMaximises()
    {
        userClick(c().shown("tab_0"));
        QVERIFY(waitUntil([&] { return c().shown("conversationListAll") != nullptr; }));
        const QRect normal = win().geometry();
        QCOMPARE(normal.size(), QSize(PexoApp::kWidth, PexoApp::kHeight));
        // A Wayland client knows neither the compositor's panels nor where its window is: there
        // the window is as large as the compositor makes it, within the screen.
        const bool wayland = QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
        const QRect full = win().screen()->availableGeometry();
        const auto fills = [&] {
            if (!wayland)
                return win().geometry() == full;
            const QSize size = win().size();
            return size.width() > normal.width() && size.height() > normal.height()
                   && full.size().expandedTo(size) == full.size();
        };
        CaptionButton *middle = win().captionButtons()->maximizeButton();
        const auto maximised = [&] {
            return win().isMaximized() && fills() && middle->kind() == CaptionButton::Kind::restore;
        };
        const auto restored = [&] {
            return !win().isMaximized() && win().geometry() == normal && middle->kind() == CaptionButton::Kind::maximize;
        };
        const QPoint p = blankStripPoint();
        QVERIFY(restored());
        // Each change of state is a round trip to the window manager or compositor, if any.
        const int wait = 5 * kWaitMs;
        QTest::mouseDClick(win().windowHandle(), Qt::LeftButton, {}, p);
        QVERIFY2(waitUntil(maximised, wait), qPrintable(QStringLiteral("%1,%2 %3x%4").arg(win().x()).arg(win().y())
                                                            .arg(win().width()).arg(win().height())));
        QVERIFY(win().captionButtons()->isMaximized());
        QTest::mouseDClick(win().windowHandle(), Qt::LeftButton, {}, p);
        QVERIFY(waitUntil(restored, wait));
        userClick(middle);
        QVERIFY(waitUntil(maximised, wait));
        // The button moved with the window's right edge; the click finds it there.
        userClick(middle);
        QVERIFY(waitUntil(restored, wait));
    }

    // A press on the strip and a drag moves the window, by itself where no window manager takes
    // the move.
    void dragStripMoves()
    {
        const QString platform = QGuiApplication::platformName();
        if (platform.startsWith(QLatin1String("wayland")) || (platform == QLatin1String("xcb") && windowManagerMaximizes()))
            QSKIP("the window manager moves the window after the real pointer, not after test events");
        const QPoint p = blankStripPoint();
        const QPoint before = win().pos();
        QTest::mousePress(win().windowHandle(), Qt::LeftButton, {}, p);
        QTest::mouseMove(win().windowHandle(), p + QPoint(40, 30));
        // The window went with the pointer: the release comes at the same point of the window.
        QTest::mouseRelease(win().windowHandle(), Qt::LeftButton, {}, p);
        waitUntil([&] { return win().pos() == before + QPoint(40, 30); });
        QCOMPARE(win().pos(), before + QPoint(40, 30));
        win().move(before);
    }

    // Each pick in the emoji picker inserts, however often the picker was opened.
    void everyEmojiPickInserts()
    {
        QString failed;
        QVERIFY2(openOrderGroup(&failed), qPrintable(failed));
        clearComposer();
        QString expected;
        for (int pick = 1; pick <= 10; ++pick) {
            userClick(c().shown("emojiButton"));
            QVERIFY(waitUntil([] { return EmojiPickerOverlay::current() && EmojiPickerOverlay::current()->isVisible(); }));
            EmojiPickerOverlay *panel = EmojiPickerOverlay::current();
            QWidget *grid = panel->grid();
            const int index = pick - 1;
            const QPoint cell = panel->cellRect(index).center();
            userClick(grid, cell);
            expected += emojiList().at(index);
            QVERIFY2(composerText() == expected,
                     qPrintable(QStringLiteral("pick %1: %2").arg(pick).arg(composerText())));
            QVERIFY(!EmojiPickerOverlay::current());
            QCOMPARE(QApplication::focusWidget(), composer());
        }
        typeIntoWindow(&win(), QStringLiteral("x"));
        QCOMPARE(composerText(), expected + QLatin1Char('x'));
    }

    // Each pick in the mention list inserts, however often the list was opened.
    void everyMentionPickInserts()
    {
        QString failed;
        QVERIFY2(openOrderGroup(&failed), qPrintable(failed));
        for (int pick = 1; pick <= 10; ++pick) {
            clearComposer();
            typeIntoWindow(&win(), QStringLiteral("@"));
            // Once the members are in: a list that grows moves its first rows up under the pointer.
            QVERIFY(waitUntil([] {
                const MentionPickerContent *list = MentionPickerOverlay::current();
                if (!list || !list->isVisible() || list->rows().size() < 2)
                    return false;
                const auto rows = list->rows();
                return std::none_of(rows.begin(), rows.end(), [](const MentionPickerContent::Row &r) {
                    return r.kind == MentionPickerContent::Row::Kind::loading;
                });
            }));
            MentionPickerContent *list = MentionPickerOverlay::current();
            const int row = pick % 2;
            const QString name = list->rows().at(row).name;
            QWidget *canvas = list->canvas();
            const QPoint at(canvas->width() / 2, composer_style::mention::kPad + row * MentionPickerContent::kRowHeight
                                                     + MentionPickerContent::kRowHeight / 2);
            userClick(canvas, at);
            QVERIFY2(composerText().startsWith(QLatin1Char('@') + name),
                     qPrintable(QStringLiteral("pick %1: '%2', wanted @%3").arg(pick).arg(composerText(), name)));
            QCOMPARE(QApplication::focusWidget(), composer());
        }
        clearComposer();
    }

    // With the settings panel open, the first click in the composer closes the panel and gives
    // the composer the keyboard.
    void composerClickClosesTheSettingsPanelAndTakesFocus()
    {
        QString failed;
        QVERIFY2(openOrderGroup(&failed), qPrintable(failed));
        clearComposer();
        userClick(c().shown("searchField"));
        QCOMPARE(QApplication::focusWidget(), c().shown("searchField"));
        userClick(c().shown("chatHeaderToggle"));
        QVERIFY(waitUntil([&] { return c().shown("conversationSettings") != nullptr; }));
        userClick(composer());
        QCOMPARE(QApplication::focusWidget(), composer());
        typeIntoWindow(&win(), QStringLiteral("hi"));
        QCOMPARE(composerText(), QStringLiteral("hi"));
        QVERIFY(waitUntil([&] { return !c().shown("conversationSettings"); }));
        clearComposer();
    }

    // A chat opened by a click on its row takes the typing at once, on its first open and on a
    // later one; each chat keeps what was typed into it.
    void openedChatTakesTheTyping()
    {
        QString failed;
        if (!c().shown("conversationListAll"))
            userClick(c().shown("tab_0"));
        const QString first = demo::p2p(me(), demo::kPlayer2);
        const QString second = demo::p2p(me(), demo::kPlayer1);
        struct Step {
            QString conversation, typed, shown;
        };
        const Step steps[] = {{first, QStringLiteral("ab"), QStringLiteral("ab")},
                              {second, QStringLiteral("cd"), QStringLiteral("cd")},
                              {first, QStringLiteral("e"), QStringLiteral("abe")}};
        for (const Step &s : steps) {
            QVERIFY2(c().clickConversation(s.conversation, &failed), qPrintable(failed));
            QVERIFY2(waitUntil([&] { return c().openConversationId() == s.conversation && composer(); }),
                     qPrintable(c().describe()));
            QVERIFY2(waitUntil([&] { return QApplication::focusWidget() == composer(); }),
                     qPrintable(describe(QApplication::focusWidget())));
            typeIntoWindow(&win(), s.typed);
            QCOMPARE(composerText(), s.shown);
        }
        for (const QString &id : {first, second}) {
            QVERIFY2(c().clickConversation(id, &failed), qPrintable(failed));
            QVERIFY(waitUntil([&] { return c().openConversationId() == id && composer(); }));
            clearComposer();
        }
        // The cases below find the order group's row where it was.
        QVERIFY2(openOrderGroup(&failed), qPrintable(failed));
    }

    // An entry of the conversation menu closes the menu before its action runs: no menu under
    // the delete confirmation.
    void conversationMenuClosesBeforeItsAction()
    {
        ConversationList *list = c().conversationList();
        QVERIFY(list);
        const QModelIndex index = list->model()->index(list->model()->indexOfId(orderGroup()));
        QListView *view = list->listView();
        userClick(view->viewport(), view->visualRect(index).center(), Qt::RightButton);
        QVERIFY(waitUntil([] { return InstantContextMenu::isOpen(); }));
        QWidget *remove = nullptr;
        for (QWidget *item : InstantContextMenu::surface()->findChildren<QWidget *>(QStringLiteral("menuItem")))
            if (item->accessibleName() == QStringLiteral("删除"))
                remove = item;
        QVERIFY(remove);
        // Whether the menu was still open when the confirmation came on screen.
        MenuAtShow watch;
        userClick(remove);
        QVERIFY(waitUntil([] { return shownButton(QStringLiteral("取消")) != nullptr; }));
        QVERIFY(watch.seen);
        QVERIFY(!watch.menuOpen);
        QVERIFY(!InstantContextMenu::isOpen());
        userClick(shownButton(QStringLiteral("取消")));
        QVERIFY(waitUntil([] { return !shownButton(QStringLiteral("取消")); }));
        QVERIFY(c().rowOf(orderGroup()).has_value());
    }

    // The friend-request menu opens at the pointer, and its drawn 删除 removes the request.
    void friendRequestMenuOpensAtThePointer()
    {
        userClick(c().shown("tab_1"));
        QListView *list = nullptr;
        QModelIndex index;
        QVERIFY(waitUntil([&] {
            list = shownIn<QListView>(c().shown("contactListView"), QStringLiteral("contactList"));
            for (int i = 0; list && i < list->model()->rowCount(); ++i)
                if (list->model()->index(i, 0).data().toString().startsWith(QStringLiteral("新的朋友")))
                    index = list->model()->index(i, 0);
            return index.isValid();
        }));
        userClick(list->viewport(), list->visualRect(index).center());
        QList<FriendRequestRow *> rows;
        QVERIFY(waitUntil([&] {
            auto *view = c().shown<FriendRequestListView>(QStringLiteral("friendRequestListView"));
            rows = view ? view->rows() : QList<FriendRequestRow *>();
            return !rows.isEmpty() && rows.first()->isVisible() && rows.first()->width() > 200;
        }));
        const int before = int(rows.size());
        FriendRequestRow *row = rows.first();
        const QPoint at(row->width() / 3, row->height() / 2);
        const QPoint pointer = row->mapTo(&win(), at);
        userClick(row, at, Qt::RightButton);
        QVERIFY(waitUntil([] { return InstantContextMenu::isOpen(); }));
        QWidget *surface = InstantContextMenu::surface();
        const QPoint drawn = surface->mapTo(&win(), QPoint(0, 0));
        QVERIFY2((drawn - pointer).manhattanLength() <= 2,
                 qPrintable(QStringLiteral("menu at (%1,%2), pointer at (%3,%4)")
                                .arg(drawn.x()).arg(drawn.y()).arg(pointer.x()).arg(pointer.y())));
        QCOMPARE(surface->width(), 80);
        QWidget *remove = surface->findChild<QWidget *>(QStringLiteral("menuItem"));
        QVERIFY(remove);
        userClick(remove);
        QVERIFY(!InstantContextMenu::isOpen());
        QVERIFY(waitUntil([&] {
            auto *view = c().shown<FriendRequestListView>(QStringLiteral("friendRequestListView"));
            return view && view->rows().size() == before - 1;
        }));
    }
};

PEXO_TEST_MAIN(TestE2eClickThrough)
#include "test_e2e_click_through.moc"
