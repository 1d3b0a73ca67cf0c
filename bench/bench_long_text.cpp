// A text of a million characters in the open chat, as the message list shows it: received while
// the chat is open, and in the history of a conversation that is opened. For each it prints the
// longest stretch of the GUI thread between two turns of its event loop (with that stretch's own
// CPU, which a busy machine does not inflate), how soon the bubble first paints and how long until
// the whole text is laid out; then a select-all and copy of the whole text, and the mouse wheel
// through the bubble. Kinds of text: Chinese, Latin words, one run without break points, the
// picker's emoji among Chinese, and short lines.
// Last the memory the laid-out text holds and how long closing the list and dropping the text
// takes. A time of -1 is a text not laid out whole within five minutes.
// Offscreen and with the IM SDK left out (a fake delivers the message as the service would): the
// figures are the message list's own.
//
//     build/bench/bench_long_text [characters [kind]]

#include "api/nim/nim_service.h"
#include "bench_client_loop.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/history_bloc.h"
#include "presentation/chat/history/message/text_message_content.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "service/biz/biz_data_provider.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QKeyEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>
#include <cstdio>

#include <time.h>

namespace {

const QString kTeam = QStringLiteral("me|2|t1");
const QString kOther = QStringLiteral("me|2|t2");

class BenchNim : public NimService {
public:
    QList<im::Message> next;
    QCoro::Task<im::Result<QList<im::Message>>> getMessageList(im::MessageListOption) override
    {
        co_return im::Result<QList<im::Message>>::ok(std::exchange(next, {}));
    }
};

// The process's resident memory now, in MiB.
double residentMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024;
    return -1;
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// The GUI thread's stretches between turns of its event loop: from waking (or the first event
// after a wait, as not every dispatcher says it woke) to going back to wait.
class Stretches : public QObject {
public:
    Stretches()
    {
        auto *d = QAbstractEventDispatcher::instance();
        connect(d, &QAbstractEventDispatcher::awake, this, [this] { begin(); });
        connect(d, &QAbstractEventDispatcher::aboutToBlock, this, [this] { end(); });
        QCoreApplication::instance()->installEventFilter(this);
    }
    ~Stretches() override { QCoreApplication::instance()->removeEventFilter(this); }
    // Also the bench's own call into the client counts as a stretch, until the loop waits.
    void reset()
    {
        worstMs = worstCpuMs = 0;
        turns = 0;
        worstAt = -1;
        m_open = false;
        begin();
    }
    double worstMs = 0;
    double worstCpuMs = 0;
    int turns = 0;
    // Which stretch was the longest, counted from 0.
    int worstAt = -1;

protected:
    bool eventFilter(QObject *, QEvent *) override
    {
        if (!m_open)
            begin();
        return false;
    }

private:
    void begin()
    {
        end();
        m_open = true;
        m_wall.start();
        m_cpu = threadCpuMs();
    }
    void end()
    {
        if (!m_open)
            return;
        m_open = false;
        const double ms = m_wall.nsecsElapsed() / 1e6;
        if (ms > worstMs) {
            worstMs = ms;
            worstAt = turns;
        }
        ++turns;
        worstCpuMs = std::max(worstCpuMs, threadCpuMs() - m_cpu);
    }
    bool m_open = false;
    QElapsedTimer m_wall;
    double m_cpu = 0;
};

im::Message text(int i, const QString &conversation, const QString &sender, const QString &body)
{
    im::Message m;
    m.messageClientId = QStringLiteral("c%1-%2").arg(conversation).arg(i);
    m.messageServerId = QString::number(i);
    m.conversationId = conversation;
    m.senderId = sender;
    m.isSelf = sender == QLatin1String("me");
    m.sendingState = im::SendingState::Succeeded;
    m.createTime = QDateTime::currentMSecsSinceEpoch() - 1000LL * (1000 - i);
    m.messageType = im::MessageType::Text;
    m.text = body;
    return m;
}

QList<im::Message> history(const QString &conversation, int n)
{
    QList<im::Message> l;
    for (int i = n - 1; i >= 0; --i)
        l << text(i, conversation, i % 3 ? QStringLiteral("u1") : QStringLiteral("me"), QStringLiteral("第 %1 条消息").arg(i));
    return l;
}

QString longText(const QString &kind, int n)
{
    QString unit;
    if (kind == QLatin1String("Chinese"))
        unit = QStringLiteral("打手阿杰今晚十点前上到王者，");
    else if (kind == QLatin1String("Latin words"))
        unit = QStringLiteral("the quick brown fox jumps over the lazy dog ");
    else if (kind == QLatin1String("no break points"))
        unit = QStringLiteral("0123456789");
    else if (kind == QLatin1String("emoji"))
        unit = QStringLiteral(u"好的\U0001F600今晚\U0001F680");
    else
        unit = QStringLiteral("短的一行\n");
    QString s;
    s.reserve(n + unit.size());
    while (s.size() < n)
        s += unit;
    s.truncate(n);
    return s;
}

struct World {
    BenchNim nim;
    BizDataProvider biz{nim, BizBackend{}, BizSession{[] {
                                                         User u;
                                                         u.accid = "me";
                                                         u.nickname = "我";
                                                         u.role = UserRole::merchant;
                                                         return std::optional<User>(u);
                                                     },
                                                     {}, {}}};
    HistoryBloc bloc{nim, biz, HistoryPorts{[] {
                                                User u;
                                                u.accid = "me";
                                                return std::optional<User>(u);
                                            },
                                            {}}};
    ChatMessageListEnv env()
    {
        ChatMessageListEnv e;
        e.biz = &biz;
        e.currentUser = [] {
            User u;
            u.accid = "me";
            u.nickname = "我";
            u.role = UserRole::merchant;
            return std::optional<User>(u);
        };
        return e;
    }
};

TextMessageContent *bubbleOf(ChatMessageList &list, const QString &clientId)
{
    QWidget *row = list.rows()->rowWidget(list.rowOf(clientId));
    return row ? row->findChild<TextMessageContent *>() : nullptr;
}

void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        utils::DeliveryQueue::flush();
    }
}

