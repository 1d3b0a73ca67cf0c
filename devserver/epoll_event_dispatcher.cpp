#include "epoll_event_dispatcher.h"

#ifdef Q_OS_LINUX

#include <QCoreApplication>
#include <QHash>
#include <QSocketNotifier>

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <limits>
#include <vector>

namespace devserver {

namespace {

using Clock = std::chrono::steady_clock;
// Enough for every link of a burst: those left over would wait behind the next posted work.
constexpr int kEventsPerWait = 4096;

class EpollEventDispatcher final : public QAbstractEventDispatcher {
public:
    EpollEventDispatcher()
    {
        m_epoll = epoll_create1(EPOLL_CLOEXEC);
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_wake;
        epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev);
    }

    ~EpollEventDispatcher() override
    {
        close(m_wake);
        close(m_epoll);
    }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override
    {
        m_interrupted.store(false);
        // Reset before the posted events run: a post from now on writes the wake-up again.
        m_wakeSent.store(false);
        emit awake();
        QCoreApplication::sendPostedEvents();

        int timeout = 0;
        if ((flags & QEventLoop::WaitForMoreEvents) && !m_interrupted.load()) {
            timeout = msecsToNextTimer();
            emit aboutToBlock();
        }
        if (m_interrupted.load())
            return false;
        std::vector<QSocketNotifier *> ready;
        applyChanges(ready);
        if (!ready.empty())
            timeout = 0;
        epoll_event *events = m_events.data();
        const int n = epoll_wait(m_epoll, events, kEventsPerWait, timeout);

        for (int i = 0; i < n; ++i) {
            const int fd = events[i].data.fd;
            if (fd == m_wake) {
                eventfd_t value = 0;
                eventfd_read(m_wake, &value);
                continue;
            }
            const auto it = m_fds.constFind(fd);
            if (it == m_fds.constEnd())
                continue;
            const uint32_t e = events[i].events;
            // As Qt's own dispatcher: a hang-up or an error wakes the reader, an error the writer too.
            if ((e & (EPOLLIN | EPOLLHUP | EPOLLERR)) && it->read)
                ready.push_back(it->read);
            if ((e & (EPOLLOUT | EPOLLERR)) && it->write)
                ready.push_back(it->write);
            if ((e & EPOLLPRI) && it->exception)
                ready.push_back(it->exception);
        }
        int handled = 0;
        if (!(flags & QEventLoop::ExcludeSocketNotifiers)) {
            // A notifier unregistered by an earlier one's handler is struck from the list.
            m_activating.push_back(&ready);
            for (size_t i = 0; i < ready.size(); ++i) {
                QSocketNotifier *notifier = ready[i];
                if (!notifier)
                    continue;
                ready[i] = nullptr;
                QEvent activation(QEvent::SockAct);
                QCoreApplication::sendEvent(notifier, &activation);
                ++handled;
            }
            m_activating.pop_back();
        }
        if (!(flags & QEventLoop::X11ExcludeTimers))
            handled += activateTimers();
        return handled > 0;
    }

    void registerSocketNotifier(QSocketNotifier *notifier) override
    {
        const int fd = int(notifier->socket());
        Fd &f = m_fds[fd];
        slot(f, notifier->type()) = notifier;
        update(fd);
    }

    void unregisterSocketNotifier(QSocketNotifier *notifier) override
    {
        const int fd = int(notifier->socket());
        for (std::vector<QSocketNotifier *> *list : m_activating)
            std::replace(list->begin(), list->end(), notifier, static_cast<QSocketNotifier *>(nullptr));
        const auto it = m_fds.find(fd);
        if (it == m_fds.end())
            return;
        QSocketNotifier *&s = slot(*it, notifier->type());
        if (s == notifier)
            s = nullptr;
        update(fd);
    }

    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override
    {
        m_timers.push_back({timerId, interval, timerType, object, Clock::now() + std::chrono::milliseconds(interval)});
    }

    bool unregisterTimer(int timerId) override
    {
        const auto it = std::find_if(m_timers.begin(), m_timers.end(), [timerId](const Timer &t) { return t.id == timerId; });
        if (it == m_timers.end())
            return false;
        m_timers.erase(it);
        return true;
    }

    bool unregisterTimers(QObject *object) override
    {
        const auto end = std::remove_if(m_timers.begin(), m_timers.end(), [object](const Timer &t) { return t.object == object; });
        const bool any = end != m_timers.end();
        m_timers.erase(end, m_timers.end());
        return any;
    }

    QList<TimerInfo> registeredTimers(QObject *object) const override
    {
        QList<TimerInfo> out;
        for (const Timer &t : m_timers) {
            if (t.object == object)
                out.append(TimerInfo(t.id, int(t.interval), t.type));
        }
        return out;
    }

    int remainingTime(int timerId) override
    {
        for (const Timer &t : m_timers) {
            if (t.id == timerId)
                return int(std::max<qint64>(0, msecsUntil(t.deadline, Clock::now())));
        }
        return -1;
    }

    void wakeUp() override
    {
        if (!m_wakeSent.exchange(true))
            eventfd_write(m_wake, 1);
    }

