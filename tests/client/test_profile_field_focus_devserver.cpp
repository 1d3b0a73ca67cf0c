// One-field edit dialogs through the production wiring against a devserver: after the server
// refuses the value, the next keys the user types go into the field, without clicking it first.

#include "test_main.h"
#include "app/wiring/contacts_wiring.h"
#include "await_task.h"
#include "devserver_fixture.h"
#include "ui/busy_button.h"
#include "presentation/contacts/dialogs/group_field_edit_dialog.h"
#include "presentation/profile/vanity_number_edit_dialog.h"
#include "production_client.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "stores/user_store.h"
#include "test_support.h"
#include "ui_fakes.h"
#include "window_input.h"

#include <QApplication>
#include <QDialog>
#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>

using test_support::DevServerFixture;

namespace {

// Returns the first visible dialog of type T, or null while there is none, so callers can poll it
// until the dialog appears. It searches the children of each top-level widget and then the widget
// itself, which finds dialogs with and without a parent. With two of the same type open the choice
// would depend on widget order.
template <class T>
T *shownDialog()
{
    for (QWidget *top : QApplication::topLevelWidgets()) {
        for (T *d : top->findChildren<T *>())
            if (d->isVisible())
                return d;
        if (auto *d = qobject_cast<T *>(top); d && d->isVisible())
            return d;
    }
    return nullptr;
}

// Empties the focused line field and types text, all through the window.
void retypeThroughWindow(QWidget *inWindow, int length, const QByteArray &text)
{
    // windowHandle() is null until the native window exists, so callers first wait for the
    // dialog's window to become active.
    QWindow *window = inWindow->window()->windowHandle();
    // End puts the caret behind the last character, so that length Backspaces remove the whole old
    // value.
    QTest::keyClick(window, Qt::Key_End);
    for (int i = 0; i < length; ++i)
        QTest::keyClick(window, Qt::Key_Backspace);
    test_support::typeThroughWindow(inWindow, text);
}

} // namespace

// Both cases share one server, one login and one host window, so whatever a case changes on the
// server is still there for the next. Replies come from a running server, so results are awaited
// with QTRY macros and time limits. Keys are sent to the window, never to a field, because only
// then does a lost focus show up as missing text.
class TestProfileFieldFocusDevserver : public QObject {
    Q_OBJECT
    std::unique_ptr<DevServerFixture> m_server;
    QTemporaryDir m_dir;
    std::unique_ptr<QWidget> m_host;

private slots:
    void initTestCase()
    {
        m_server = test_support::startDemoWorld(m_dir.path());
        QVERIFY(m_server->started());
        // The admin changes numbers and manages the order hall.
        const User user = test_support::await(
            AuthService::instance().loginWithPassword(QStringLiteral("13800000005"), QStringLiteral("pexo123456")));
        QVERIFY(!user.accid.isEmpty());
        BizDataProvider::instance().init();
        m_host = std::make_unique<QWidget>();
        m_host->resize(1080, 720);
        m_host->show();
        // The dialogs open over this host and take their keys through the window system, so it has
        // to be on screen first.
        QVERIFY(QTest::qWaitForWindowExposed(m_host.get()));
    }

    void cleanup()
    {
        // A failed case leaves no dialog over the next one.
        for (QWidget *top : QApplication::topLevelWidgets())
            if (auto *d = qobject_cast<QDialog *>(top); d && d->isVisible())
                d->reject();
        test_support::settle();
    }

    // Deletes the host, and with it any dialog still parented to it, while the server object still
    // exists.
    void cleanupTestCase() { m_host.reset(); }

