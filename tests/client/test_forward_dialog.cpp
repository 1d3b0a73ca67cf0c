// Forwarding: which conversations are offered, the search, and the outcome of a forward.

#include "test_main.h"
#include "presentation/chat/history/forward_message_dialog.h"
#include "presentation/chat/history/message/elided_text.h"
#include "test_support.h"
#include "ui_fakes.h"

#include <build_config.h>

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace {

// Feeds a fixed list of conversations and one message to the forwarding dialog, then checks what
// it offers, finds and reports. The first tests cover filtering, searching and the result of a
// forward; the last two show the window and check text layout and pixels. Ports answers the
// dialog's two asynchronous calls, copying the message and sending the copy. Its lambdas keep a
// pointer to the Ports object, so that object must outlive the dialog, and a test may change its
// codes between two attempts.
const QString kSystem = QString::fromUtf8(build_config::kSystemAccount);

std::vector<ForwardCandidate> candidates()
{
    // Two entries share the kSystem id, one as a person's chat and one as a team, so a filter that
    // compared the id alone would wrongly drop "Team Alpha".
    return {{"me|1|u1", "u1", false, "Alice", ""},
            {"me|2|t1", "t1", true, "订单群", ""},
            {"me|1|" + kSystem, kSystem, false, "系统通知", ""},
            {"me|2|" + kSystem, kSystem, true, "Team Alpha", ""},
            {"me|1|u2", "u2", false, "bob", ""}};
}

im::Message textIn(const QString &conv)
{
    im::Message m;
    m.messageClientId = "c1";
    m.conversationId = conv;
    m.messageType = im::MessageType::Text;
    m.text = "hello";
    return m;
}

struct Ports {
    int createCode = 0;
    int sendCode = 0;
    bool throwOnSend = false;
    QStringList sentTo;
    ForwardPorts ports()
    {
        ForwardPorts p;
        p.createForward = [this](im::Message m) -> QCoro::Task<im::Result<im::Message>> {
            if (createCode)
                co_return im::Result<im::Message>::fail(createCode);
            // The copy gets an id other than the original's "c1", so sentTo shows which of the two
            // was sent.
            m.messageClientId = "copy";
            co_return im::Result<im::Message>::ok(m);
        };
        p.send = [this](QString conv, im::Message m) -> QCoro::Task<im::Result<im::SendResult>> {
            // Throwing comes before the recording, so a throwing send leaves sentTo empty, while a
            // refused one is still recorded.
            if (throwOnSend)
                throw std::runtime_error("boom");
            sentTo << conv + ":" + m.messageClientId;
            if (sendCode)
                co_return im::Result<im::SendResult>::fail(sendCode);
            co_return im::Result<im::SendResult>::ok({m});
        };
        return p;
    }
};

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot of the same name without that ending.
class TestForwardDialog : public QObject {
    Q_OBJECT
private slots:
    void offeredConversations();
    void search_data();
    void search();
    void forward_data();
    void forward();
    void longPreviewEndsInEllipsis();
    void idleRowsAreWhite();
};

void TestForwardDialog::offeredConversations()
{
    const auto offered = ForwardMessageDialog::filter(textIn("me|2|t1"), candidates());
    QStringList names;
    for (const auto &c : offered)
        names << c.displayName;
    // Not the message's own conversation, not the system account's chat; a team is kept.
    QCOMPARE(names, (QStringList{"Alice", "Team Alpha", "bob"}));
}

void TestForwardDialog::search_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("shown");
    QTest::addColumn<QString>("empty");
    QTest::newRow("all") << "" << 3 << "暂无会话";
    // The query is trimmed and matched without regard to case: "  ali " becomes "ali" and finds
    // "Alice" only.
    QTest::newRow("blanks around") << "  ali " << 1 << "";
    QTest::newRow("upper case finds lower") << "BOB" << 1 << "";
    QTest::newRow("no match") << "zzz" << 0 << "未找到匹配会话";
}

void TestForwardDialog::search()
{
    QFETCH(QString, query);
    QFETCH(int, shown);
    QFETCH(QString, empty);
    QWidget host;
    host.resize(800, 600);
    Ports ports;
    ForwardMessageDialog d(textIn("me|2|t1"), candidates(), &host, ports.ports());
    d.searchField()->setText(query);
    QCOMPARE(d.shownCount(), shown);
    if (!empty.isEmpty())
        QCOMPARE(d.emptyText(), empty);
    d.searchField()->clear();
    QCOMPARE(d.shownCount(), 3);
}

