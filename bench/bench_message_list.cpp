// The message list's fast paths with 10,000 messages: opening the conversation to its first
// painted page, memory per loaded message, a received message appended, one replaced, older
// pages prepended through the history (time and reading-position drift), and scrolling a
// painted screen at a time.
// With --render <folder> it also writes pictures of every row kind for a visual check.

#include "bench_client_loop.h"
#include "api/nim/nim_service.h"
#include "presentation/chat/history/chat_message_list.h"
#include "presentation/chat/history/history_bloc.h"
#include "presentation/chat/history/virtual_row_list.h"
#include "service/biz/biz_data_provider.h"

#include <build_config.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QScrollBar>
#include <QWheelEvent>

#include <algorithm>

#include <cstdio>

#include <time.h>

namespace {

using clientbench::residentKiB;

// text() stamps this id on each message, so it must match the conversation that bench() and
// render() select.
const QString kTeam = QStringLiteral("me|2|t1");
const QString kSystem = QString::fromUtf8(build_config::kSystemAccount);

// The history pages the IM SDK would answer, set before each load.
class BenchNim : public NimService {
public:
    // Handed out once: the load takes the list and leaves an empty one, so a further load without
    // setting it again gets an empty page.
    QList<im::Message> next;
    // The option is ignored, so paging and order are up to whoever fills next. Nothing is awaited,
    // so no network time enters the figures.
    QCoro::Task<im::Result<QList<im::Message>>> getMessageList(im::MessageListOption) override
    {
        co_return im::Result<QList<im::Message>>::ok(std::exchange(next, {}));
    }
};

// PEXO_BENCH_MARKS: a line at the start and end of a measured phase, and at every slow wheel
// frame (to profile just that).
bool marking()
{
    // Static, so the environment is read once, on the first call. Later calls inside the measured
    // wheel loop cost only a flag test.
    static const bool marks = qEnvironmentVariableIsSet("PEXO_BENCH_MARKS");
    return marks;
}

double monotonicS()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

void mark(const char *what)
{
    if (marking()) {
        std::printf("-- %s (monotonic %.6f s)\n", what, monotonicS());
        // Flushed at once so that the line is out when the phase begins, even when stdout is a
        // pipe and fully buffered.
        std::fflush(stdout);
    }
}

// A frame's own CPU tells a slow frame from one the machine's other work preempted.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// Handling events can queue deliveries and a delivery can post events, so the two alternate for
// four turns. It does not wait for timers or for anything that comes later.
void settle()
{
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::processEvents();
        utils::DeliveryQueue::flush();
    }
}

// The number i fixes both ids and the time, one second per step with 20000 as now. So c0 is 20000
// seconds old, negative numbers are older still, and 20199 lies 199 seconds ahead, which keeps
// time order equal to number order.
im::Message text(int i, const QString &sender, const QString &body)
{
    im::Message m;
    m.messageClientId = QStringLiteral("c%1").arg(i);
    m.messageServerId = QString::number(i);
    m.conversationId = kTeam;
    m.senderId = sender;
    m.isSelf = sender == QLatin1String("me");
    m.sendingState = im::SendingState::Succeeded;
    m.createTime = QDateTime::currentMSecsSinceEpoch() - 1000LL * (20000 - i);
    m.messageType = im::MessageType::Text;
    m.text = body;
    return m;
}

// Starts from text() so that ids, time and sender follow the same rules. The body stays in the
// text field beside the raw JSON and is empty unless given.
im::Message custom(int i, const QString &sender, const QString &raw, const QString &body = {})
{
    im::Message m = text(i, sender, body);
    m.messageType = im::MessageType::Custom;
    m.attachment.raw = raw;
    return m;
}

// Newest first: history(10000) runs from c9999 down to c0. Numbers divisible by three come from
// "me", and the padding grows by 6 characters a step from 0 to 36 (i = 13 gives 36), so that row
// heights differ.
QList<im::Message> history(int n)
{
    QList<im::Message> l;
    for (int i = n - 1; i >= 0; --i)
        l << text(i, i % 3 ? QStringLiteral("u1") : QStringLiteral("me"),
                  QStringLiteral("第 %1 条消息，内容长短不一").arg(i) + QString(i % 7 * 6, QChar(0x597D)));
    return l;
}