    // A number another user holds is refused; the next digit typed clears the refusal.
    void vanityFieldTakesTypingAfterARefusal_data()
    {
        QTest::addColumn<bool>("byButton");
        QTest::newRow("saved with Enter") << false;
        QTest::newRow("saved with the button") << true;
    }
    void vanityFieldTakesTypingAfterARefusal()
    {
        QFETCH(bool, byButton);
        const QSqlDatabase db = m_server->server().db();
        const auto target = devserver::user_store::byPhone(db, QStringLiteral("13800000003"));
        // The taken number is read from the server's database rather than written here, so the
        // case holds whatever number the demo data gives this user.
        const auto holder = devserver::user_store::byPhone(db, QStringLiteral("13800000001"));
        QVERIFY(target && holder);
        const QByteArray taken = QByteArray::number(holder->vanityNumber);

        // Not awaited, as the case has to go on while the dialog is open; the dialog is picked up
        // by polling.
        auto run = VanityNumberEditDialog::run(m_host.get(), target->id, target->accid, target->vanityNumber);
        VanityNumberEditDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog<VanityNumberEditDialog>()) != nullptr);
        // The dialog may be deleted after it closes, so the last check goes through this pointer
        // and not through dialog.
        QPointer<VanityNumberEditDialog> alive(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog->window()));
        // The field must have the focus on opening, without a click; the keys sent next depend on
        // it.
        QTRY_VERIFY(dialog->field()->hasFocus());
        retypeThroughWindow(dialog, int(dialog->field()->text().size()), taken);
        QCOMPARE(dialog->field()->text(), QString::fromLatin1(taken));
        // The two ways differ in focus: Return is pressed in the field, while a tap on the button
        // can take the focus away from it.
        if (byButton)
            QVERIFY(test_support::tapThroughWindow(dialog->saveButton()));
        else
            QTest::keyClick(dialog->window()->windowHandle(), Qt::Key_Return);
        // No error yet reads as an empty string, so the comparison just repeats until the server's
        // refusal arrives.
        QTRY_COMPARE_WITH_TIMEOUT(dialog->errorText().value_or(QString()), QStringLiteral("该璞梭号已被使用"), 5000);
        QVERIFY(!dialog->isSaving());

        test_support::typeThroughWindow(dialog, "7");
        // The digit is added behind the refused number, which proves three things at once: the
        // field has the focus again, its text was kept, and it was not selected, or the 7 would
        // have replaced it.
        QCOMPARE(dialog->field()->text(), QString::fromLatin1(taken + "7"));
        QVERIFY(!dialog->errorText());
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("vanityError"))->isVisible());
        dialog->reject();
        QTRY_VERIFY(!alive || !alive->isVisible());
    }

    // The group name's save fails on the server: typing goes on in the field.
    void groupNameFieldTakesTypingAfterAFailedSave()
    {
        // Creates a group for this case and keeps its tid, which both the injected failure and the
        // dialog need.
        const QString hall = m_server->dev("POST", QStringLiteral("/groups/create"),
                                           {{"owner", QStringLiteral("demo_admin")},
                                            {"name", QStringLiteral("Hall")},
                                            {"members", QJsonArray{QStringLiteral("demo_merchant"),
                                                                   QStringLiteral("demo_player1")}}})
                                 .data()
                                 .toObject()
                                 .value(QStringLiteral("tid"))
                                 .toString();
        QVERIFY(!hall.isEmpty());
        // Makes the server answer the PUT on this one group with code 1000 and the given message.
        // The 0 compared here is the answer to the inject request itself, not to the later save.
        QCOMPARE(m_server->dev("POST", "/inject",
                               {{"path", QStringLiteral("/groups/%1").arg(hall)}, {"method", "PUT"}, {"code", 1000},
                                {"message", QStringLiteral("群名称不合规")}})
                     .code(),
                 0);
        // Created before the save, so that it is listening when the refusal is reported.
        NoticeRecorder notices;
        ContactServices services = wiring::contactServices();
        // The 1 asks for a single line, in which Return saves; in a multi-line field it could not
        // trigger the save below.
        auto present = GroupFieldEditDialog::present(services, m_host.get(),
                                                     {QStringLiteral("群名称"), QStringLiteral("Hall"), 36, 1,
                                                      QStringLiteral("name"), hall});
        GroupFieldEditDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = shownDialog<GroupFieldEditDialog>()) != nullptr);
        QPointer<GroupFieldEditDialog> alive(dialog);
        QVERIFY(QTest::qWaitForWindowActive(dialog->window()));
        // 4 is the length of "Hall", the value the dialog starts with.
        retypeThroughWindow(dialog, 4, "Lobby");
        QCOMPARE(dialog->text(), QStringLiteral("Lobby"));
        QTest::keyClick(dialog->window()->windowHandle(), Qt::Key_Return);
        // This dialog reports the refusal as a notice, so the case waits for that text and not for
        // a label in the dialog.
        QTRY_VERIFY_WITH_TIMEOUT(notices.texts.contains(QStringLiteral("群名称不合规")), 5000);
        QVERIFY(!dialog->isSaving());

        test_support::typeThroughWindow(dialog, "2");
        // "Lobby2" shows that the refused name was kept and that the key reached the field with
        // the caret still at its end.
        QCOMPARE(dialog->text(), QStringLiteral("Lobby2"));
        dialog->reject();
        QTRY_VERIFY(!alive || !alive->isVisible());
    }
};

PEXO_TEST_MAIN(TestProfileFieldFocusDevserver)
#include "test_profile_field_focus_devserver.moc"
