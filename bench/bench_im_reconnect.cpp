// How soon im::Client (its default link time-outs and back-off) is back and caught up after a
// fault of the IM service's link: the service's listener gone and back (a restart that keeps
// its store), one client's link stalled, the link dropped. Per fault and gap it prints the time
// from the end of the fault until a message sent during the gap is in. Real time: run by hand.
//
//   bench_im_reconnect [gap seconds ...]   (default 3 20)

#include "bench_im_common.h"

using namespace imbench;

namespace {

enum class Fault { Restart, Stall, Drop };

const char *name(Fault f)
{
    switch (f) {
    case Fault::Restart:
        return "service restarted";
    case Fault::Stall:
        return "link stalled";
    case Fault::Drop:
        return "link dropped";
    }
    return "";
}

void idle(int ms) { waitUntil([] { return false; }, ms); }

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> gaps;
    for (int i = 1; i < argc; ++i)
        gaps.push_back(std::max(0, QString::fromLocal8Bit(argv[i]).toInt()));
    if (gaps.empty())
        gaps = {3, 20};
    Service s;
    const quint16 port = s.server.serverPort();
    s.im.ensureAccount({"a", "A", {}, {}, {}});
    s.im.ensureAccount({"b", "B", {}, {}, {}});
    Clients clients;
    im::Client *a = clients.login(s, "a");
    if (!a) {
        std::fprintf(stderr, "login failed\n");
        return 1;
    }
    QStringList received;
    QObject::connect(&a->messageService(), &im::MessageService::messagesReceived, &app,
                     [&](const QList<im::Message> &l) {
                         for (const auto &m : l)
                             received << m.text;
                     });
    idle(300);
    int round = 0;
    for (const Fault fault : {Fault::Restart, Fault::Stall, Fault::Drop}) {
        for (const int gap : gaps) {
            if (fault == Fault::Drop && gap != gaps.front())
                continue; // a drop has no length
            const QString text = QStringLiteral("gap %1").arg(++round);
            switch (fault) {
            case Fault::Restart:
                s.server.close();
                s.im.dropConnections("a");
                break;
            case Fault::Stall:
                s.im.stallConnections("a");
                break;
            case Fault::Drop:
                s.im.dropConnections("a");
                break;
            }
            s.im.sendAsUser("b", 1, "a", 0, text);
            if (fault != Fault::Drop)
                idle(gap * 1000);
            QElapsedTimer back;
            back.start();
            if (fault == Fault::Restart)
                s.server.listen(QHostAddress::LocalHost, port);
            else if (fault == Fault::Stall)
                s.im.stallConnections("a", false);
            const bool in = waitUntil([&] { return received.contains(text); }, 60000);
            const bool linked = a->loginService().connectStatus() == im::ConnectStatus::Connected;
            std::printf("%-18s gap %3d s: caught up %s %.2f s after the fault ended (%s)\n", name(fault),
                        fault == Fault::Drop ? 0 : gap, in ? "in" : "NOT in", double(back.elapsed()) / 1000.0,
                        linked ? "connected" : "not connected");
            std::fflush(stdout);
            idle(500);
        }
    }
    return 0;
}
