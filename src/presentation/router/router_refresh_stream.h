#pragma once

// Notifies on every change of any of the streams it was given; an event equal
// to the one before it on the same stream is dropped.

#include "utils/stream.h"

#include <functional>

class RouterRefreshStream {
public:
    explicit RouterRefreshStream(std::function<void()> notify) : m_notify(std::move(notify)) {}

    template <class T>
    void add(const utils::Stream<T> &stream)
    {
        m_subscriptions += stream.distinct().listen([this](const T &) {
            if (m_notify)
                m_notify();
        });
    }

    void cancel() { m_subscriptions.clear(); }

private:
    std::function<void()> m_notify;
    utils::SubscriptionBag m_subscriptions;
};
