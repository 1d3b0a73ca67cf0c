// The caption buttons own the window's top right corner: on every page, panel, popup and dialog
// a press at a caption button's centre reaches that button, and no enabled control meets a
// caption button's rectangle, so no click meant for a control minimises, maximises or closes the
// window; and each page and dialog fits the window, however low the screen: no page is pushed
// larger than the window by what it holds, no dialog's card goes past the window's edges. The
// states run in order, each going on from where the one before left the client: the sign-in
// forms, the account pages of a new and of a locked account, the demo merchant's desk with its
// panels, popups and dialogs, and last a banned account. The suite runs at the window's design
// size and on a screen of 960 x 540, a laptop's at 200 % (tests/CMakeLists.txt).

#include "test_main.h"
#include "e2e_client.h"
#include "dev_server.h"
#include "presentation/auth/link_text.h"
#include "presentation/chat/composer/emoji_picker.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/image_message_content.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/pexo_app.h"
#include "ui/focus_mark.h"
#include "ui/layer_stack.h"
#include "ui/popup_menu.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QDialog>
#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextEdit>
#include <QtTest>

using namespace test_support;

namespace {

// A press and its release as a user makes them, through the window, on a control scrolled
// into view first, as a user does on a low screen.
void userClick(QWidget *w, std::optional<QPoint> at = std::nullopt, Qt::MouseButton button = Qt::LeftButton)
{
    // A null widget fails the running test, but the macro returns from this function only. The
    // caller goes on, and its next wait usually runs out as well.
    QVERIFY2(w, "nothing to click");
    // Walks all the ancestors, so nested scroll areas are each moved, the innermost first.
    for (QWidget *p = w->parentWidget(); p; p = p->parentWidget())
        if (auto *scroll = qobject_cast<QScrollArea *>(p))
            scroll->ensureWidgetVisible(w);
    QWidget *win = w->window();
    // Mapped after the scrolling, which moves the widget. The point is given in the widget's own
    // coordinates and defaults to its centre.
    const QPoint p = w->mapTo(win, at.value_or(w->rect().center()));
    QTest::mousePress(win->windowHandle(), button, {}, p);
    // Lets queued events run between press and release. A widget may be rebuilt in that gap, and
    // the release still goes to the same window point, whatever lies there by then.
    QTest::qWait(0);
    QTest::mouseRelease(win->windowHandle(), button, {}, p);
    QTest::qWait(0);
}

// Names a widget by class and object name with up to three of its ancestors, for example
// "QPushButton#ok < QWidget < QDialog#box". Null gives "nothing", which captionFaults relies on
// when no child is hit.
QString nameOf(const QWidget *w)
{
    if (!w)
        return QStringLiteral("nothing");
    QStringList chain;
    for (const QWidget *p = w; p && chain.size() < 4; p = p->parentWidget())
        chain << QString::fromLatin1(p->metaObject()->className())
                     + (p->objectName().isEmpty() ? QString() : QLatin1Char('#') + p->objectName());
    return chain.join(QStringLiteral(" < "));
}

// What takes a click: buttons, fields, lists and text boxes and scroll bars, the kit's key
// controls, and the painted controls that show the pointing hand. A scroll area that only holds
// a page is none: what it holds and its bars are.
bool takesClicks(const QWidget *w)
{
    if (qobject_cast<const QAbstractButton *>(w) || qobject_cast<const QLineEdit *>(w)
        || qobject_cast<const QAbstractItemView *>(w) || qobject_cast<const QTextEdit *>(w)
        || qobject_cast<const QPlainTextEdit *>(w) || qobject_cast<const QScrollBar *>(w)
        || qobject_cast<const KeyControl *>(w))
        return true;
    // The attribute shows that the cursor was set on this very widget. A child without its own
    // reports its parent's cursor, so without this test each label inside a clickable control
    // would count too.
    return w->testAttribute(Qt::WA_SetCursor) && w->cursor().shape() == Qt::PointingHandCursor;
}

// What of w shows in its window: its rectangle in window coordinates, cut by each ancestor's.
QRect shownRect(const QWidget *w)
{
    // Everything is compared in window coordinates, since the caption buttons and the controls
    // have different parents.
    const QWidget *win = w->window();
    QRect r(w->mapTo(win, QPoint(0, 0)), w->size());
    // A button 300 wide at x 700, in a parent that ends at 800, is cut to 100. A control scrolled
    // fully out of view ends up empty and so meets nothing.
    for (const QWidget *p = w->parentWidget(); p && p != win; p = p->parentWidget())
        r &= QRect(p->mapTo(win, QPoint(0, 0)), p->size());
    return r & win->rect();
}

// Each caption button not found at its own centre, and each enabled control that meets one.
QStringList captionFaults(PexoApp &win)
{
    // Makes two separate checks for each button: what a press at its centre would hit, and which
    // controls share any of its area. Either one can fail without the other.
    QStringList faults;
    WindowCaptionButtons *caption = win.captionButtons();
    const QList<CaptionButton *> buttons{caption->minimizeButton(), caption->maximizeButton(), caption->closeButton()};
    for (CaptionButton *b : buttons) {
        const QRect r(b->mapTo(&win, QPoint(0, 0)), b->size());
        // childAt gives the deepest child at that point, so anything laid over the button is
        // reported, even if it takes no clicks itself.
        if (QWidget *hit = win.childAt(r.center()); hit != b)
            faults << b->objectName() + QStringLiteral(" is under ") + nameOf(hit);
        for (QWidget *w : win.findChildren<QWidget *>()) {
            // The caption bar and its own buttons are left out, as are hidden and disabled
            // widgets, which take no click.
            if (w == caption || caption->isAncestorOf(w) || !w->isVisible() || !w->isEnabled() || !takesClicks(w))
                continue;
            // Only the geometry counts: a control lying beneath an open dialog is still reported.
            // Edges that merely touch are fine; a control covering x 0 to 879 does not meet a
            // button that starts at 880.
            const QRect shown = shownRect(w);
            if (shown.intersects(r))
                faults << nameOf(w) + QStringLiteral(" at (%1,%2 %3x%4) meets ")
                                          .arg(shown.x())
                                          .arg(shown.y())
                                          .arg(shown.width())
                                          .arg(shown.height())
                              + b->objectName();
        }
    }
    return faults;
}

QString sizeText(QSize s)
{
    return QStringLiteral("%1x%2").arg(s.width()).arg(s.height());
}

// What of a page or dialog the window cannot show: a page pushed larger than the window by what
// it holds, a dialog's card past the window's edges.
QStringList fitFaults(PexoApp &win)
{
    // An empty list means that everything fits. The list is joined with the caption faults, so one
    // failure message shows both kinds.
    QStringList faults;
    // Any difference in size is reported, a smaller page as well as a larger one. No page at all
    // is accepted.
    if (QWidget *page = win.page(); page && page->size() != win.size())
        faults << QStringLiteral("the page is %1 in a window of %2").arg(sizeText(page->size()), sizeText(win.size()));
    // A card may touch the window's edges but not cross them. Its parent is named in the message,
    // because the cards share one object name.
    for (QWidget *card : win.findChildren<QWidget *>(QStringLiteral("dialogCard")))
        if (card->isVisible() && !win.rect().contains(QRect(card->mapTo(&win, QPoint(0, 0)), card->size())))
            faults << nameOf(card->parentWidget()) + QStringLiteral("'s card of %1 goes past the window of %2")
                                                         .arg(sizeText(card->size()), sizeText(win.size()));
    return faults;
}

} // namespace

