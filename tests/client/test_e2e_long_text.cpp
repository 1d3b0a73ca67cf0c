// A text of any length in the open chat, through the client's production start-up against the
// devserver: an old message of a million characters (kept by the service from before its bound,
// as a seeded history is) shows at once, its bubble laid out a bounded piece per turn of the
// event loop and growing as it is, and select-all and copy give all of it; the list's row
// previews only its start. Forwarding it, the service refuses the text as too long and the
// client says the forward failed.
// The GUI thread's longest stretch is printed and held to a loose bound only (the in-process
// devserver works on the same thread, and the machine may be busy): bench_long_text measures it.

#include "test_main.h"
#include "e2e_client.h"
#include "ui_fakes.h"
#include "window_input.h"

#include "presentation/chat/history/message/pieced_text_layout.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/conversations/conversation_list_format.h"
#include "ui/popup_menu.h"
#include "utils/stall_detector.h"

#include <QClipboard>
#include <QDialog>
#include <QLabel>
#include <QLoggingCategory>
#include <QScreen>
#include <QTest>

using namespace test_support;

namespace {

constexpr int kLength = 1000000;

// The most one turn of the layout takes on: a turn's worth, and the piece that passed it.
constexpr int kTurnBound = PiecedTextLayout::kTurnLength + PiecedTextLayout::kPieceLength +
                           PiecedTextLayout::kCostlyWeight + PiecedTextLayout::kPieceCost;

QString longText()
{
    QString s = QStringLiteral("打手阿杰今晚十点前上到王者，明天继续冲分。").repeated(kLength / 20 + 1);
    s.truncate(kLength);
    return s;
}

} // namespace

class TestE2eLongText : public QObject {
    Q_OBJECT
    std::unique_ptr<E2eClient> m_client;
    E2eClient &c() { return *m_client; }

    TextMessageContent *shownBubble(int length)
    {
        for (QWidget *row : c().shownMessageRows())
            for (auto *content : row->findChildren<TextMessageContent *>())
                if (content->isVisible() && content->plainText().size() == length)
                    return content;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        QLoggingCategory::setFilterRules(QStringLiteral("default.debug=false"));
        m_client = std::make_unique<E2eClient>();
        QVERIFY2(m_client->startFailure().isEmpty(), qPrintable(m_client->startFailure()));
        QString failed;
        QVERIFY2(c().become(demo::kPlayer1Phone, demo::kPlayer1, &failed), qPrintable(failed));
    }

    void cleanup()
    {
        InstantContextMenu::dismiss();
        for (QDialog *d : c().shownOfType<QDialog>())
            d->reject();
        QTest::qWait(0);
    }

    void cleanupTestCase() { m_client.reset(); }

