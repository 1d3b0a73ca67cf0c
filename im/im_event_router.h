#pragma once

// Turns one pushed IM event (other than the kick, which ends the login) into the records the
// copy keeps and the signals of the services it concerns.

#include <QJsonObject>
#include <QString>

namespace im::detail {

class Core;

class EventRouter {
public:
    explicit EventRouter(Core &core) : m_core(core) {}
    void route(const QString &event, const QJsonObject &data);

private:
    Core &m_core;
};

} // namespace im::detail
