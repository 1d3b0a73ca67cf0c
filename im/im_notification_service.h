#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QJsonObject>
#include <QObject>

namespace im {

namespace detail {
class Core;
class EventSignals;
} // namespace detail

// Custom notifications (kept for offline accounts) and broadcasts (online clients only).
class NotificationService : public QObject {
    Q_OBJECT
public:
    explicit NotificationService(detail::Core &core, QObject *parent = nullptr);

signals:
    void customNotificationsReceived(const QList<im::CustomNotification> &notifications);
    void broadcastNotificationsReceived(const QList<im::BroadcastNotification> &notifications);

private:
    friend class detail::EventSignals;
    // A pushed event of this service's, reported (false: not one of them).
    bool takeEvent(const QString &event, const QJsonObject &data);

    detail::Core &m_core;
};

} // namespace im
