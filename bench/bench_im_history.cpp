// A history page of 10 from a conversation of 100,000 messages.

#include "bench_im_common.h"

using namespace imbench;

// Fills the in-process service with one long conversation between two accounts, logs one of them
// in, and times page requests through its client. The same measurement runs twice, for the newest
// page and for a page before an anchor message. A request that fails or brings other than 10
// messages ends the measurement and makes the exit code 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kHistory = 100000;
    constexpr int kQueries = 200;
    Service s;
    s.im.ensureAccount({"a", "A", {}, {}, {}});
    s.im.ensureAccount({"b", "B", {}, {}, {}});
    QElapsedTimer fill;
    fill.start();
    // The messages go straight into the service before a client exists, so filling involves no
    // link. Senders alternate, starting with b.
    for (int i = 0; i < kHistory; ++i)
        s.im.sendAsUser(i % 2 ? "a" : "b", 1, i % 2 ? "b" : "a", 0, QStringLiteral("history %1").arg(i));
    std::printf("stored %d messages in %.0f ms\n", kHistory, double(fill.elapsed()));
    Clients clients;
    im::Client *a = clients.login(s, "a");
    if (!a)
        return 1;
    // Gives work started by the login time to finish before timing begins.
    waitUntil([] { return false; }, 200);

    auto measure = [&](const char *label, std::function<im::MessageListOption()> option) {
        std::vector<double> ms;
        for (int i = 0; i < kQueries; ++i) {
            // The option is built before the timer starts, which keeps the anchor copy out of the
            // sample.
            const auto opt = option();
            QElapsedTimer t;
            t.start();
            auto r = run(a->messageService().getMessageList(opt));
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            if (!r || !r->isSuccess() || r->data->size() != 10) {
                std::fprintf(stderr, "%s: bad page\n", label);
                return false;
            }
        }
        std::printf("%s: median %.3f ms, p99 %.3f ms over %d pages of 10\n", label, percentile(ms, 0.5),
                    percentile(ms, 0.99), kQueries);
        return true;
    };
    bool ok = measure("newest page", [] { return im::MessageListOption{"a|1|b", {}, 0, 0, 10}; });
    // An anchor deep in the middle of the conversation.
    auto mid = run(a->messageService().getMessageList({"a|1|b", {}, 0, 0, 10}));
    im::Message anchor = mid->data->last();
    anchor.createTime -= kHistory / 2;
    ok = ok && measure("page older than a mid-history anchor", [&] {
        im::MessageListOption o{"a|1|b", {}, 0, 0, 10};
        o.anchorMessage = anchor;
        return o;
    });
    return ok ? 0 : 1;
}
