/*
 * Turns what Qt's QNetworkInformation reports into three replayed values: status, type and an
 * online flag. A change signal schedules one deferred check; that check reads the platform as a
 * list of connection kinds, folds the list into one state and publishes it. When the platform
 * knows nothing, or no backend loads, the check publishes nothing and the last values stand.
 * init() has to run for changes to be followed, and running it again only repeats the check.
 */
#include "service/network_service.h"

#include <QDebug>
#include <QNetworkInformation>
#include <QTimer>

QString networkStatusText(NetworkStatus s)
{
    switch (s) {
    case NetworkStatus::connected:
        return QStringLiteral("NetworkStatus.connected");
    case NetworkStatus::disconnected:
        return QStringLiteral("NetworkStatus.disconnected");
    case NetworkStatus::unknown:
        break;
    }
    return QStringLiteral("NetworkStatus.unknown");
}

namespace {

QString resultName(ConnectivityResult r)
{
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added kind here; until it gets a case it would print as "other".
    switch (r) {
    case ConnectivityResult::none:
        return QStringLiteral("none");
    case ConnectivityResult::wifi:
        return QStringLiteral("wifi");
    case ConnectivityResult::ethernet:
        return QStringLiteral("ethernet");
    case ConnectivityResult::mobile:
        return QStringLiteral("mobile");
    case ConnectivityResult::vpn:
        return QStringLiteral("vpn");
    case ConnectivityResult::bluetooth:
        return QStringLiteral("bluetooth");
    case ConnectivityResult::other:
        break;
    }
    return QStringLiteral("other");
}

} // namespace

QString connectivityListText(const QList<ConnectivityResult> &list)
{
    QStringList names;
    for (auto r : list)
        names << QStringLiteral("ConnectivityResult.") + resultName(r);
    return QStringLiteral("[") + names.join(QStringLiteral(", ")) + QStringLiteral("]");
}

ConnectivityFold foldConnectivity(const QList<ConnectivityResult> &results)
{
    // A none wins over whatever else is in the list: {wifi, none} folds to disconnected, just as
    // an empty list does.
    if (results.isEmpty() || results.contains(ConnectivityResult::none))
        return {NetworkStatus::disconnected, NetworkType::none, false};
    static const std::pair<ConnectivityResult, NetworkType> kPreference[] = {
        {ConnectivityResult::wifi, NetworkType::wifi},         {ConnectivityResult::ethernet, NetworkType::ethernet},
        {ConnectivityResult::mobile, NetworkType::mobile},     {ConnectivityResult::vpn, NetworkType::vpn},
        {ConnectivityResult::bluetooth, NetworkType::bluetooth},
    };
    // The table's order decides, not the list's: {vpn, wifi} gives wifi, because wifi is tried
    // first. A list holding just other matches no row and falls through to connected with type
    // other.
    for (const auto &[result, type] : kPreference)
        if (results.contains(result))
            return {NetworkStatus::connected, type, true};
    return {NetworkStatus::connected, NetworkType::other, true};
}

NetworkService &NetworkService::instance()
{
    // Never deleted, so no destructor runs at static teardown and references handed out stay valid
    // until the process ends.
    static NetworkService *service = new NetworkService;
    return *service;
}

NetworkService::NetworkService() = default;
NetworkService::~NetworkService() = default;

QCoro::Task<> NetworkService::init()
{
    qDebug().noquote() << QStringLiteral("[NetworkService] 初始化...");
    if (QNetworkInformation::instance() || QNetworkInformation::loadDefaultBackend()) {
        if (!m_listening) {
            auto *info = QNetworkInformation::instance();
            // One change often moves reachability and medium together: fold it once.
            auto schedule = [this] {
                if (std::exchange(m_checkPending, true))
                    return;
                // The zero timer fires once control is back in the event loop, so signals raised
                // together find the flag set and add no second check. Clearing the flag before the
                // check lets a change signalled during it schedule another.
                QTimer::singleShot(0, this, [this] {
                    m_checkPending = false;
                    checkConnectivity();
                });
            };
            connect(info, &QNetworkInformation::reachabilityChanged, this, schedule);
            connect(info, &QNetworkInformation::transportMediumChanged, this, schedule);
            m_listening = true;
        }
    }
    checkConnectivity();
    qDebug().noquote() << QStringLiteral("[NetworkService] 初始化完成，当前状态: ") + networkStatusText(m_status.value());
    co_return;
}

void NetworkService::checkConnectivity()
{
    if (const auto results = platformConnectivity())
        onConnectivityChanged(*results);
}

std::optional<QList<ConnectivityResult>> NetworkService::platformConnectivity()
{
    auto *info = QNetworkInformation::instance();
    if (!info)
        return std::nullopt;
    switch (info->reachability()) {
    case QNetworkInformation::Reachability::Unknown:
        return std::nullopt;
    case QNetworkInformation::Reachability::Disconnected:
        return QList<ConnectivityResult>{ConnectivityResult::none};
    default:
        break;
    }
    // Whatever reachability is left, local network or internet, counts as connected, and the
    // medium just picks the type. An unknown medium becomes other, so it still folds to online.
    switch (info->transportMedium()) {
    case QNetworkInformation::TransportMedium::Ethernet:
        return QList<ConnectivityResult>{ConnectivityResult::ethernet};
    case QNetworkInformation::TransportMedium::Cellular:
        return QList<ConnectivityResult>{ConnectivityResult::mobile};
    case QNetworkInformation::TransportMedium::WiFi:
        return QList<ConnectivityResult>{ConnectivityResult::wifi};
    case QNetworkInformation::TransportMedium::Bluetooth:
        return QList<ConnectivityResult>{ConnectivityResult::bluetooth};
    default:
        return QList<ConnectivityResult>{ConnectivityResult::other};
    }
}

void NetworkService::onConnectivityChanged(const QList<ConnectivityResult> &results)
{
    qDebug().noquote() << QStringLiteral("[NetworkService] 网络变化: ") + connectivityListText(results);
    const ConnectivityFold f = foldConnectivity(results);
    if (f.status == NetworkStatus::disconnected) {
        m_status.publish(f.status);
        m_type.publish(f.type);
        m_online.publish(false);
        return;
    }
    m_status.publish(f.status);
    // Online goes out before type here, so by the time a new type is published the flag is already
    // true.
    m_online.publish(true);
    m_type.publish(f.type);
}

#include "moc_network_service.cpp"
