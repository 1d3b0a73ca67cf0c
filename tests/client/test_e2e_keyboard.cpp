// The client from the keyboard alone, as a user without a pointer meets it, against the demo
// world: keys are sent to the top-level window, so the focus chain, the event filters and the
// controls' own key handling decide what they do. Every Tab stop must be on screen where a click
// would reach it and show that it holds the focus; the menus take the keys of a desktop menu.
// The cases run in order, each going on from where the one before left the client.

#include "test_main.h"
#include "e2e_client.h"
#include "focus_walk.h"
#include "presentation/auth/agreement_checkbox.h"
#include "presentation/chat/chat_detail.h"
#include "presentation/chat/chat_glyphs.h"
#include "presentation/chat/chat_header.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "presentation/contacts/friend_request/friend_request_list_view.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/orders/order_headers.h"
#include "presentation/orders/order_remark_link.h"
#include "presentation/pexo_app.h"
#include "ui/layer_stack.h"
#include "ui/login_input.h"
#include "ui/menu_keys.h"
#include "ui/popup_menu.h"

#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QPushButton>
#include <QTest>

using namespace test_support;

class TestE2eKeyboard : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    E2eClient &c() const { return *m_client; }
    PexoApp &win() { return c().window(); }
    QWindow *handle() { return win().windowHandle(); }

    void key(Qt::Key k, Qt::KeyboardModifiers mods = {})
    {
        QTest::keyClick(handle(), k, mods);
        QTest::qWait(0);
    }
    void typeText(const QString &text)
    {
        for (const QChar ch : text)
            QTest::keyClick(handle(), ch.toLatin1());
    }
    QString focusName() const { return stopName(QApplication::focusWidget()); }
    // A press and its release as a user makes them, with the loop turning in between.
    void click(QWidget *w, QPoint at, Qt::MouseButton button = Qt::LeftButton)
    {
        const QPoint p = w->mapTo(&win(), at);
        QTest::mousePress(handle(), button, {}, p);
        QTest::qWait(0);
        QTest::mouseRelease(handle(), button, {}, p);
        QTest::qWait(0);
    }
    // The entry of the open menu the keys are on, none when no key chose one yet.
    QWidget *currentEntry() const
    {
        for (QWidget *w : c().shownOfType<QWidget>())
            if (ui::MenuKeys::isCurrent(w))
                return w;
        return nullptr;
    }
    QString currentLabel() const
    {
        QWidget *w = currentEntry();
        return w ? w->accessibleName() : QStringLiteral("none");
    }
    // The key moves the current entry to `label`, which then paints otherwise than before.
    bool keyMovesTo(int k, const QString &label, QString *why)
    {
        QWidget *target = nullptr;
        QWidget *menu = ui::LayerStack::existing(&win())->topPopup();
        for (QWidget *w : c().shownOfType<QWidget>())
            if (w->accessibleName() == label && menu && menu->isAncestorOf(w))
                target = w;
        const QImage before = target ? E2eClient::grab(target) : QImage();
        key(Qt::Key(k));
        if (currentLabel() != label) {
            *why = QStringLiteral("the keys are on %1, not %2").arg(currentLabel(), label);
            return false;
        }
        if (target && !showsADifference(E2eClient::grab(target), before)) {
            *why = label + QStringLiteral(" does not show that the keys are on it");
            return false;
        }
        return true;
    }
    bool anyMenuOpen() const
    {
        return PopupMenuOverlay::isOpen() || InstantContextMenu::isOpen() || c().shown("conversationAddMenu") != nullptr;
    }
    // Tab until the focus is on a stop of that name, at most `max` presses; the stops passed.
    QStringList tabTo(const QString &name, int max = 20)
    {
        QStringList passed;
        for (int i = 0; i < max && focusName() != name; ++i) {
            key(Qt::Key_Tab);
            passed << focusName();
        }
        return passed;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        // A steady caret: a focused field paints the same from one look to the next.
        QApplication::setCursorFlashTime(0);
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
    }

    void cleanupTestCase() { m_client.reset(); }

    void init()
    {
        win().activateWindow();
        // A Wayland compositor activates the window in its own time, unasked.
        QVERIFY(waitUntil([this] { return QApplication::activeWindow() == &win(); }, 5 * kWaitMs));
    }

    // Phone, password, Tab to the agreement box, Space, Tab to 立即登录, Enter: signed in. Enter in
    // an input submits nothing.
    void signInFromTheKeyboardAlone()
    {
        QCOMPARE(win().currentPage(), AppPage::login);
        QWidget *form = c().shown("passwordLoginForm");
        QVERIFY(form);
        auto *phone = form->findChild<LoginInput *>("phoneInput");
        auto *password = form->findChild<LoginInput *>("passwordInput");
        auto *agreement = form->findChild<AgreementCheckbox *>();
        QVERIFY(phone && password && agreement);
        // The page opens ready for typing.
        QCOMPARE(QApplication::focusWidget(), phone->field());
        typeText(demo::kMerchantPhone);
        key(Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), password->field());
        typeText(demo::kPassword);
        QCOMPARE(phone->text(), demo::kMerchantPhone);
        QCOMPARE(password->text(), demo::kPassword);

        QCOMPARE(tabTo(QStringLiteral("agreementBox")),
                 (QStringList{"passwordEye", "toSmsLink:切换到验证码登录", "agreementBox"}));
        QVERIFY(!agreement->isTicked());
        key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return agreement->isTicked(); }));

        // Enter in a field submits nothing, even with every input valid.
        key(Qt::Key_Backtab);
        key(Qt::Key_Backtab);
        key(Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), password->field());
        key(Qt::Key_Return);
        key(Qt::Key_Enter, Qt::KeypadModifier);
        QTest::qWait(50);
        QCOMPARE(win().currentPage(), AppPage::login);
        QVERIFY(!form->findChild<AuthSubmitButton *>()->isLoading());

        QCOMPARE(tabTo(QStringLiteral("authSubmit")),
                 (QStringList{"passwordEye", "toSmsLink:切换到验证码登录", "agreementBox", "LinkText:《用户协议》",
                              "LinkText:《隐私政策》", "authSubmit"}));
        key(Qt::Key_Return);
        const QPointer<AuthSubmitButton> submit = form->findChild<AuthSubmitButton *>();
        QVERIFY(waitUntil([&] { return win().currentPage() == AppPage::home || (submit && submit->isLoading()); }));
        // The sign-in's round trips, on a machine busy with the other suites.
        QVERIFY(waitUntil([this] { return win().currentPage() == AppPage::home; }, 5 * kWaitMs));
        QVERIFY(waitUntil([this] { return !c().rows().isEmpty(); }, 5 * kWaitMs));
        QCOMPARE(c().signedInAccid(), demo::kMerchant);
    }

    // The rail, the search bar and the list, in this order; then round again.
    void homeTabOrderReachesTheRailAndTheList()
    {
        QVERIFY(c().shown("conversationListAll"));
        const QList<TabStop> stops = walkTabOrder(&win());
        const QStringList expected{"ownAvatar", "tab_0:聊天", "tab_1:通信录", "tab_2:进行中", "soundSwitch",
                                   "settingsButton", "searchField", "searchAdd", "conversationRows"};
        QCOMPARE(namesOf(stops), expected);
        const QStringList bad = badStops(stops);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n'))));
    }

    // In the list the arrows move, Enter opens the row and its chat takes the typing.
    void listArrowsMoveAndEnterOpens()
    {
        ConversationList *list = c().conversationList();
        QVERIFY(list);
        QListView *view = list->listView();
        tabTo(QStringLiteral("conversationRows"));
        QCOMPARE(QApplication::focusWidget(), view);
        const int start = view->currentIndex().row();
        QVERIFY(start >= 0);
        QVERIFY(list->model()->rowCount() > start + 2);
        key(Qt::Key_Down);
        key(Qt::Key_Down);
        QCOMPARE(view->currentIndex().row(), start + 2);
        key(Qt::Key_Up);
        QCOMPARE(view->currentIndex().row(), start + 1);
        // Moving opens nothing.
        QVERIFY(!c().openConversationId().has_value());
        const QString id = list->model()->row(start + 1)->conversationId();
        key(Qt::Key_Return);
        QVERIFY2(waitUntil([&] { return c().openConversationId() == id; }), qPrintable(c().describe()));
        auto *composer = c().shown<ComposerTextField>(QStringLiteral("composerField"));
        QVERIFY(waitUntil([&] { return composer && QApplication::focusWidget() == composer; }));
        typeText(QStringLiteral("kb"));
        QCOMPARE(composer->toPlainText(), QStringLiteral("kb"));
        key(Qt::Key_Backspace);
        key(Qt::Key_Backspace);
    }

    // Back in the list by Tab, the open conversation is the current row; Space opens too.
    void listStartsAtTheOpenConversation()
    {
        ConversationList *list = c().conversationList();
        const std::optional<QString> open = c().openConversationId();
        QVERIFY(open);
        tabTo(QStringLiteral("conversationRows"), 40);
        QListView *view = list->listView();
        QCOMPARE(QApplication::focusWidget(), view);
        QCOMPARE(list->model()->row(view->currentIndex().row())->conversationId(), *open);
        key(Qt::Key_Down);
        const QString next = list->model()->row(view->currentIndex().row())->conversationId();
        key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return c().openConversationId() == next; }));
    }

    // With a chat open every stop is on screen and shows the focus, the chat's own included.
    void everyStopWithAChatOpenShowsTheFocus_data()
    {
        QTest::addColumn<bool>("orderGroup");
        QTest::newRow("the chat opened by keys") << false;
        QTest::newRow("the order group, its order bar above") << true;
    }
    void everyStopWithAChatOpenShowsTheFocus()
    {
        QFETCH(bool, orderGroup);
        if (orderGroup) {
            QString failed;
            const QString id = demo::team(demo::kMerchant, c().teamIdNamed(demo::kOrderGroupName));
            QVERIFY2(c().openConversation(id, &failed), qPrintable(failed));
            QVERIFY(waitUntil([&] { return !c().orderStatusLabel().isEmpty(); }));
        }
        QVERIFY(c().openConversationId());
        // The composer comes with the chat's first page.
        QVERIFY(waitUntil([&] { return c().shown("composerField") != nullptr; }));
        const QList<TabStop> stops = walkTabOrder(&win());
        QVERIFY2(namesOf(stops).contains(QStringLiteral("composerField")), qPrintable(namesOf(stops).join(", ")));
        const QStringList bad = badStops(stops) + buttonsWithoutARing(stops);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n')) + "\nstops: " + namesOf(stops).join(", ")));
    }

    // In the order group Tab goes down the screen: the header's order number and its settings
    // button, the order bar's remark and buttons (made when the order came, after the rest), the message
    // list, the composer's toolbar, the composer, 发送.
    void chatTabOrderFollowsTheScreen()
    {
        auto *detail = qobject_cast<ChatDetail *>(c().chatDetail());
        QVERIFY(detail && detail->orderStatusBar());
        // The order bar's buttons, and its remark link when there is a remark to open.
        QList<QWidget *> orderStops;
        QVERIFY(waitUntil([&] {
            orderStops.clear();
            for (QPushButton *b : detail->orderStatusBar()->findChildren<QPushButton *>())
                if (b->isVisible() && b->isEnabled() && b->focusPolicy() != Qt::NoFocus)
                    orderStops << b;
            return !orderStops.isEmpty();
        }));
        for (OrderHeader *header : detail->orderStatusBar()->findChildren<OrderHeader *>())
            if (RemarkLink *remark = header->remarkLink(); remark && remark->isVisible() && remark->isClickable())
                orderStops << remark;
        std::sort(orderStops.begin(), orderStops.end(),
                  [](QWidget *a, QWidget *b) { return a->mapToGlobal(QPoint()).x() < b->mapToGlobal(QPoint()).x(); });
        QStringList expected{stopName(detail->header()->orderLine()), stopName(detail->header()->toggleButton())};
        for (QWidget *w : orderStops)
            expected << stopName(w);
        expected << stopName(detail->messageList()->findChild<VirtualRowList *>());
        for (const char *name : {"emojiButton", "imageButton", "documentButton", "createOrderButton"})
            if (QWidget *w = c().shown(QString::fromLatin1(name)); w && detail->isAncestorOf(w))
                expected << stopName(w);
        expected << QStringLiteral("composerField") << QStringLiteral("sendButton");

        // From outside the chat, so its stops come in one run.
        tabTo(QStringLiteral("conversationRows"), 40);
        const QList<TabStop> stops = walkTabOrder(&win());
        QStringList inChat;
        for (const TabStop &s : stops)
            if (s.widget && detail->isAncestorOf(s.widget))
                inChat << s.name;
        QCOMPARE(inChat, expected);
        // The chat's stops come one after the other.
        const qsizetype first = namesOf(stops).indexOf(expected.first());
        QCOMPARE(namesOf(stops).mid(first, expected.size()), expected);
    }

    // A rail tab takes Space and Enter as a click; the contacts page's stops show the focus too.
    void railTabsTakeSpaceAndEnter()
    {
        tabTo(QStringLiteral("tab_1:通信录"), 40);
        QCOMPARE(focusName(), QStringLiteral("tab_1:通信录"));
        key(Qt::Key_Space);
        QVERIFY(waitUntil([&] { return c().shown("contactListView") != nullptr; }));
        QCOMPARE(focusName(), QStringLiteral("tab_1:通信录"));
        const QList<TabStop> stops = walkTabOrder(&win());
        const QStringList bad = badStops(stops);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n')) + "\nstops: " + namesOf(stops).join(", ")));

        tabTo(QStringLiteral("tab_2:进行中"), 40);
        key(Qt::Key_Return);
        QVERIFY(waitUntil([&] { return c().shown("conversationListOngoing") != nullptr; }));
        key(Qt::Key_Backtab);
        key(Qt::Key_Backtab);
        QCOMPARE(focusName(), QStringLiteral("tab_0:聊天"));
        key(Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(waitUntil([&] { return c().shown("conversationListAll") != nullptr; }));
    }

    // A menu opened by the pointer shows no current entry until a key is pressed; then the keys
    // move it, round from one end to the other; Escape closes the menu and nothing has run.
    void pointerMenuTakesTheKeysOnceOneIsPressed()
    {
        QWidget *settings = c().shown("settingsButton");
        QVERIFY(settings);
        click(settings, settings->rect().center());
        QVERIFY(waitUntil([] { return PopupMenuOverlay::isOpen(); }));
        QCOMPARE(currentLabel(), QStringLiteral("none"));
        QString why;
        QVERIFY2(keyMovesTo(Qt::Key_Down, QStringLiteral("检查更新"), &why), qPrintable(why));
        QVERIFY2(keyMovesTo(Qt::Key_Up, QStringLiteral("退出登录"), &why), qPrintable(why));
        QVERIFY2(keyMovesTo(Qt::Key_Home, QStringLiteral("检查更新"), &why), qPrintable(why));
        QVERIFY2(keyMovesTo(Qt::Key_End, QStringLiteral("退出登录"), &why), qPrintable(why));
        QVERIFY2(keyMovesTo(Qt::Key_Down, QStringLiteral("检查更新"), &why), qPrintable(why));
        key(Qt::Key_Escape);
        QVERIFY(waitUntil([] { return !PopupMenuOverlay::isOpen(); }));
        QVERIFY(!c().shown("logoutDialog") && !c().shown("versionInfoDialog"));
    }

    // Enter or Space on a menu's button opens it on its first entry; the arrows, Home and End
    // move on, and Enter or Space runs the entry: its dialog opens. Closed, the dialog gives
    // the keys back to the button.
    void anchoredMenusRunTheEntryTheKeysChoose_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<int>("openKey");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("passed");
        QTest::addColumn<int>("runKey");
        QTest::addColumn<QString>("dialog");
        QTest::addColumn<bool>("stopsShowFocus");
        const QString check = QStringLiteral("检查更新");
        const QString addFriend = QStringLiteral("添加好友");
        QTest::newRow("设置: Down, Enter: 版本信息")
            << "settingsButton" << int(Qt::Key_Space) << check << QList<int>{Qt::Key_Down}
            << QStringList{QStringLiteral("版本信息")} << int(Qt::Key_Return) << "versionInfoDialog" << true;
        QTest::newRow("设置: End, Up, Space: 修改密码")
            << "settingsButton" << int(Qt::Key_Return) << check << QList<int>{Qt::Key_End, Qt::Key_Up}
            << QStringList{QStringLiteral("退出登录"), QStringLiteral("修改密码")} << int(Qt::Key_Space)
            << "changePasswordDialog" << true;
        QTest::newRow("+: Down, Space: 创建群聊")
            << "searchAdd" << int(Qt::Key_Return) << addFriend << QList<int>{Qt::Key_Down}
            << QStringList{QStringLiteral("创建群聊")} << int(Qt::Key_Space) << "createGroupDialog" << false;
        QTest::newRow("+: Up round to the last, Down round to the first, Enter: 添加好友")
            << "searchAdd" << int(Qt::Key_Space) << addFriend << QList<int>{Qt::Key_Up, Qt::Key_Down}
            << QStringList{QStringLiteral("创建群聊"), addFriend} << int(Qt::Key_Return) << "addFriendDialog" << true;
    }
    void anchoredMenusRunTheEntryTheKeysChoose()
    {
        QFETCH(QString, opener);
        QFETCH(int, openKey);
        QFETCH(QString, first);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, passed);
        QFETCH(int, runKey);
        QFETCH(QString, dialog);
        QFETCH(bool, stopsShowFocus);
        tabTo(opener, 40);
        QCOMPARE(focusName(), opener);
        key(Qt::Key(openKey));
        QVERIFY(waitUntil([&] { return anyMenuOpen(); }));
        QCOMPARE(currentLabel(), first);
        QString why;
        for (qsizetype i = 0; i < keys.size(); ++i)
            QVERIFY2(keyMovesTo(keys[i], passed[i], &why), qPrintable(why));
        key(Qt::Key(runKey));
        QVERIFY(waitUntil([&] { return c().shown(dialog) != nullptr; }));
        QVERIFY(!anyMenuOpen());
        // The dialog's own stops show where the keys are (the group's list of friends takes
        // no keys yet).
        if (stopsShowFocus) {
            const QList<TabStop> stops = walkTabOrder(&win(), 20);
            QVERIFY2(!stops.isEmpty(), "the dialog takes no Tab");
            const QStringList bad = badStops(stops) + buttonsWithoutARing(stops);
            QVERIFY2(bad.isEmpty(), qPrintable(namesOf(stops).join(QStringLiteral(", ")) + QStringLiteral(": ")
                                               + bad.join(QStringLiteral("; "))));
        }
        key(Qt::Key_Escape);
        QVERIFY(waitUntil([&] { return !c().shown(dialog); }));
        QVERIFY2(waitUntil([&] { return focusName() == opener; }), qPrintable(focusName()));
    }

    // The menu key and Shift+F10 on the focused conversation row open its menu at the row, on
    // its first entry; the keys choose 置顶 and then 取消置顶, and the row is pinned and unpinned.
    void rowMenuOpensFromTheKeyboardAtTheRow_data()
    {
        QTest::addColumn<int>("menuKey");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void rowMenuOpensFromTheKeyboardAtTheRow()
    {
        QFETCH(int, menuKey);
        QFETCH(int, modifiers);
        ConversationList *list = c().conversationList();
        QListView *view = list->listView();
        tabTo(QStringLiteral("conversationRows"), 40);
        QCOMPARE(QApplication::focusWidget(), view);
        const QModelIndex current = view->currentIndex();
        QVERIFY(current.isValid());
        const QString id = list->model()->row(current.row())->conversationId();
        const bool pinned = c().rowOf(id)->pinned;
        key(Qt::Key(menuKey), Qt::KeyboardModifiers(modifiers));
        QVERIFY(waitUntil([] { return InstantContextMenu::isOpen(); }));
        // At the row, where the pointer's menu would open for a press at its centre: a corner
        // of the menu there (below it, or above where the window ends first).
        QWidget *menu = InstantContextMenu::surface();
        const QRect menuInWindow(menu->mapTo(&win(), QPoint(0, 0)), menu->size());
        const QRect row = view->visualRect(current);
        const QPoint rowCentre = view->viewport()->mapTo(&win(), row.center());
        QVERIFY2(menuInWindow.adjusted(-1, -1, 1, 1).contains(rowCentre),
                 qPrintable(QStringLiteral("menu at (%1,%2) %3x%4, the row's centre at (%5,%6)")
                                .arg(menuInWindow.x()).arg(menuInWindow.y()).arg(menuInWindow.width())
                                .arg(menuInWindow.height()).arg(rowCentre.x()).arg(rowCentre.y())));
        QVERIFY(currentLabel() == QStringLiteral("免打扰") || currentLabel() == QStringLiteral("取消免打扰"));
        QString why;
        const QString pin = pinned ? QStringLiteral("取消置顶") : QStringLiteral("置顶");
        QVERIFY2(keyMovesTo(Qt::Key_Down, pin, &why), qPrintable(why));
        key(Qt::Key_Return);
        QVERIFY(!InstantContextMenu::isOpen());
        QVERIFY2(waitUntil([&] { return c().rowOf(id) && c().rowOf(id)->pinned != pinned; }, 3 * kWaitMs),
                 qPrintable(c().describe()));
        // The keys stay with the list.
        QCOMPARE(QApplication::focusWidget(), view);
    }

    // The buttons of a confirmation show the ring too and Tab goes round them; Escape answers no
    // where the confirmation allows it, Enter on 取消 always: the conversation menu's 删除 chosen
    // by keys, and the order bar's 取消订单 (which only its buttons close).
    void confirmationButtonsShowTheRing_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<QString>("dialog");
        QTest::newRow("删除 of the conversation menu") << QStringLiteral("conversation menu") << QStringLiteral("confirmDialog");
        QTest::newRow("取消订单 of the order bar") << QStringLiteral("order bar") << QStringLiteral("orderConfirmDialog");
    }
    void confirmationButtonsShowTheRing()
    {
        QFETCH(QString, from);
        QFETCH(QString, dialog);
        const int rowsBefore = int(c().rows().size());
        if (from == QLatin1String("conversation menu")) {
            tabTo(QStringLiteral("conversationRows"), 40);
            key(Qt::Key_Menu);
            QVERIFY(waitUntil([] { return InstantContextMenu::isOpen(); }));
            QString why;
            QVERIFY2(keyMovesTo(Qt::Key_End, QStringLiteral("删除"), &why), qPrintable(why));
            key(Qt::Key_Return);
        } else {
            QString failed;
            const QString id = demo::team(demo::kMerchant, c().teamIdNamed(demo::kOrderGroupName));
            if (c().openConversationId() != id)
                QVERIFY2(c().openConversation(id, &failed), qPrintable(failed));
            QVERIFY(waitUntil([&] { return !c().orderStatusLabel().isEmpty(); }));
            tabTo(QStringLiteral("QPushButton:取消订单"), 40);
            QCOMPARE(focusName(), QStringLiteral("QPushButton:取消订单"));
            key(Qt::Key_Return);
        }
        QVERIFY(waitUntil([&] { return c().shown(dialog) != nullptr; }));
        const QList<TabStop> stops = walkTabOrder(&win());
        QVERIFY2(namesOf(stops).contains(QStringLiteral("confirmOk")) && namesOf(stops).contains(QStringLiteral("confirmCancel")),
                 qPrintable(namesOf(stops).join(", ")));
        const QStringList bad = badStops(stops) + buttonsWithoutARing(stops);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n')) + "\nstops: " + namesOf(stops).join(", ")));
        if (dialog == QLatin1String("confirmDialog")) {
            key(Qt::Key_Escape);
        } else {
            tabTo(QStringLiteral("confirmCancel"));
            QCOMPARE(focusName(), QStringLiteral("confirmCancel"));
            key(Qt::Key_Return);
        }
        QVERIFY(waitUntil([&] { return !c().shown(dialog); }));
        QCOMPARE(int(c().rows().size()), rowsBefore);
        QVERIFY(c().orderStatusLabel().isEmpty() || c().orderStatusLabel() == QStringLiteral("进行中"));
    }

    // A context menu opened by the pointer takes the keys once one is pressed: 引用 of the message
    // menu shows the quote bar; 删除 of a friend request removes it.
    void pointerContextMenusRunTheEntryTheKeysChoose_data()
    {
        QTest::addColumn<QString>("menu");
        QTest::newRow("message menu: 引用") << QStringLiteral("message");
        QTest::newRow("friend request menu: 删除") << QStringLiteral("friend request");
    }
    void pointerContextMenusRunTheEntryTheKeysChoose()
    {
        QFETCH(QString, menu);
        QString why;
        if (menu == QLatin1String("message")) {
            QVERIFY(c().openConversationId());
            TextMessageContent *message = nullptr;
            QVERIFY(waitUntil([&] {
                for (auto *m : c().messageList()->findChildren<TextMessageContent *>())
                    if (m->isVisible() && shownWhereClicked(m))
                        message = m;
                return message != nullptr;
            }));
            click(message, message->rect().center(), Qt::RightButton);
            QVERIFY(waitUntil([] { return InstantContextMenu::isOpen(); }));
            QCOMPARE(currentLabel(), QStringLiteral("none"));
            QVERIFY2(keyMovesTo(Qt::Key_Down, QStringLiteral("复制"), &why), qPrintable(why));
            QVERIFY2(keyMovesTo(Qt::Key_Down, QStringLiteral("引用"), &why), qPrintable(why));
            key(Qt::Key_Return);
            QVERIFY(waitUntil([&] { return c().shown("quoteBar") != nullptr; }));
            QVERIFY(!InstantContextMenu::isOpen());
            // The typing is the composer's, and the quote bar's close button is a stop of its own.
            QVERIFY(waitUntil([&] { return focusName() == QLatin1String("composerField"); }));
            key(Qt::Key_Backtab);
            QCOMPARE(focusName(), QStringLiteral("closeQuoteButton"));
            key(Qt::Key_Space);
            QVERIFY(waitUntil([&] { return !c().shown("quoteBar"); }));
            return;
        }
        click(c().shown("tab_1"), c().shown("tab_1")->rect().center());
        QListView *contacts = nullptr;
        QModelIndex requests;
        QVERIFY(waitUntil([&] {
            contacts = c().shown<QListView>(QStringLiteral("contactList"));
            for (int i = 0; contacts && i < contacts->model()->rowCount(); ++i)
                if (contacts->model()->index(i, 0).data().toString().startsWith(QStringLiteral("新的朋友")))
                    requests = contacts->model()->index(i, 0);
            return requests.isValid();
        }));
        click(contacts->viewport(), contacts->visualRect(requests).center());
        QList<FriendRequestRow *> rows;
        QVERIFY(waitUntil([&] {
            auto *view = c().shown<FriendRequestListView>(QStringLiteral("friendRequestListView"));
            rows = view ? view->rows() : QList<FriendRequestRow *>();
            return !rows.isEmpty() && rows.first()->isVisible() && rows.first()->width() > 200;
        }));
        const qsizetype before = rows.size();
        click(rows.first(), QPoint(rows.first()->width() / 3, rows.first()->height() / 2), Qt::RightButton);
        QVERIFY(waitUntil([] { return InstantContextMenu::isOpen(); }));
        QCOMPARE(currentLabel(), QStringLiteral("none"));
        QVERIFY2(keyMovesTo(Qt::Key_End, QStringLiteral("删除"), &why), qPrintable(why));
        key(Qt::Key_Space);
        QVERIFY(!InstantContextMenu::isOpen());
        QVERIFY(waitUntil([&] {
            auto *view = c().shown<FriendRequestListView>(QStringLiteral("friendRequestListView"));
            return view && view->rows().size() == before - 1;
        }));
        click(c().shown("tab_0"), c().shown("tab_0")->rect().center());
        QVERIFY(waitUntil([&] { return c().shown("conversationListAll") != nullptr; }));
    }
};

PEXO_TEST_MAIN(TestE2eKeyboard)
#include "test_e2e_keyboard.moc"
