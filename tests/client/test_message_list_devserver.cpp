// The message list over the real history holder, IM SDK and devserver: the demo's long
// conversation scrolled to the top page after page, the first message on screen staying
// in place to the pixel at each prepend.

#include "test_main.h"
#include "app/app_graph.h"
#include "api/api_config.h"
#include "api/http_client.h"
#include "api/nim/nim_service.h"
#include "app/app_graph.h"
#include "app/composition_root.h"
#include "await_task.h"
#include "devserver_fixture.h"
#include "production_client.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/history_bloc.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "recording_server.h"
#include "service/auth/auth_service.h"
#include "service/biz/biz_data_provider.h"
#include "service/storage_service.h"
#include "test_support.h"

#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

using test_support::DevServerFixture;

namespace {
const QString kLong = QStringLiteral("demo_player1|1|demo_player2");
constexpr int kPages = 4;
} // namespace

class TestMessageListDevserver : public QObject {
    Q_OBJECT
    std::unique_ptr<DevServerFixture> m_server;
    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        m_server = test_support::startDemoWorld(m_dir.path());
        QVERIFY(m_server->started());

        // A new device's first sync brings the unread messages of the long conversation; paging
        // starts once they are in.
        int received = 0;
        const auto sub = NimService::instance().messageAdd().listen(
            [&received](const QList<im::Message> &l) { received += int(l.size()); });
        const User user = test_support::await(
            AuthService::instance().loginWithPassword(QStringLiteral("13800000002"), QStringLiteral("pexo123456")));
        QCOMPARE(user.accid, QStringLiteral("demo_player1"));
        QTRY_VERIFY_WITH_TIMEOUT(AuthService::instance().currentState().imLoggedIn, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(received > 0, 5000);
        test_support::settle();
        BizDataProvider::instance().init();
    }

    void prependsKeepTheFirstVisibleMessageInPlace()
    {
        HistoryBloc history;
        const AppGraph graph;
        ChatMessageList list(ChatType::all, history, graph.features()->messageList());
        list.resize(640, 520);
        list.show();
        list.setConversation(kLong);
        history.add(HistorySelectEvent{ChatType::all, kLong});
        const auto count = [&] { return history.state().tabFor(ChatType::all).messages.size(); };
        const auto busy = [&] {
            const TabHistory &t = history.state().tabFor(ChatType::all);
            return t.loading || t.loadingMore;
        };
        QTRY_VERIFY_WITH_TIMEOUT(count() > 0 && !busy(), 5000);
        QVERIFY(history.state().tabFor(ChatType::all).hasMore);
        VirtualRowList *rows = list.rows();
        // The newest message is the last row, at the bottom.
        // The list follows the history on its next turn: its rows may still be empty here.
        const auto newestShown = [&] {
            const MessagePtr last = rows->rowCount() > 0 ? list.messageAt(rows->rowCount() - 1) : nullptr;
            return last ? last->text : QString();
        };
        QTRY_COMPARE_WITH_TIMEOUT(newestShown(), QStringLiteral("第 5000 条消息"), 5000);

        for (int page = 0; page < kPages; ++page) {
            const int before = count();
            // Up to the oldest loaded message: that asks for the next page.
            rows->verticalScrollBar()->setValue(rows->verticalScrollBar()->minimum());
            test_support::settle();
            int first = 0;
            while (first < rows->rowCount() - 1 && rows->rowTopInViewport(first) < 0)
                ++first;
            const QString firstId = list.messageAt(first)->messageClientId;
            const int top = rows->rowTopInViewport(first);
            QTRY_VERIFY_WITH_TIMEOUT(count() > before && !busy(), 5000);
            for (int i = 0; i < 4; ++i)
                test_support::settle();
            const int now = list.rowOf(firstId);
            QCOMPARE(now, first + (count() - before));
            QCOMPARE(rows->rowTopInViewport(now), top);
        }
        // Oldest first, with no gap and no repeat across the pages.
        const int n = count();
        const int newest = 5000;
        for (int i = 0; i < n; ++i)
            QCOMPARE(list.messageAt(i)->text, QStringLiteral("第 %1 条消息").arg(newest - n + 1 + i));
    }
};

PEXO_TEST_MAIN(TestMessageListDevserver)
#include "test_message_list_devserver.moc"