// One data-driven test: each row names a state, the matching branch brings the client there, the
// screen is checked, and an optional closure undoes what the next row must not find. Rows depend
// on the ones before them and on the account those left signed in, so a row moved or run by itself
// may not find its starting screen.
class TestE2eCaptionStrip : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    // Valid from initTestCase until cleanupTestCase; the helpers below do not check for a missing
    // client.
    E2eClient &c() const { return *m_client; }
    PexoApp &win() { return c().window(); }
    // Looked up by name on each call. The conversation id is the one the merchant sees, so it
    // suits only the states where that account is signed in.
    QString orderGroup() { return demo::team(demo::kMerchant, c().teamIdNamed(demo::kOrderGroupName)); }
    QString freshGroup() { return demo::team(demo::kMerchant, c().teamIdNamed(QStringLiteral("新订单沟通群"))); }

    // Sent to the native window and not to a widget, so the application's own focus and layers
    // decide who gets the key.
    void key(Qt::Key k) { QTest::keyClick(win().windowHandle(), k); }

    // Finds a link by its exact text among the widgets on screen; null if there is none, which
    // userClick would report as a failure.
    LinkText *link(const QString &text) const
    {
        for (LinkText *l : c().shownOfType<LinkText>())
            if (l->text() == text)
                return l;
        return nullptr;
    }

    // One of the sign-in forms, reached through its links (via: the link of a sign-in form).
    bool showForm(const char *form, const QString &via = {})
    {
        // Nothing is clicked when the form is already up, so states may ask for it without knowing
        // where the last one ended.
        if (c().shown(form))
            return true;
        // The links to the other forms are followed from either of these two forms, so a detour
        // over one of them connects all the rest.
        const auto onSignInForm = [this] { return c().shown("passwordLoginForm") || c().shown("smsLoginForm"); };
        // The way back has one of two texts, depending on the form. Once the first click has
        // reached a sign-in form, the second text is not clicked any more.
        for (const QString &back : {QStringLiteral("返回登录"), QStringLiteral("去登录")})
            if (LinkText *l = link(back); l && !onSignInForm())
                userClick(l);
        if (!waitUntil(onSignInForm))
            return false;
        // From the password reset form to "passwordLoginForm" with no via: the back link leads to
        // a sign-in form, and if that is the SMS one, the link to the password form follows. With
        // a via, that link alone is clicked.
        if (via.isEmpty() && c().shown("smsLoginForm"))
            userClick(link(QStringLiteral("切换到密码登录")));
        else if (!via.isEmpty())
            userClick(link(via));
        return waitUntil([&] { return c().shown(form) != nullptr; });
    }

    bool signInTo(const QString &phone, const char *page)
    {
        QString failed;
        // Only the demo merchant reaches the conversation rows; the others stop at their page.
        c().signIn(phone, demo::kPassword, &failed);
        // What counts is the page that comes up, not the result of signIn. Three times the usual
        // wait covers the round trip to the server.
        return waitUntil([&] { return c().shown(page) != nullptr; }, 3 * kWaitMs);
    }

    bool openChat(const QString &id)
    {
        QString failed;
        // The rows are on the chats tab; a state that left the client on another tab is brought
        // back first.
        if (!c().shown("conversationListAll"))
            userClick(c().shown("tab_0"));
        // A chat that is already open is left as it is, with no further click.
        if (c().openConversationId() == id)
            return true;
        return c().openConversation(id, &failed);
    }

    QWidget *slidInPanel() const
    {
        // Shown is not yet in place: the right edge must lie within the parent. A panel 300 wide
        // in a parent of 800 counts at x 500, but not at x 620, where it would end at 920.
        QWidget *panel = c().shown("conversationSettings");
        return panel && panel->x() + panel->width() <= panel->parentWidget()->width() ? panel : nullptr;
    }

    bool openPanel()
    {
        // The header button is a toggle, so it is pressed only when the panel is not in place;
        // pressing it regardless would close an open one.
        if (!slidInPanel())
            userClick(c().shown("chatHeaderToggle"));
        return waitUntil([&] { return slidInPanel() != nullptr; });
    }

    void closePanel()
    {
        // Tests for any shown panel, in place or not, and waits until it is no longer shown at
        // all, so a panel still sliding out cannot disturb the next state.
        if (c().shown("conversationSettings"))
            userClick(c().shown("chatHeaderToggle"));
        waitUntil([&] { return !c().shown("conversationSettings"); });
    }

    // Returns null until the row exists, so it can be polled. If several widgets carry the label,
    // the last one found is used.
    QWidget *panelRow(const QString &label)
    {
        QWidget *panel = c().shown("conversationSettings");
        QWidget *row = nullptr;
        if (panel)
            for (QWidget *w : panel->findChildren<QWidget *>())
                if (w->isVisible() && w->accessibleName() == label)
                    row = w;
        // Scrolls the row into view at once, since the panel may be taller than the window on a
        // low screen.
        if (row)
            if (auto *scroll = panel->findChild<QScrollArea *>())
                scroll->ensureWidgetVisible(row);
        return row;
    }

    // Needs both names, because menu entries and tiles of one kind share an object name and differ
    // only in the accessible one.
    QWidget *shownNamed(const QString &objectName, const QString &accessibleName)
    {
        for (QWidget *w : c().shownOfType<QWidget>())
            if (w->objectName() == objectName && w->accessibleName() == accessibleName)
                return w;
        return nullptr;
    }

    // True means that the entry was found and clicked, not that its dialog opened; the callers
    // check that with dialogOpens.
    bool runMenuEntry(const char *opener, const QString &entry)
    {
        userClick(c().shown(opener));
        QWidget *row = nullptr;
        if (!waitUntil([&] { return (row = shownNamed(QStringLiteral("popupItem"), entry)) != nullptr; }))
            return false;
        userClick(row);
        return true;
    }

    // The + menu's entries, top first.
    bool runAddMenuEntry(int index)
    {
        userClick(c().shown("searchAdd"));
        QList<QWidget *> entries;
        // The list is rebuilt on each poll and must hold exactly two entries, which keeps the
        // indexes 0 and 1 valid.
        if (!waitUntil([&] {
                entries.clear();
                for (QWidget *w : c().shownOfType<QWidget>())
                    if (w->objectName() == QLatin1String("popoverItem"))
                        entries << w;
                return entries.size() == 2;
            }))
            return false;
        // Sorted by height on screen, since the order in which widgets are found need not match
        // it.
        std::sort(entries.begin(), entries.end(),
                  [](QWidget *a, QWidget *b) { return a->mapToGlobal(QPoint()).y() < b->mapToGlobal(QPoint()).y(); });
        userClick(entries.at(index));
        return true;
    }

    // The last item of the wanted type whose centre lies inside the list. The centre matters
    // because that is where userClick presses: a message with only its edge in view would be
    // missed by the click.
    template <class T>
    T *shownInChat() const
    {
        T *last = nullptr;
        if (QWidget *list = c().messageList())
            for (T *content : list->findChildren<T *>())
                if (content->isVisible() && list->rect().contains(content->mapTo(list, content->rect().center())))
                    last = content;
        return last;
    }

    // A picture of the open chat on screen, scrolled to where the history has one.
    ImageMessageContent *shownPicture()
    {
        // Scrolls back through the open chat until a picture's centre is in view; null if none
        // turns up in 60 steps.
        ImageMessageContent *picture = nullptr;
        QScrollBar *bar = nullptr;
        if (QWidget *list = c().messageList())
            for (QScrollBar *b : list->findChildren<QScrollBar *>())
                if (b->orientation() == Qt::Vertical)
                    bar = b;
        for (int step = 0; step < 60 && !(picture = shownInChat<ImageMessageContent>()); ++step) {
            // Half a page at a time: with a page of 400 the view moves 200, so a picture cut off
            // at one stop can be whole at the next. The scroll bar holds the value at its minimum
            // once the top is reached.
            if (bar)
                bar->setValue(bar->value() - bar->pageStep() / 2);
            // Gives the list time to lay out the rows, or load more of them, before it is searched
            // again. Without a scroll bar the loop just waits, 60 times 20 ms.
            QTest::qWait(20);
        }
        return picture;
    }

