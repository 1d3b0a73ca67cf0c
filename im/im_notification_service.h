#pragma once

#include "im_result.h"
#include "im_types.h"

#include <QObject>

namespace im {

namespace detail {
class Core;
}

// Custom notifications (kept for offline accounts) and broadcasts (online clients only).
class NotificationService : public QObject {
    Q_OBJECT
public:
    explicit NotificationService(detail::Core &core, QObject *parent = nullptr);

signals:
    void customNotificationsReceived(const QList<im::CustomNotification> &notifications);
    void broadcastNotificationsReceived(const QList<im::BroadcastNotification> &notifications);

private:
    detail::Core &m_core;
};

} // namespace im
