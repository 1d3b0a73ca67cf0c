// One team message fanned out to 200 connected members.

#include "bench_im_common.h"

using namespace imbench;

// Client 0 sends as m0 and the other 199 only count what arrives, so a round ends once the shared
// counter has grown by 199. A failed login or an incomplete round ends the run with 1.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int kMembers = 200;
    constexpr int kRounds = 10;
    Service s;
    QStringList members;
    for (int i = 0; i < kMembers; ++i) {
        const QString id = QStringLiteral("m%1").arg(i);
        // Accounts must exist before the team names them and before the logins below. m0 stays out
        // of members because createTeam gets it as its own first field.
        s.im.ensureAccount({id, id, {}, {}, {}});
        if (i > 0)
            members << id;
    }
    const QString tid = s.im.createTeam({"m0", "bench", members, {}, {}, {}, {}});
    Clients clients;
    int received = 0;
    QElapsedTimer connectTimer;
    connectTimer.start();
    for (int i = 0; i < kMembers; ++i) {
        im::Client *c = clients.login(s, QStringLiteral("m%1").arg(i));
        if (!c) {
            std::fprintf(stderr, "login %d failed\n", i);
            return 1;
        }
        if (i > 0) {
            // A signal can carry several messages, so the list's size is added rather than one per
            // signal.
            QObject::connect(&c->messageService(), &im::MessageService::messagesReceived, &app,
                             [&](const QList<im::Message> &l) { received += int(l.size()); });
        }
    }
    // The condition never holds, so only the 500 ms limit ends this wait, and connectTimer counts
    // it in the printed time.
    waitUntil([] { return false; }, 500);
    std::printf("logged in %d clients in %.0f ms\n", kMembers, double(connectTimer.elapsed()));
    im::Client *sender = clients.list.front().get();
    std::vector<double> all;
    for (int round = 0; round < kRounds; ++round) {
        const int before = received;
        auto m = *sender->messageService().createTextMessage(QStringLiteral("round %1").arg(round)).data;
        QElapsedTimer t;
        t.start();
        auto r = run(sender->messageService().sendMessage(m, "m0|2|" + tid));
        // Taken before the wait for the receivers, so a round's ack is never longer than its full
        // time.
        const double ack = double(t.nsecsElapsed()) / 1e6;
        if (!r || !r->isSuccess() || !waitUntil([&] { return received - before >= kMembers - 1; }, 10000)) {
            std::fprintf(stderr, "round %d incomplete: %d of %d\n", round, received - before, kMembers - 1);
            return 1;
        }
        all.push_back(double(t.nsecsElapsed()) / 1e6);
        std::printf("round %d: ack %.2f ms, all %d members received after %.2f ms\n", round, ack, kMembers - 1,
                    all.back());
    }
    std::printf("team fan-out to %d members: median %.2f ms, max %.2f ms\n", kMembers - 1, percentile(all, 0.5),
                percentile(all, 1.0));
    return 0;
}
