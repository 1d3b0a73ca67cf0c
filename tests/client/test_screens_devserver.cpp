// Screens through the production wiring against a devserver with the demo world: the add
// friend dialog's button reaches the server, and a revoke leaves its tip in the open chat of
// the revoker and of the other member at once.

#include "test_main.h"
#include "api/api_config.h"
#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "app/wiring/contacts_wiring.h"
#include "app/composition_root.h"
#include "await_task.h"
#include "devserver_fixture.h"
#include "production_client.h"
#include "presentation/contacts/dialogs/add_friend_dialog.h"
#include "im/im_service.h"
#include "ui/busy_button.h"
#include "presentation/chat/history/history_bloc.h"
#include "recording_server.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/storage_service.h"
#include "test_support.h"

#include <QJsonArray>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

using test_support::DevServerFixture;

namespace {
// A conversation id as seen by demo_player1: own accid first, the other member's last. The other
// side uses the same id with the two swapped.
const QString kChat = QStringLiteral("demo_player1|1|demo_player2");

// Compares the end of the text, since a tip about someone else's action has more in front of the
// fixed wording. Returns a copy of the first match among the rows currently held, so it stays
// valid when the history changes.
std::optional<im::Message> tipIn(const HistoryBloc &history, const QString &text)
{
    for (const auto &m : history.state().tabFor(ChatType::all).messages.rows())
        if (m->messageType == im::MessageType::Tip && m->text.endsWith(text))
            return *m;
    return std::nullopt;
}

// Looks for the client id and not the text, so the tip that takes the message's place is not
// mistaken for the message itself.
bool holds(const HistoryBloc &history, const QString &clientId)
{
    for (const auto &m : history.state().tabFor(ChatType::all).messages.rows())
        if (m->messageClientId == clientId)
            return true;
    return false;
}
} // namespace

// initTestCase signs in once, and both tests then share that session and the one server.
class TestScreensDevserver : public QObject {
    Q_OBJECT
    std::unique_ptr<DevServerFixture> m_server;
    // Holds the server's data and, in the revoke test, the second IM client's folder. It is
    // removed together with the test object.
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        m_server = test_support::startDemoWorld(m_dir.path());
        QVERIFY(m_server->started());

