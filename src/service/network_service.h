#pragma once

// Watches the machine's network connectivity and keeps its latest state.

#include "utils/stream.h"

#include <QList>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

enum class NetworkStatus { unknown, connected, disconnected };
enum class NetworkType { none, wifi, ethernet, mobile, vpn, bluetooth, other };

// One kind of connection the platform reports.
enum class ConnectivityResult { none, wifi, ethernet, mobile, vpn, bluetooth, other };

QString networkStatusText(NetworkStatus s);
QString connectivityListText(const QList<ConnectivityResult> &list);

struct ConnectivityFold {
    NetworkStatus status = NetworkStatus::unknown;
    NetworkType type = NetworkType::none;
    bool online = false;
    bool operator==(const ConnectivityFold &) const = default;
};

// Empty or containing none: disconnected. Otherwise connected, with the first of
// wifi, ethernet, mobile, vpn, bluetooth present, else other.
ConnectivityFold foldConnectivity(const QList<ConnectivityResult> &results);

class NetworkService : public QObject {
    Q_OBJECT
public:
    static NetworkService &instance();
    NetworkService();
    ~NetworkService() override;

    // Asks the platform once, then follows its changes for the rest of the run.
    QCoro::Task<> init();

    const utils::ReplaySubject<NetworkStatus> &networkStatus() const { return m_status; }
    const utils::ReplaySubject<NetworkType> &networkType() const { return m_type; }
    const utils::ReplaySubject<bool> &isOnline() const { return m_online; }

    void onConnectivityChanged(const QList<ConnectivityResult> &results);

private:
    void checkConnectivity();
    // What the platform reports now; nullopt while it does not know.
    static std::optional<QList<ConnectivityResult>> platformConnectivity();

    utils::ReplaySubject<NetworkStatus> m_status{NetworkStatus::unknown};
    utils::ReplaySubject<NetworkType> m_type{NetworkType::none};
    utils::ReplaySubject<bool> m_online{false};
    bool m_listening = false;
    bool m_checkPending = false;
};