private slots:
    // Adds three accounts to the demo data before any state runs. Each is meant to stop at a page
    // of its own after sign-in: choosing a role, locked, or banned.
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        // Role 0 is what brings this account to the role selection page.
        c().server().createUser(QStringLiteral("13900000061"), QStringLiteral("新来的"), 0, demo::kPassword);
        devserver::NewUser locked;
        locked.phone = QStringLiteral("13900000062");
        locked.role = 1;
        // With a role set but roleChanged at 0, this account ends on the locked page. The banned
        // one below has roleChanged at 1, so that only its status holds it back.
        locked.roleChanged = 0;
        locked.password = demo::kPassword;
        QVERIFY(c().server().server().createUser(locked));
        devserver::NewUser banned;
        banned.phone = QStringLiteral("13900000063");
        banned.role = 1;
        banned.roleChanged = 1;
        banned.status = 0;
        banned.password = demo::kPassword;
        QVERIFY(c().server().server().createUser(banned));
    }

    void cleanupTestCase() { m_client.reset(); }

    // The order is part of the test. The texts must match the comparisons below letter for letter:
    // a name without a branch would only check whatever screen is up.
    void captionButtonsOwnTheirCorner_data()
    {
        QTest::addColumn<QString>("state");
        for (const char *s :
             {"password sign-in", "SMS sign-in", "registration", "password reset", "role selection",
              "role selection, a role chosen", "locked account", "chats tab", "order group chat", "settings panel",
              "member profile", "clear history confirmation", "settings menu", "add menu", "remark popover",
              "emoji picker", "message menu", "forward dialog", "picture preview", "own profile", "version info",
              "change password", "sign-out confirmation", "add friend", "create group", "create order",
              "ongoing tab", "contacts tab", "contacts: new friends", "contacts: groups", "group detail",
              "contacts: a friend", "banned account"})
            QTest::newRow(s) << QString::fromLatin1(s);
    }

    void captionButtonsOwnTheirCorner()
    {
        // Each branch below has to end with its state on screen; the check itself is common to all
        // and stands at the end.
        QFETCH(QString, state);
        // How the state is left again for the next one.
        std::function<void()> leave;
        // Builds the closure that shuts a dialog with Escape. It keeps the name by pointer, which
        // is sound because the callers pass string literals.
        const auto escape = [this](const char *dialog) {
            return [this, dialog] {
                key(Qt::Key_Escape);
                QVERIFY(waitUntil([&] { return !c().shown(dialog); }));
            };
        };
        // On a timeout the macro leaves only this lambda: leave stays as it was, the failure is
        // recorded and the test goes on to the screen check.
        const auto dialogOpens = [&](const char *dialog) {
            QVERIFY2(waitUntil([&] { return c().shown(dialog) != nullptr; }, 3 * kWaitMs), dialog);
            leave = escape(dialog);
        };

        if (state == QLatin1String("password sign-in")) {
            QVERIFY(showForm("passwordLoginForm"));
        } else if (state == QLatin1String("SMS sign-in")) {
            QVERIFY(showForm("smsLoginForm", QStringLiteral("切换到验证码登录")));
        } else if (state == QLatin1String("registration")) {
            QVERIFY(showForm("registerForm", QStringLiteral("注册新账号")));
        } else if (state == QLatin1String("password reset")) {
            QVERIFY(showForm("forgotPasswordForm", QStringLiteral("忘记密码？")));
        } else if (state == QLatin1String("role selection")) {
            // The state before ended on the reset form, so the client is brought back to the
            // password form before signing in.
            QVERIFY(showForm("passwordLoginForm"));
            QVERIFY(signInTo(QStringLiteral("13900000061"), "roleSelectionPage"));
        } else if (state == QLatin1String("role selection, a role chosen")) {
            // Goes on from the page the previous state left open. The confirm button becomes
            // enabled only after a role is chosen, so that is the sign that the click was taken.
            userClick(c().shown("playerCard"));
            QVERIFY(waitUntil([&] { return c().shown("confirmRole") && c().shown("confirmRole")->isEnabled(); }));
            // Confirming takes the account to the home page, and signing out then brings back the
            // sign-in forms the next state needs.
            leave = [this] {
                userClick(c().shown("confirmRole"));
                QVERIFY(waitUntil([&] { return win().currentPage() == AppPage::home; }, 3 * kWaitMs));
                QString failed;
                QVERIFY2(c().signOut(&failed), qPrintable(failed));
            };
        } else if (state == QLatin1String("locked account")) {
            QVERIFY(showForm("passwordLoginForm"));
            QVERIFY(signInTo(QStringLiteral("13900000062"), "lockedPage"));
            // Uses the locked page's own button, then waits for the login page from which the
            // merchant signs in next.
            leave = [this] {
                userClick(c().shown("lockedLogout"));
                QVERIFY(waitUntil([&] { return c().shown("loginPage") != nullptr; }, 3 * kWaitMs));
            };
        } else if (state == QLatin1String("chats tab")) {
            // The merchant signs in here and stays signed in for all the states up to the banned
            // account, so a failure here carries over to them.
            QVERIFY(showForm("passwordLoginForm"));
            QString failed;
            QVERIFY2(c().signIn(demo::kMerchantPhone, demo::kPassword, &failed), qPrintable(failed));
            QVERIFY(waitUntil([&] { return c().rowOf(orderGroup()).has_value(); }));
        } else if (state == QLatin1String("order group chat")) {
            QVERIFY(openChat(orderGroup()));
            // The label fills once the order has been read, which means the order header is there
            // to be checked as well.
            QVERIFY(waitUntil([&] { return !c().orderStatusLabel().isEmpty(); }, 3 * kWaitMs));
        } else if (state == QLatin1String("settings panel")) {
            // No leave here: the panel stays open for the member profile and the clear history
            // confirmation.
            QVERIFY(openPanel());
        } else if (state == QLatin1String("member profile")) {
            QVERIFY(openPanel());
            // The grid is built anew when the IM service reports a member change: a tile rebuilt
            // between the press and the release takes no click, and is clicked again.
            const auto layerOpen = [&] {
                // The stack may not exist yet, which counts as nothing open. Any layer on top ends
                // the attempts; that it is the profile dialog is checked after the loop.
                auto *stack = ui::LayerStack::existing(&win());
                return stack && stack->top() != nullptr;
            };
            for (int attempt = 0; attempt < 3 && !layerOpen(); ++attempt) {
                QWidget *tile = nullptr;
                QVERIFY(waitUntil([&] {
                    for (QWidget *t : c().shownOfType<QWidget>())
                        if (t->objectName() == QLatin1String("memberTile") && t->accessibleName() == demo::kPlayer1)
                            tile = t;
                    return tile != nullptr;
                }));
                userClick(tile);
                // The result is not used, because the loop's condition asks the same question
                // again before another try.
                waitUntil(layerOpen);
            }
            dialogOpens("userProfileDialog");
        } else if (state == QLatin1String("clear history confirmation")) {
            QVERIFY(openPanel());
            QWidget *clear = nullptr;
            QVERIFY(waitUntil([&] { return (clear = panelRow(QStringLiteral("清空聊天记录"))) != nullptr; }));
            userClick(clear);
            dialogOpens("confirmDialog");
            // Replaces the Escape that dialogOpens has just set. Cancelling keeps the history for
            // the later states, and closing the panel ends the run of states that needed it.
            leave = [this] {
                userClick(c().shown("confirmCancel"));
                QVERIFY(waitUntil([&] { return !c().shown("confirmDialog"); }));
                closePanel();
            };
        } else if (state == QLatin1String("settings menu")) {
            userClick(c().shown("settingsButton"));
            QVERIFY(waitUntil([] { return PopupMenuOverlay::isOpen(); }));
            leave = [this] {
                key(Qt::Key_Escape);
                QVERIFY(waitUntil([] { return !PopupMenuOverlay::isOpen(); }));
            };
        } else if (state == QLatin1String("add menu")) {
            userClick(c().shown("searchAdd"));
            QVERIFY(waitUntil([&] { return c().shown("conversationAddMenu") != nullptr; }));
            leave = [this] {
                key(Qt::Key_Escape);
                QVERIFY(waitUntil([&] { return !c().shown("conversationAddMenu"); }));
            };
        } else if (state == QLatin1String("remark popover")) {
            QWidget *remark = nullptr;
            QVERIFY(waitUntil([&] { return (remark = c().shown("remarkLabel")) != nullptr; }));
            userClick(remark);
            QVERIFY(waitUntil([&] { return c().shown("remarkDropdownMenu") != nullptr; }));
            leave = [this] {
                key(Qt::Key_Escape);
                QVERIFY(waitUntil([&] { return !c().shown("remarkDropdownMenu"); }));
            };
        } else if (state == QLatin1String("emoji picker")) {
            userClick(c().shown("emojiButton"));
            // The overlay may not have been made yet, so the pointer is tested before its
            // visibility.
            QVERIFY(waitUntil([] { return EmojiPickerOverlay::current() && EmojiPickerOverlay::current()->isVisible(); }));
            leave = [] { EmojiPickerOverlay::hide(); };
        } else if (state == QLatin1String("message menu") || state == QLatin1String("forward dialog")) {
            // Both states begin with the same right-click; the forward dialog then goes one step
            // further through the menu.
            TextMessageContent *message = nullptr;
            QVERIFY(waitUntil([&] { return (message = shownInChat<TextMessageContent>()) != nullptr; }));
            userClick(message, message->rect().center(), Qt::RightButton);
            QVERIFY(waitUntil([] { return InstantContextMenu::isOpen(); }));
            // Enough for the menu alone. For the forward dialog it is replaced by Escape once
            // dialogOpens has seen the dialog.
            leave = [] {
                InstantContextMenu::dismiss();
                QVERIFY(waitUntil([] { return !InstantContextMenu::isOpen(); }));
            };
            if (state == QLatin1String("forward dialog")) {
                MenuItem *forward = nullptr;
                QVERIFY(waitUntil([&] {
                    for (MenuItem *item : c().shownOfType<MenuItem>())
                        if (item->label() == QStringLiteral("转发"))
                            forward = item;
                    return forward != nullptr;
                }));
                userClick(forward);
                dialogOpens("forwardMessageDialog");
            }
        } else if (state == QLatin1String("picture preview")) {
            // The order hall's history has every kind of message.
            QVERIFY(openChat(demo::team(demo::kMerchant, c().teamIdNamed(demo::kOrderHallName))));
            ImageMessageContent *picture = shownPicture();
            QVERIFY2(picture, "no picture in the order hall's history");
            userClick(picture);
            dialogOpens("imagePreviewDialog");
        } else if (state == QLatin1String("own profile")) {
            userClick(c().shown("ownAvatar"));
            dialogOpens("userProfileDialog");
        } else if (state == QLatin1String("version info")) {
            QVERIFY(runMenuEntry("settingsButton", QStringLiteral("版本信息")));
            dialogOpens("versionInfoDialog");
        } else if (state == QLatin1String("change password")) {
            QVERIFY(runMenuEntry("settingsButton", QStringLiteral("修改密码")));
            dialogOpens("changePasswordDialog");
        } else if (state == QLatin1String("sign-out confirmation")) {
            // Only the question is opened. Escape answers it, so the merchant is still signed in
            // for the states that follow.
            QVERIFY(runMenuEntry("settingsButton", QStringLiteral("退出登录")));
            dialogOpens("logoutDialog");
        } else if (state == QLatin1String("add friend")) {
            QVERIFY(runAddMenuEntry(0));
            dialogOpens("addFriendDialog");
        } else if (state == QLatin1String("create group")) {
            QVERIFY(runAddMenuEntry(1));
            dialogOpens("createGroupDialog");
        } else if (state == QLatin1String("create order")) {
            QVERIFY(openChat(freshGroup()));
            // The button can show before its chat has settled in a loaded run: clicked again, as a
            // user would.
            QVERIFY(waitUntil([&] {
                // Asked before each click, so that a dialog that came up late is not clicked
                // through.
                if (c().shown("createOrderDialog"))
                    return true;
                if (QWidget *button = c().shown("createOrderButton"))
                    userClick(button);
                QTest::qWait(50);
                return c().shown("createOrderDialog") != nullptr;
            }, 3 * kWaitMs));
            // The wait above has already seen the dialog, so only the way out is set.
            leave = escape("createOrderDialog");
        } else if (state == QLatin1String("ongoing tab")) {
            userClick(c().shown("tab_2"));
            QVERIFY(waitUntil([&] { return c().shown("conversationListOngoing") != nullptr; }));
        } else if (state == QLatin1String("contacts tab")) {
            // The tab stays selected for the contacts states and the group detail, which look for
            // their row in its list.
            userClick(c().shown("tab_1"));
            QVERIFY(waitUntil([&] { return c().shown("contactListView") != nullptr; }));
        } else if (state.startsWith(QLatin1String("contacts: ")) || state == QLatin1String("group detail")) {
            // The group detail shares the last label with the groups state, since it is reached
            // through the same row.
            const QString label = state == QLatin1String("contacts: new friends") ? QStringLiteral("新的朋友")
                                  : state == QLatin1String("contacts: a friend")  ? demo::kPlayer1Name
                                                                                  : QStringLiteral("群聊");
            QListView *list = nullptr;
            QModelIndex index;
            QVERIFY(waitUntil([&] {
                list = nullptr;
                for (QListView *l : c().shownOfType<QListView>())
                    if (l->objectName() == QLatin1String("contactList"))
                        list = l;
                // Compares only the beginning of the text, so a row still matches if something
                // follows the label.
                for (int i = 0; list && i < list->model()->rowCount(); ++i)
                    if (list->model()->index(i, 0).data().toString().startsWith(label))
                        index = list->model()->index(i, 0);
                return index.isValid();
            }));
            // Scrolled first, because the visual rectangle is taken from where the row lies now.
            list->scrollTo(index);
            // The rows are painted by the view and are no widgets of their own, so the click goes
            // to the viewport at the row's centre.
            userClick(list->viewport(), list->visualRect(index).center());
            QVERIFY(waitUntil([&] {
                QWidget *right = c().shown("contactRightPane");
                // Any child will do: the pane has been filled with something, whichever row was
                // chosen.
                return right && !right->findChildren<QWidget *>().isEmpty();
            }));
            if (state == QLatin1String("group detail")) {
                QListView *groups = nullptr;
                QVERIFY(waitUntil([&] {
                    groups = c().shown<QListView>(QStringLiteral("groupList"));
                    return groups && groups->model()->rowCount() > 0;
                }));
                // Which group it is does not matter; the first is there because the wait asked for
                // at least one row.
                userClick(groups->viewport(), groups->visualRect(groups->model()->index(0, 0)).center());
                dialogOpens("groupDetailDialog");
            }
        } else if (state == QLatin1String("banned account")) {
            // The merchant is signed out first. As the last state, it needs no way back.
            QString failed;
            QVERIFY2(c().signOut(&failed), qPrintable(failed));
            QVERIFY(signInTo(QStringLiteral("13900000063"), "bannedPage"));
        }

        // A part that came in last (the order header once its order is read) is laid out in a
        // later turn than it shows: what counts is the screen once it stands still.
        QStringList faults;
        // Stops at the first poll without faults and gives up after 200 ms. The list then holds
        // the last poll's findings, so the return value is not needed.
        waitUntil([&] {
            faults = captionFaults(win()) + fitFaults(win());
            return faults.isEmpty();
        }, 200);
        // Runs before the verdict, because a failed QVERIFY2 returns at once: a state with faults
        // would otherwise leave its dialog open and spoil the states after it.
        if (leave)
            leave();
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

PEXO_TEST_MAIN(TestE2eCaptionStrip)
#include "test_e2e_caption_strip.moc"
