#pragma once

// One fetch per id at a time, later callers wait for it; a thrown fetch is tried once
// more after 1 s. Users and groups load alike.

#include "service/biz/biz_context.h"
#include "utils/clock.h"
#include "utils/completer.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>

template <class Info>
class SharedLoads {
public:
    using Record = std::shared_ptr<const Info>;

    // fetch stores what it found; lookup answers the cached record afterwards (or none).
    QCoro::Task<Record> run(QString id, const BizContext &ctx, std::function<QCoro::Task<>(QString)> fetch,
                            std::function<Record(const QString &)> lookup, const char *what)
    {
        if (m_loading.contains(id)) {
            auto waiter = m_waiters.value(id);
            m_waiters.insert(id, waiter);
            co_return co_await waiter.wait();
        }

        const BizContext::Guard g = ctx.guard();
        m_loading.insert(id);
        std::exception_ptr failure;
        bool retry = false;
        try {
            co_await fetch(id);
        } catch (const std::exception &e) {
            biz::warn(biz::kLog + QString::fromLatin1(what) + " failed, retrying: " + biz::errorText(e));
            retry = true;
            failure = std::current_exception();
        } catch (...) {
            failure = std::current_exception();
        }
        if (retry && g.ok()) {
            co_await utils::delay(1000);
            if (!g.alive)
                co_return std::make_shared<Info>(id);
            failure = nullptr;
            try {
                co_await fetch(id);
            } catch (...) {
                failure = std::current_exception();
            }
        }

        if (!g.alive)
            co_return std::make_shared<Info>(id);
        Record result = g.ok() ? lookup(id) : nullptr;
        if (!result)
            result = std::make_shared<Info>(id);
        // After clear() the waiters were already failed and the sets belong to the next session.
        if (g.ok()) {
            auto waiter = m_waiters.take(id);
            m_loading.remove(id);
            if (failure)
                waiter.fail(failure);
            else
                waiter.complete(result);
        }
        if (failure)
            std::rethrow_exception(failure);
        co_return result;
    }

    // Waiting callers receive "BizDataProvider cleared"; the running loads end on their own.
    void clear()
    {
        m_loading.clear();
        const auto waiters = std::exchange(m_waiters, {});
        for (auto w : waiters)
            w.fail(std::runtime_error("BizDataProvider cleared"));
    }

private:
    QSet<QString> m_loading;
    QHash<QString, utils::Completer<Record>> m_waiters;
};