void TestForwardDialog::forward_data()
{
    QTest::addColumn<int>("createCode");
    QTest::addColumn<int>("sendCode");
    QTest::addColumn<bool>("throws");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("notice");
    QTest::newRow("forwarded") << 0 << 0 << false << true << "";
    QTest::newRow("copy refused") << 414 << 0 << false << false << "创建转发消息失败";
    QTest::newRow("send refused") << 0 << 7101 << false << false << "转发失败";
    QTest::newRow("send throws") << 0 << 0 << true << false << "转发失败";
}

void TestForwardDialog::forward()
{
    QFETCH(int, createCode);
    QFETCH(int, sendCode);
    QFETCH(bool, throws);
    QFETCH(bool, succeeded);
    QFETCH(QString, notice);
    QWidget host;
    host.resize(800, 600);
    NoticeRecorder notices;
    Ports ports;
    ports.createCode = createCode;
    ports.sendCode = sendCode;
    ports.throwOnSend = throws;
    ForwardMessageDialog d(textIn("me|2|t1"), candidates(), &host, ports.ports());
    // Row 0 is Alice, "me|1|u1", because filtering keeps the order of the candidates.
    d.activateRow(0);
    test_support::settle();
    QCOMPARE(d.succeeded(), succeeded);
    // The dialog still counts as forwarding after a success, and only a failure releases it for
    // another row.
    QCOMPARE(d.isForwarding(), succeeded);
    if (!notice.isEmpty())
        QCOMPARE(notices.texts, QStringList{notice});
    // A refused send (7101) is checked here too, since the address is recorded before the code is
    // looked at.
    if (createCode == 0 && !throws)
        QCOMPARE(ports.sentTo, QStringList{"me|1|u1:copy"});
    // After a failure another row can be tried.
    if (!succeeded) {
        // The lambdas read these fields at call time, so the dialog built earlier sees the new
        // values.
        ports.createCode = 0;
        ports.sendCode = 0;
        ports.throwOnSend = false;
        d.activateRow(1);
        test_support::settle();
        QVERIFY(d.succeeded());
    }
}

void TestForwardDialog::longPreviewEndsInEllipsis()
{
    im::Message m = textIn("me|9|x");
    m.messageType = im::MessageType::Custom;
    // A name of 120 letters plus ".xlsx" is too long for the two lines the preview may take, which
    // forces the ellipsis.
    m.attachment.raw = QStringLiteral(R"({"type":"doc","name":"%1.xlsx"})").arg(QString(120, QLatin1Char('q')));
    QWidget host;
    host.resize(800, 600);
    Ports ports;
    ForwardMessageDialog d(m, candidates(), &host, ports.ports());
    host.show();
    d.show();
    // The preview's width is only meaningful once the window has been laid out and exposed.
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto *preview = qobject_cast<ElidedText *>(d.findChild<QWidget *>(QStringLiteral("forwardPreview")));
    QVERIFY(preview);
    const QStringList lines = preview->linesFor(preview->width());
    QVERIFY(lines.size() <= 2);
    // The file name is isolated: the ellipsis ends the name, inside its closing isolate.
    QString last = lines.last();
    last.remove(QChar(0x2068)).remove(QChar(0x2069));
    QVERIFY2(last.endsWith(QStringLiteral("…")), qPrintable(lines.join(QLatin1Char('|'))));
    // The widget must be as tall as its wrapped text needs at this width, or lines would be cut
    // off.
    QCOMPARE(preview->height(), preview->heightForWidth(preview->width()));
}

void TestForwardDialog::idleRowsAreWhite()
{
    QWidget host;
    host.resize(800, 600);
    Ports ports;
    ForwardMessageDialog d(textIn("me|2|t1"), candidates(), &host, ports.ports());
    host.show();
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    auto *row = d.findChild<QWidget *>(QStringLiteral("forwardRow"));
    QVERIFY(row);
    const QImage shot = d.grab().toImage();
    // Inside the row, right of the name, where only the backdrop shows.
    const QPoint at = row->mapTo(&d, QPoint(row->width() - 40, 2));
    // The grabbed image is in device pixels while the point is in logical ones: at a ratio of 2,
    // point (100, 10) is read at (200, 20).
    QCOMPARE(QColor(shot.pixel(at * shot.devicePixelRatio())).name(), QStringLiteral("#ffffff"));
}

PEXO_TEST_MAIN(TestForwardDialog)
#include "test_forward_dialog.moc"
