#pragma once

// Sends one prepared request over the network and reports either an answer with a
// 2xx status or a classified transport error. Time-outs run on the shared clock
// and are told apart from cancellation.

#include "api/request_options.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <variant>

class QNetworkAccessManager;

using TransportOutcome = std::variant<HttpResponse, TransportError>;

struct TransportSettings {
    QString baseUrl;
    int timeoutMs = 30000;                 // without any progress
    qint64 maxResponseBytes = 64LL * 1024 * 1024;
};

QCoro::Task<TransportOutcome> transmit(QNetworkAccessManager &network, TransportSettings settings,
                                       RequestOptions options);