// The member order matters: biz is constructed from nim, and bloc from both. env() hands out a
// pointer to biz, so a World must outlive the list made with it.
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
    // Puts the profiles straight into biz, as the backend it was built with is empty. Both callers
    // do this before they create the list.
    void people()
    {
        const auto profile = [this](const QString &id, const QString &name, UserRole role) {
            UserProfileData p;
            p.accid = id;
            p.nickname = name;
            p.role = role;
            p.status = 1;
            biz.updateUserFromBiz(id, p);
        };
        profile("u1", QStringLiteral("打手阿杰"), UserRole::player);
        profile("u2", QStringLiteral("客服小美"), UserRole::service);
        profile("me", QStringLiteral("星辰商家"), UserRole::merchant);
        profile(kSystem, QStringLiteral("系统"), UserRole::admin);
    }
};

double ms(const QElapsedTimer &t)
{
    return t.nsecsElapsed() / 1e6;
}

// The first row whose top is on screen, and that top.
std::pair<QString, int> firstVisible(ChatMessageList &list)
{
    VirtualRowList *rows = list.rows();
    int first = 0;
    // A row cut off by the top edge is skipped. The loop stops at the last row, so when no top is
    // on screen that row is returned with its negative top. The list must not be empty, as the
    // message is dereferenced below.
    while (first < rows->rowCount() - 1 && rows->rowTopInViewport(first) < 0)
        ++first;
    return {list.messageAt(first)->messageClientId, rows->rowTopInViewport(first)};
}