    void aMillionCharactersShowAtOnceAndWhole()
    {
        QString failed;
        const QString peer = c().server().createUser(QStringLiteral("13900000071"), QStringLiteral("长文来源")).accid;
        const QString target = c().server().createUser(QStringLiteral("13900000072"), QStringLiteral("转发对象")).accid;
        QVERIFY(!peer.isEmpty() && !target.isEmpty());
        QCOMPARE(c().sendText(target, demo::kPlayer1, QStringLiteral("先打个招呼")).code(), 0);
        const QString text = longText();
        const HttpResult seeded = c().server().dev(
            "POST", QStringLiteral("/im/seed/history"), {{"from", peer}, {"to", demo::kPlayer1}, {"count", 1}, {"text", text}});
        QCOMPARE(seeded.code(), 0);
        const QString chat = demo::p2p(demo::kPlayer1, peer);

        // From here on the GUI thread is the client's (and the devserver answering it).
        utils::StallDetector stalls(16);
        utils::StallDetector::Stall longest;
        stalls.setReporter([&longest](const utils::StallDetector::Stall &s) {
            if (s.ms > longest.ms)
                longest = s;
        });
        QVERIFY(waitUntil([&] { return c().rowOf(chat).has_value(); }, 20 * kWaitMs));
        // The row shows the text's start only.
        QVERIFY(waitUntil([&] { return !c().rowOf(chat)->line.isEmpty(); }));
        const QString line = c().rowOf(chat)->line;
        QVERIFY2(line.size() <= conversation_format::kPreviewLength + 3, qPrintable(QString::number(line.size())));
        QVERIFY(line.contains(text.left(20)));

        QVERIFY2(c().openConversation(chat, &failed), qPrintable(failed));
        TextMessageContent *bubble = nullptr;
        QVERIFY2(waitUntil([&] { return (bubble = shownBubble(kLength)) != nullptr; }, 10 * kWaitMs), qPrintable(c().describe()));
        // Shown before it is laid out: a turn lays out a bounded piece of it.
        QVERIFY(!bubble->isLaidOut());
        QVERIFY2(bubble->longestLaidTurn() <= kTurnBound, qPrintable(QString::number(bubble->longestLaidTurn())));
        saveShot(QStringLiteral("long-text-shown"));
        // It grows as later turns lay out more of it (all of it takes seconds: the bench follows
        // it to the end).
        const int firstHeight = bubble->height();
        QVERIFY(waitUntil([&] { return bubble->height() > firstHeight + 20000; }, 10 * kWaitMs));
        QVERIFY2(bubble->longestLaidTurn() <= kTurnBound, qPrintable(QString::number(bubble->longestLaidTurn())));
        qInfo().noquote() << QStringLiteral("longest GUI stretch with the text on its way and being laid out: %1 ms (%2)")
                                 .arg(stalls.longestMs())
                                 .arg(longest.where);
        // Minutes before (101 s in Qt's layout of the paragraph).
        QVERIFY2(stalls.longestMs() < 1000, qPrintable(longest.where));

        // Select all and copy, as keys to the bubble the user clicked in (where it is on screen:
        // it is far taller than the window).
        QWidget *top = bubble->window();
        const QPoint onScreen = bubble->visibleRegion().boundingRect().center();
        QVERIFY(!bubble->visibleRegion().isEmpty());
        QTest::mouseClick(top->windowHandle(), Qt::LeftButton, {}, bubble->mapTo(top, onScreen));
        QTRY_VERIFY(bubble->hasFocus());
        QGuiApplication::clipboard()->clear();
        QTest::keyClick(bubble, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(bubble, Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text().size(), kLength);
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        saveShot(QStringLiteral("long-text-selected"));

        // Forwarded, the text is refused by the service as longer than it takes.
        QTest::mouseClick(top->windowHandle(), Qt::RightButton, {}, bubble->mapTo(top, onScreen));
        MenuItem *forward = nullptr;
        QVERIFY(waitUntil([&] { return (forward = c().shownMenuItem(QStringLiteral("转发"))) != nullptr; }));
        NoticeRecorder notices;
        QVERIFY(tapThroughWindow(forward));
        QWidget *row = nullptr;
        QVERIFY2(waitUntil([&] {
                     row = nullptr;
                     for (QWidget *w : c().shownOfType<QWidget>())
                         if (w->objectName() == QLatin1String("forwardRow"))
                             for (auto *label : w->findChildren<QLabel *>())
                                 if (label->text().startsWith(QStringLiteral("转发对象")))
                                     row = w;
                     return row != nullptr;
                 }),
                 "no row for the target in the forward dialog");
        QVERIFY(tapThroughWindow(row));
        QVERIFY2(waitUntil([&] { return notices.texts.contains(QStringLiteral("转发失败")); }, 10 * kWaitMs),
                 qPrintable(notices.texts.join(QLatin1Char('|'))));
        QVERIFY(!notices.texts.contains(QStringLiteral("已转发")));
    }
};

PEXO_TEST_MAIN(TestE2eLongText)
#include "test_e2e_long_text.moc"