        const User user = test_support::await(
            AuthService::instance().loginWithPassword(QStringLiteral("13800000002"), QStringLiteral("pexo123456")));
        // The chat id above and the expected sender of the friend request both depend on this
        // account.
        QCOMPARE(user.accid, QStringLiteral("demo_player1"));
        // The IM login may complete later than the password sign-in, so it is waited for
        // separately.
        QTRY_VERIFY_WITH_TIMEOUT(AuthService::instance().currentState().imLoggedIn, 5000);
        BizDataProvider::instance().init();
    }

    void applyButtonSendsTheRequest()
    {
        // A newly created user has no friendship with or request from the demo player, so the
        // dialog must offer to apply.
        const auto stranger = m_server->createUser(QStringLiteral("13900000031"), QStringLiteral("路人甲"));
        const QString vanity = QString::number(stranger.userInfo.value(QStringLiteral("vanity_number")).toInteger());
        QWidget host;
        host.resize(1080, 720);
        host.show();
        ContactServices services = wiring::contactServices();
        auto *dialog = new AddFriendDialog(services, &host);
        // The dialog deletes itself on closing, so the raw pointer dangles from then on. The
        // QPointer turns null instead and can still be asked.
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        QPointer<AddFriendDialog> alive(dialog);
        dialog->open();
        QTest::keyClicks(dialog->field(), vanity);
        // Return starts the search. Its answer comes from the server, so the button's visibility
        // is awaited below.
        QTest::keyClick(dialog->field(), Qt::Key_Return);
        auto *apply = dialog->findChild<BusyButton *>(QStringLiteral("applyButton"));
        QVERIFY(apply);
        // On a timeout the message shows the number sought, the field's text, the error and the
        // action text, which tells at what stage the search got stuck.
        QTRY_VERIFY2_WITH_TIMEOUT(apply->isVisible(),
                                  qPrintable(vanity + " " + dialog->field()->text() + " " + dialog->error().value_or("-") + " "
                                             + dialog->actionText()),
                                  5000);
        QCOMPARE(apply->label(), QStringLiteral("申请添加"));
        QVERIFY(!dialog->findChild<QLabel *>(QStringLiteral("resultChip"))->isVisible());
        QTest::mouseClick(apply, Qt::LeftButton);
        // Deleted or merely hidden both count as closed. alive is tested first because a null
        // pointer must not be asked for its visibility.
        QTRY_VERIFY_WITH_TIMEOUT(!alive || !alive->isVisible(), 5000);

        test_support::RequestOptions as;
        // Asks as the receiver, so the check covers what the server stored and not what the dialog
        // claims.
        as.token = stranger.token;
        const auto answer = m_server->get(QStringLiteral("/friends/requests"), as);
        QCOMPARE(answer.code(), 0);
        QStringList senders;
        for (const auto &v : answer.data().toObject().value(QStringLiteral("list")).toArray())
            senders << v.toObject().value(QStringLiteral("from_user")).toObject().value(QStringLiteral("accid")).toString();
        // Compares the whole list, so a request sent twice or one from somebody else would fail as
        // well.
        QCOMPARE(senders, QStringList{QStringLiteral("demo_player1")});
    }

    // The revoker's history runs on the signed-in production graph; the other member's on
    // a second IM client of its own.
    void revokeTipShowsAtOnceOnBothSides()
    {
        NimService other;
        im::InitOptions options = NimService::defaultInitOptions();
        // A folder of its own keeps this client's local data apart from that of the signed-in
        // client.
        options.sdkRootDir = m_dir.filePath(QStringLiteral("im-other"));
        options.linkOption.serverUrl = QUrl(QStringLiteral("ws://127.0.0.1:%1/im").arg(m_server->server().port()));
        other.setInitOptions(options);
        devserver::ImService *im = &m_server->server().im();
        // The token is minted directly by the server object in this process, so the second member
        // needs no password sign-in. The options must be set before this call.
        QVERIFY(test_support::await(other.loginSDK(QStringLiteral("demo_player2"), [im]() -> QCoro::Task<QString> {
            co_return im->mintToken(QStringLiteral("demo_player2"));
        })));

        HistoryBloc mine;
        HistoryPorts ports;
        // The app-wide signed-in user is demo_player1. This port makes the second history see
        // itself as demo_player2.
        ports.currentUser = [] {
            User u;
            u.accid = QStringLiteral("demo_player2");
            return std::optional<User>(u);
        };
        // Declared after other and therefore destroyed before it.
        HistoryBloc theirs(other, BizDataProvider::instance(), ports);
        const QString theirChat = QStringLiteral("demo_player2|1|demo_player1");
        mine.add(HistorySelectEvent{ChatType::all, kChat});
        theirs.add(HistorySelectEvent{ChatType::all, theirChat});
        // Not loading is also true before a load has begun, so rows are required too. This relies
        // on the demo chat having messages already.
        const auto loaded = [](const HistoryBloc &h) {
            const TabHistory &t = h.state().tabFor(ChatType::all);
            return !t.messages.rows().empty() && !t.loading;
        };
        QTRY_VERIFY_WITH_TIMEOUT(loaded(mine) && loaded(theirs), 5000);

        const QString text = QStringLiteral("马上撤回的一句话");
        mine.add(HistorySendMessage{ChatType::all, text, {}});
        std::optional<im::Message> sent;
        // Accepts the message only once its sending has succeeded, so the copy used for the revoke
        // is not one still under way.
        const auto find = [&text](const HistoryBloc &h) -> std::optional<im::Message> {
            for (const auto &m : h.state().tabFor(ChatType::all).messages.rows())
                if (m->text == text && m->sendingState == im::SendingState::Succeeded)
                    return *m;
            return std::nullopt;
        };
        // The assignment inside the condition is intended: each attempt refreshes sent. Waiting
        // for the other side too ensures that its history really has a row to lose.
        QTRY_VERIFY_WITH_TIMEOUT((sent = find(mine)) && find(theirs), 5000);

        mine.add(HistoryRevokeMessage{*sent});
        // Both histories are searched with the same client id, which identifies the message across
        // the two clients.
        QTRY_VERIFY_WITH_TIMEOUT(!holds(mine, sent->messageClientId) && !holds(theirs, sent->messageClientId), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(tipIn(mine, QStringLiteral("你撤回了一条消息")), 5000);
        // The leading blank follows the revoker's name and sets this wording apart from the
        // revoker's own, which has no blank before the verb.
        QTRY_VERIFY_WITH_TIMEOUT(tipIn(theirs, QStringLiteral(" 撤回了一条消息")), 5000);
        // Where the message was: after everything older.
        const auto &shown = mine.state().tabFor(ChatType::all).messages.rows();
        // The revoked message was the newest one, so its tip has to be the last row.
        QCOMPARE(shown.back()->messageType, im::MessageType::Tip);
    }
};

PEXO_TEST_MAIN(TestScreensDevserver)
#include "test_screens_devserver.moc"
