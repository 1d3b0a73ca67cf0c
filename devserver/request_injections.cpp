/*
 * Keeps planned misbehaviours in the order they were added and hands a request the earliest one
 * that matches, dropping it after its last use.
 */
#include "request_injections.h"

namespace devserver {

void RequestInjections::add(Injection injection)
{
    if (injection.times < 1)
        injection.times = 1;
    m_items.append(std::move(injection));
}

std::optional<Injection> RequestInjections::take(QHttpServerRequest::Method method, const QString &path)
{
    for (qsizetype i = 0; i < m_items.size(); ++i) {
        Injection &item = m_items[i];
        if (item.path != path || (item.method && *item.method != method))
            continue;
        // Copied before the count goes down, because removeAt would leave the reference item
        // dangling.
        Injection result = item;
        if (--item.times <= 0)
            m_items.removeAt(i);
        return result;
    }
    return std::nullopt;
}

void RequestInjections::clear()
{
    m_items.clear();
}

} // namespace devserver
