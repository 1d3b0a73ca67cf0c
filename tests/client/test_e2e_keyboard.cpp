// The client from the keyboard alone, as a user without a pointer meets it, against the demo
// world: keys are sent to the top-level window, so the focus chain, the event filters and the
// controls' own key handling decide what they do. Every Tab stop must be on screen where a click
// would reach it and show that it holds the focus. The cases run in order, each going on from
// where the one before left the client.

#include "test_main.h"
#include "e2e_client.h"
#include "focus_walk.h"
#include "presentation/auth/agreement_checkbox.h"
#include "presentation/chat/composer/composer_text_field.h"
#include "presentation/conversations/conversation_list.h"
#include "presentation/conversations/conversation_list_model.h"
#include "presentation/pexo_app.h"
#include "ui/login_input.h"

#include <QLineEdit>
#include <QListView>
#include <QLoggingCategory>
#include <QtTest>

using namespace test_support;

class TestE2eKeyboard : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;

    E2eClient &c() { return *m_client; }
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
        const QStringList bad = badStops(stops);
        QVERIFY2(bad.isEmpty(), qPrintable(bad.join(QLatin1Char('\n')) + "\nstops: " + namesOf(stops).join(", ")));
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
};

PEXO_TEST_MAIN(TestE2eKeyboard)
#include "test_e2e_keyboard.moc"
