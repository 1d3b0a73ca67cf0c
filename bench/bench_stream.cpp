// Stream delivery throughput: one publisher, one and ten listeners.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <cstdio>

#include "utils/stream.h"

namespace {

// Counts how many values reach the listeners per second, with publishing and delivery taking turns
// on one thread. values must be a multiple of chunk: 25'000 would publish 30'000 and trip the
// count check at the end.
double run(int listeners, int values)
{
    utils::PublishSubject<int> subject;
    std::vector<utils::Subscription> subs;
    long long delivered = 0;
    // The subscriptions are kept in subs so that they last through the whole run.
    for (int i = 0; i < listeners; ++i)
        subs.push_back(subject.stream().listen([&](const int &) { ++delivered; }));
    QElapsedTimer t;
    t.start();
    // Publish in chunks and let the loop deliver, as the client does.
    const int chunk = 10'000;
    for (int sent = 0; sent < values; sent += chunk) {
        for (int i = 0; i < chunk; ++i)
            subject.publish(i);
        QCoreApplication::processEvents();
        utils::DeliveryQueue::flush();
    }
    const double secs = t.nsecsElapsed() / 1e9;
    if (delivered != (long long)listeners * values)
        std::fprintf(stderr, "lost values: %lld of %lld\n", delivered, (long long)listeners * values);
    return delivered / secs;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int values = 2'000'000;
    std::printf("one listener: %.0f values delivered per second\n", run(1, values));
    // A tenth of the values for ten times the listeners keeps both runs at 2'000'000 deliveries.
    std::printf("ten listeners: %.0f values delivered per second (sum over listeners)\n", run(10, values / 10));
    return 0;
}