    void interrupt() override
    {
        m_interrupted.store(true);
        wakeUp();
    }

private:
    struct Fd {
        QSocketNotifier *read = nullptr;
        QSocketNotifier *write = nullptr;
        QSocketNotifier *exception = nullptr;
        uint32_t events = 0;   // as registered with epoll
        bool changed = false;  // listed in m_changed
        bool tried = false;    // its writer was woken without epoll, and is still on or just off
    };

    struct Timer {
        int id = 0;
        qint64 interval = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        Clock::time_point deadline;
    };

    static QSocketNotifier *&slot(Fd &f, QSocketNotifier::Type type)
    {
        return type == QSocketNotifier::Read ? f.read : type == QSocketNotifier::Write ? f.write : f.exception;
    }

    static qint64 msecsUntil(Clock::time_point when, Clock::time_point now)
    {
        // Rounded up: waking before the deadline would only wait again.
        return std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
    }

    static uint32_t wantedEvents(const Fd &f)
    {
        return (f.read ? EPOLLIN : 0u) | (f.write ? EPOLLOUT : 0u) | (f.exception ? EPOLLPRI : 0u);
    }

    // A descriptor's first and last notifier reach epoll at once (a closed descriptor's number
    // comes back for the next socket); changes in between wait for the next wait, so that a write
    // notifier switched on and off again within one turn costs nothing.
    void update(int fd)
    {
        const auto it = m_fds.find(fd);
        Fd &f = *it;
        const uint32_t wanted = wantedEvents(f);
        epoll_event ev{};
        ev.events = wanted;
        ev.data.fd = fd;
        if (wanted == 0) {
            if (f.events != 0)
                epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, &ev);
            m_fds.erase(it);
            return;
        }
        if (f.events == 0) {
            if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev) != 0 && errno == EEXIST)
                epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
            f.events = wanted;
            return;
        }
        if (wanted != f.events && !f.changed) {
            f.changed = true;
            m_changed.push_back(fd);
        }
    }

    // A reader's socket that gets a writer has bytes to send, and its send buffer almost always
    // has room: the writer is woken at once instead of being added to epoll, which polled the
    // socket and was undone right after the write. Only a writer that could not write all of it
    // goes to epoll. A socket without a reader (one still connecting) always asks epoll.
    void applyChanges(std::vector<QSocketNotifier *> &ready)
    {
        // Those woken now are looked at again in the next turn: a writer still on goes to epoll.
        std::vector<int> again;
        for (int fd : m_changed) {
            const auto it = m_fds.find(fd);
            if (it == m_fds.end() || !it->changed)
                continue;
            it->changed = false;
            const uint32_t wanted = wantedEvents(*it);
            if (!it->write)
                it->tried = false;
            if (wanted == it->events)
                continue;
            if (it->read && !it->exception && !it->tried && wanted == (it->events | EPOLLOUT)) {
                it->tried = true;
                it->changed = true;
                again.push_back(fd);
                ready.push_back(it->write);
                continue;
            }
            epoll_event ev{};
            ev.events = wanted;
            ev.data.fd = fd;
            if (epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev) != 0 && errno == ENOENT)
                epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
            it->events = wanted;
        }
        m_changed.swap(again);
    }

    int msecsToNextTimer() const
    {
        if (m_timers.empty())
            return -1;
        const Clock::time_point now = Clock::now();
        qint64 next = std::numeric_limits<int>::max();
        for (const Timer &t : m_timers)
            next = std::min(next, msecsUntil(t.deadline, now));
        return int(std::max<qint64>(0, next));
    }

    int activateTimers()
    {
        const Clock::time_point now = Clock::now();
        std::vector<int> due;
        for (const Timer &t : m_timers) {
            if (t.deadline <= now)
                due.push_back(t.id);
        }
        int fired = 0;
        for (int id : due) {
            // An earlier timer's handler may have stopped this one.
            const auto it = std::find_if(m_timers.begin(), m_timers.end(), [id](const Timer &t) { return t.id == id; });
            if (it == m_timers.end())
                continue;
            const auto interval = std::chrono::milliseconds(it->interval);
            it->deadline = std::max(it->deadline + interval, now + (it->interval > 0 ? interval : Clock::duration::zero()));
            QObject *object = it->object;
            QTimerEvent event(id);
            QCoreApplication::sendEvent(object, &event);
            ++fired;
        }
        return fired;
    }

    int m_epoll = -1;
    int m_wake = -1;
    std::atomic<bool> m_interrupted{false};
    std::atomic<bool> m_wakeSent{false};
    QHash<int, Fd> m_fds;
    std::vector<int> m_changed;
    std::vector<epoll_event> m_events = std::vector<epoll_event>(kEventsPerWait);   // read before any is acted on
    std::vector<Timer> m_timers;
    std::vector<std::vector<QSocketNotifier *> *> m_activating;
};

} // namespace

QAbstractEventDispatcher *createServerEventDispatcher()
{
    return new EpollEventDispatcher;
}

} // namespace devserver

#else

namespace devserver {

QAbstractEventDispatcher *createServerEventDispatcher()
{
    return nullptr;
}

} // namespace devserver

#endif