struct Shown {
    double firstPaintMs = -1;
    double laidOutMs = -1;
};

// Runs the loop until the bubble is laid out whole, noting when it first painted.
Shown watch(ChatMessageList &list, const QString &clientId, const QElapsedTimer &since)
{
    Shown s;
    TextMessageContent *bubble = nullptr;
    struct PaintSpy : QObject {
        bool painted = false;
        bool eventFilter(QObject *, QEvent *e) override
        {
            if (e->type() == QEvent::Paint)
                painted = true;
            return false;
        }
    } spy;
    clientbench::waitUntil(
        [&] {
            if (!bubble && (bubble = bubbleOf(list, clientId)))
                bubble->installEventFilter(&spy);
            if (bubble && spy.painted && s.firstPaintMs < 0)
                s.firstPaintMs = since.nsecsElapsed() / 1e6;
            return bubble && bubble->isLaidOut() && s.firstPaintMs >= 0;
        },
        300000);
    s.laidOutMs = bubble && bubble->isLaidOut() ? since.nsecsElapsed() / 1e6 : -1;
    if (bubble)
        bubble->removeEventFilter(&spy);
    return s;
}

void run(const QString &kind, int n)
{
    World w;
    auto owned = std::make_unique<ChatMessageList>(ChatType::all, w.bloc, w.env());
    ChatMessageList &list = *owned;
    list.resize(800, 700);
    list.show();
    settle();
    list.setConversation(kTeam);
    w.nim.next = history(kTeam, 50);
    w.bloc.add(HistorySelectEvent{ChatType::all, kTeam});
    clientbench::waitUntil([&] { return w.bloc.state().all.messages.size() >= 50; }, 10000);
    settle();
    const QString body = longText(kind, n);
    Stretches stretches;

    // Received while the chat is open, at its end.
    const im::Message received = text(500, kTeam, QStringLiteral("u1"), body);
    stretches.reset();
    QElapsedTimer t;
    t.start();
    w.bloc.add(HistoryIncomingMessage{{received}});
    const double residentBefore = residentMiB();
    const Shown live = watch(list, received.messageClientId, t);
    const double residentLaid = residentMiB();
    const double liveWorst = stretches.worstMs, liveCpu = stretches.worstCpuMs;
    const int liveWorstAt = stretches.worstAt;
    const int liveTurns = stretches.turns;

    // Select all and copy, as keys to the bubble.
    TextMessageContent *bubble = bubbleOf(list, received.messageClientId);
    double copyMs = -1;
    qsizetype copied = -1;
    if (bubble) {
        bubble->setFocus();
        t.restart();
        QKeyEvent all(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier);
        QCoreApplication::sendEvent(bubble, &all);
        QKeyEvent copy(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QCoreApplication::sendEvent(bubble, &copy);
        copyMs = t.nsecsElapsed() / 1e6;
        copied = QGuiApplication::clipboard()->text().size();
    }

    // The wheel from the bubble's end up through it, one notch a frame, at most 300 frames.
    VirtualRowList *rows = list.rows();
    QScrollBar *bar = rows->verticalScrollBar();
    double worstFrame = 0;
    const QPointF at(rows->viewport()->width() / 2.0, rows->viewport()->height() / 2.0);
    for (int i = 0; i < 300 && bar->value() > 0; ++i) {
        t.restart();
        QWheelEvent wheel(at, rows->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rows->viewport(), &wheel);
        rows->viewport()->repaint();
        QCoreApplication::processEvents();
        worstFrame = std::max(worstFrame, t.nsecsElapsed() / 1e6);
    }

    // In the history of a conversation opened afterwards: an old message.
    QList<im::Message> older = history(kOther, 20);
    const im::Message old = text(400, kOther, QStringLiteral("u1"), body);
    older.prepend(old);
    list.setConversation(kOther);
    w.nim.next = older;
    stretches.reset();
    t.restart();
    w.bloc.add(HistorySelectEvent{ChatType::all, kOther});
    const Shown opened = watch(list, old.messageClientId, t);

    // The list closed and the text dropped from the laid-out texts, as 256 other texts seen later
    // would drop it.
    t.restart();
    TextMessageContent::dropLaidTexts();
    owned.reset();
    const double dropMs = t.nsecsElapsed() / 1e6;

    std::printf("%-16s %8d chars | received: longest stretch %6.1f ms (turn %d, own CPU %6.1f), painted after %7.1f ms, laid out"
                " whole after %8.1f ms in %4d turns | opened: longest %6.1f ms (turn %d, own CPU %6.1f), painted %7.1f ms,"
                " whole %8.1f ms | select all + copy %6.1f ms (%lld copied) | wheel worst frame %5.1f ms | memory %+.0f MiB laid out, dropped in %.1f ms\n",
                qPrintable(kind), n, liveWorst, liveWorstAt, liveCpu, live.firstPaintMs, live.laidOutMs, liveTurns, stretches.worstMs, stretches.worstAt,
                stretches.worstCpuMs, opened.firstPaintMs, opened.laidOutMs, copyMs, (long long)copied, worstFrame,
                residentLaid - residentBefore, dropMs);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int n = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;
    const QString only = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    for (const char *kind : {"Chinese", "Latin words", "no break points", "emoji", "short lines"})
        if (only.isEmpty() || only == QLatin1String(kind))
            run(QString::fromLatin1(kind), n);
    return 0;
}
