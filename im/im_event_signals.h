#pragma once

// One pushed IM event (other than the kick, which ends the login) as the signal of the service
// it concerns, with the records it carries (the conversation ones also written into the copy).

#include <QJsonObject>
#include <QString>

namespace im::detail {

class Core;

class EventSignals {
public:
    explicit EventSignals(Core &core) : m_core(core) {}
    void announce(const QString &event, const QJsonObject &data);

private:
    Core &m_core;
};

} // namespace im::detail
