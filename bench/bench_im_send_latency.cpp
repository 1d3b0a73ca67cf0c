// Loopback send-to-acknowledgement latency of im::Client against the IM service.

#include "bench_im_common.h"

using namespace imbench;

// Sends text messages from one client to another, one at a time, and times each from the send call
// until its result is back. The next send starts after the previous one ended, so the figures show
// latency without queueing. Failed sends stay in the samples and make the exit code 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kMessages = 2000;
    Service s;
    s.im.ensureAccount({"a", "A", {}, {}, {}});
    s.im.ensureAccount({"b", "B", {}, {}, {}});
    Clients clients;
    im::Client *a = clients.login(s, "a");
    im::Client *b = clients.login(s, "b");
    if (!a || !b) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    int received = 0;
    QObject::connect(&b->messageService(), &im::MessageService::messagesReceived, &app,
                     [&](const QList<im::Message> &l) { received += int(l.size()); });
    waitUntil([] { return false; }, 200); // let the syncs settle

    std::vector<double> ms;
    ms.reserve(kMessages);
    int failed = 0;
    for (int i = 0; i < kMessages; ++i) {
        // Creating the message stays outside the timed span.
        auto m = *a->messageService().createTextMessage(QStringLiteral("message %1").arg(i)).data;
        QElapsedTimer t;
        t.start();
        auto r = run(a->messageService().sendMessage(m, "a|1|b"));
        ms.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!r || !r->isSuccess())
            ++failed;
    }
    // An acknowledgement can come before the delivery, so the receiver gets up to 10 s to catch
    // up. Its count is printed but does not affect the exit code.
    waitUntil([&] { return received >= kMessages; }, 10000);
    std::printf("send-to-ack latency over %d messages: median %.3f ms, p99 %.3f ms, max %.3f ms (failed %d, received %d)\n",
                kMessages, percentile(ms, 0.5), percentile(ms, 0.99), percentile(ms, 1.0), failed, received);
    return failed == 0 ? 0 : 1;
}