void bench()
{
    World w;
    w.people();
    ChatMessageList list(ChatType::all, w.bloc, w.env());
    list.resize(800, 700);
    list.show();
    settle();
    list.setConversation(kTeam);
    // Read before the history is built, so the memory per message covers the message data as well
    // as the rows.
    const long rssBefore = residentKiB();
    w.nim.next = history(10000);
    QElapsedTimer t;
    mark("first page");
    t.start();
    w.bloc.add(HistorySelectEvent{ChatType::all, kTeam});
    // Ends when the history holder has all 10000 messages, or after 10 seconds. The rows may not
    // be placed yet, which is why settle() follows as a step timed on its own.
    while (w.bloc.state().all.messages.size() < 10000 && t.elapsed() < 10000) {
        QCoreApplication::processEvents();
        utils::DeliveryQueue::flush();
    }
    const double held = ms(t);
    settle();
    // Both marks count from the start, and the printed parts are differences: held 30, placed 45
    // and 60 at the end print as 30, 15 and 15.
    const double placed = ms(t);
    list.rows()->viewport()->repaint();
    mark("first page painted");
    std::printf("conversation of 10000 messages opened to the first painted page: %.1f ms (%d rows built;"
                " history holder %.1f, rows %.1f, paint %.1f)\n",
                ms(t), list.rows()->builtRowCount(), held, placed - held, ms(t) - placed);
    const long rssAfter = residentKiB();
    // KiB to MiB, then a tenth for the 10000 messages: 20480 KiB more prints as 2.00 MiB.
    std::printf("resident memory per 1000 loaded messages: %.2f MiB\n", (rssAfter - rssBefore) / 1024.0 / 10.0);

    const int rounds = 200;
    t.restart();
    for (int i = 0; i < rounds; ++i) {
        // Numbers from 20000 up cannot collide with the loaded 0 to 9999, so each one is a new
        // message, later than the rest.
        w.bloc.add(HistoryIncomingMessage{{text(20000 + i, "u1", QStringLiteral("新消息"))}});
        settle();
    }
    std::printf("received message appended while at the bottom: %.3f ms each\n", ms(t) / rounds);

    t.restart();
    for (int i = 0; i < rounds; ++i) {
        // The same numbers as in the append loop give the same ids, so each update meets an
        // existing message with a changed body.
        auto m = text(20000 + i, "u1", QStringLiteral("改过的消息"));
        w.bloc.add(HistoryUpdateMessage{{m}});
        settle();
    }
    std::printf("one message replaced in place: %.3f ms each\n", ms(t) / rounds);

    // Older pages of 10 prepended through the history while reading the middle.
    VirtualRowList *rows = list.rows();
    QScrollBar *bar = rows->verticalScrollBar();
    // In the middle there are rows above and below, so the position can be held when rows are
    // inserted above; at either end the scroll range would limit it.
    bar->setValue(bar->maximum() / 2);
    settle();
    int drift = 0;
    qint64 prependNs = 0;
    const int pages = 50;
    for (int p = 0; p < pages; ++p) {
        QList<im::Message> older;
        // Continues the history's newest-first order below c0: page 0 is -1 to -10, page 1 is -11
        // to -20.
        for (int k = 0; k < 10; ++k)
            older << text(-1 - p * 10 - k, "u1", QStringLiteral("更早的消息 %1").arg(p * 10 + k));
        w.nim.next = older;
        // The anchor is kept by message id because its row number shifts when rows are inserted
        // above it. A top of 12 px before and 15 px after is a drift of 3.
        const auto [id, top] = firstVisible(list);
        t.restart();
        w.bloc.add(HistoryLoadMore{ChatType::all});
        settle();
        prependNs += t.nsecsElapsed();
        const int row = list.rowOf(id);
        drift = std::max(drift, std::abs(rows->rowTopInViewport(row) - top));
    }
    std::printf("older page of 10 prepended: %.3f ms each; reading position drift at most %d px over %d pages\n",
                prependNs / 1e6 / pages, drift, pages);

    // A screen at a time through the loaded messages, each one painted.
    int screens = 0;
    // Placing and painting are timed apart. What remains of the whole time per screen is printed
    // as posted events, so it also holds the loop's own overhead.
    qint64 placeNs = 0, paintNs = 0;
    t.restart();
    QElapsedTimer phase;
    // The maximum is read anew on each pass, as the scroll range can change while rows are built.
    // The cap of 2000 screens bounds the run.
    for (int v = 0; v < bar->maximum() && screens < 2000; v += rows->viewport()->height(), ++screens) {
        phase.start();
        bar->setValue(v);
        placeNs += phase.nsecsElapsed();
        phase.start();
        rows->viewport()->repaint();
        paintNs += phase.nsecsElapsed();
        // The end of a frame: what the rows posted (layout requests, deferred deletes) is handled.
        QCoreApplication::processEvents();
    }
    // At least 1, so a list that fits on one screen does not divide by zero.
    const double perScreen = ms(t) / std::max(1, screens);
    std::printf("scrolling a screen at a time: %.3f ms per painted screen over %d screens, %d rows built at the end"
                " (placing rows %.3f, painting %.3f, posted events %.3f)\n",
                perScreen, screens, rows->builtRowCount(), placeNs / 1e6 / std::max(1, screens),
                paintNs / 1e6 / std::max(1, screens), perScreen - (placeNs + paintNs) / 1e6 / std::max(1, screens));

    // The mouse wheel from the newest message up to the oldest, one notch per frame: each
    // frame is the wheel event, the paint and what the rows posted.
    rows->scrollToEnd();
    settle();
    std::vector<double> frames;
    double worstCpu = 0;
    mark("wheel");
    const QPointF at(rows->viewport()->width() / 2.0, rows->viewport()->height() / 2.0);
    // The frame cap ends the loop should the bar never reach 0.
    while (bar->value() > 0 && frames.size() < 40000) {
        t.restart();
        const double cpuBefore = threadCpuMs();
        // An angle delta of 120 is one notch in Qt, and positive means up, towards older messages.
        // The scroll phase is that of a plain mouse wheel.
        QWheelEvent wheel(at, rows->viewport()->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(rows->viewport(), &wheel);
        rows->viewport()->repaint();
        QCoreApplication::processEvents();
        frames.push_back(ms(t));
        // The largest CPU time of all frames, kept apart from the wall time, so it may belong to a
        // different frame than the worst one printed beside it.
        worstCpu = std::max(worstCpu, threadCpuMs() - cpuBefore);
        // Marks start at 10 ms, below the 16 ms counted in the summary, and are printed after the
        // frame's times are taken.
        if (marking() && frames.back() > 10.0)
            std::printf("-- slow frame %.1f ms ending at monotonic %.6f s\n", frames.back(), monotonicS());
    }
    mark("wheel done");
    std::vector<double> sorted = frames;
    std::sort(sorted.begin(), sorted.end());
    const auto over = std::count_if(frames.begin(), frames.end(), [](double f) { return f > 16.0; });
    // With 500 frames this takes index 495, and the median index 250. No frames at all, when the
    // list cannot scroll, gives 0 for both.
    const double p99 = sorted.empty() ? 0 : sorted[std::min(sorted.size() - 1, sorted.size() * 99 / 100)];
    const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::printf("wheeling to the first message: %zu frames, %ld over 16 ms, worst %.1f ms (its own CPU at most %.1f ms),"
                " p99 %.2f ms, median %.2f ms\n",
                frames.size(), long(over), sorted.empty() ? 0 : sorted.back(), worstCpu, p99, median);
}

// Builds one message of each kind, then takes two pictures of the same list: a tall one from the
// top and a narrow one at the end.
void render(const QString &folder)
{
    World w;
    w.people();
    QList<im::Message> l;
    int i = 0;
    // Messages are written oldest first, so prepending gives the newest-first order that the load
    // expects. The counter i is captured by reference and grows only after the message was built
    // with it, so ids run c0, c1 and on, one second apart.
    const auto add = [&](im::Message m) {
        m.createTime = QDateTime::currentMSecsSinceEpoch() - 1000LL * (100 - i);
        l.prepend(m);
        ++i;
    };
    add(custom(i, kSystem, R"({"type":"order","action":"created","text":"订单已创建：PXDEMO000001，点击复制订单号","order_no":"PXDEMO000001"})"));
    add(text(i, "u1", QStringLiteral("老板好，这单我来接 😀")));
    add(text(i, "me", QStringLiteral("好的，@打手阿杰 今晚十点前上到王者可以吗？")));
    {
        auto m = text(i, "u2", QStringLiteral("请看 <a href=\"https://pexo.example/rules\">接单规则</a>，@星辰商家 有问题随时找我"));
        m.serverExtension = R"({"mentions":[{"accid":"me"}]})";
        add(m);
    }
    // The quoted id c2 is the third message added, the reply from "me" above, so the quote points
    // at a message in this list.
    add(custom(i, "u1", R"({"type":"quote","action":"quote","text":"没问题，保证完成","quote":{"id":"c2","name":"星辰商家","text":"好的，今晚十点前上到王者可以吗？","msg_type":0}})",
               QStringLiteral("没问题，保证完成")));
    add(custom(i, "me", R"({"type":"image","action":"image","url":"uploads/demo/a.png","name":"a.png","width":400,"height":200,"md5":"","size":1000})"));
    add(custom(i, "u1", R"({"type":"doc","action":"doc","url":"uploads/demo/plan.pdf","name":"上分计划表.pdf","md5":"","size":245760})"));
    {
        auto m = text(i, "u1", QString());
        m.messageType = im::MessageType::Audio;
        add(m);
    }
    {
        im::Message m = text(i, "me", QString());
        m.messageType = im::MessageType::Tip;
        m.text = QStringLiteral("你撤回了一条消息");
        add(m);
    }
    {
        im::Message m = text(i, "u2", QString());
        m.messageType = im::MessageType::Notification;
        im::TeamNotificationAttachment a;
        a.type = im::TeamNotificationType::Invite;
        a.targetIds = {"u1"};
        m.attachment.teamNotification = a;
        add(m);
    }
    add(custom(i, kSystem, R"({"type":"wallet","action":"recharge","amount":100,"balance":350.5})"));
    add(custom(i, kSystem, R"({"type":"group_invite","action":"invite","group_name":"星辰接单大厅","group_avatar":"","inviter_name":"客服小美","tid":"t2","text":"客服小美 邀请你加入群聊，一起接单","member_count":128})"));
    add(custom(i, kSystem, R"({"type":"merchant_team","action":"invite","team_name":"星辰工作室","owner_name":"星辰商家","invite_id":7})"));
    {
        auto m = text(i, "me", QStringLiteral("正在发送的消息"));
        m.sendingState = im::SendingState::Sending;
        add(m);
    }
    {
        auto m = text(i, "me", QStringLiteral("发送失败的消息"));
        m.sendingState = im::SendingState::Failed;
        add(m);
    }
    add(text(i, "u1", QStringLiteral("这条消息被选中（右键菜单打开时高亮）")));

    ChatMessageList list(ChatType::all, w.bloc, w.env());
    list.resize(760, 1900);
    // The chat page's background, as a palette: a style sheet would restyle every row under it.
    QPalette background = list.palette();
    background.setColor(QPalette::Window, QColor(0xF5, 0xF6, 0xF8));
    list.setPalette(background);
    // Without this a child widget does not paint its palette's window colour itself.
    list.setAutoFillBackground(true);
    list.show();
    list.setConversation(kTeam);
    w.nim.next = l;
    w.bloc.add(HistorySelectEvent{ChatType::all, kTeam});
    settle();
    // i now holds the number of messages, so i - 1 is the last one added, whose text says it is
    // selected.
    list.setHighlightedMessageId(QStringLiteral("c%1").arg(i - 1));
    settle();
    list.rows()->verticalScrollBar()->setValue(0);
    settle();
    list.grab().save(folder + QStringLiteral("/message_list.png"));
    list.resize(500, 900);
    // The narrower width wraps texts anew and changes row heights, so the rows settle before the
    // scroll to the end.
    settle();
    list.rows()->scrollToEnd();
    settle();
    list.grab().save(folder + QStringLiteral("/message_list_narrow.png"));
    std::printf("rendered into %s\n", qPrintable(folder));
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    const int at = args.indexOf(QStringLiteral("--render"));
    // A --render with no folder after it falls through to the measurements.
    if (at >= 0 && at + 1 < args.size()) {
        render(args[at + 1]);
        return 0;
    }
    bench();
    return 0;
}
