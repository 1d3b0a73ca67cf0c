// Decodes 10,000 order records from one answer body, the way the order cache
// receives them, and prints how long parsing and decoding took.

#include "domain/entities/order_detail.h"
#include "utils/json_reader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>

// Builds a synthetic answer body in memory, then times three steps over it: Qt's own parser as a
// reference, json::parse, and OrderDetail::fromJson for each element of the data array. Building
// and serialising the body happen before the timer starts, so they are in none of the figures. The
// exit code is 0 when the decoded list holds kCount orders and 1 otherwise.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    constexpr int kCount = 10000;

    QJsonArray orders;
    for (int i = 0; i < kCount; ++i) {
        QJsonObject o;
        // The counter is padded with zeros to eight digits, so i = 42 gives P202400000042 and
        // order numbers keep one length.
        o.insert("order_no", QStringLiteral("P2024%1").arg(i, 8, 10, QLatin1Char('0')));
        o.insert("tid", QString::number(100000 + i));
        o.insert("merchant_accid", QStringLiteral("m%1").arg(i % 50));
        o.insert("player_accid", i % 3 ? QStringLiteral("p%1").arg(i % 70) : QString());
        o.insert("customer_service_accid", QStringLiteral("cs1"));
        // Even rows carry the amount as text and odd rows as a number, so the decoder meets both
        // forms: i = 0 gives "99.50" and i = 1 gives 101.5.
        o.insert("amount", i % 2 ? QJsonValue(100.5 + i) : QJsonValue(QString::number(99.5 + i, 'f', 2)));
        o.insert("deposit", "10.00");
        o.insert("fee", 1.5);
        o.insert("player_amount", 0);
        o.insert("merchant_settlement", 0);
        o.insert("deadline", "2024-06-01 18:00:00");
        o.insert("remark", QStringLiteral("代练到钻石段位，第%1单").arg(i));
        o.insert("status", (i % 6) + 1);
        o.insert("created_at", "2024-05-01 10:00:00");
        o.insert("pending_amount", i % 5 ? QJsonValue(QJsonValue::Null) : QJsonValue("120.00"));
        o.insert("merchant_rating", i % 7 ? QJsonValue(QJsonValue::Null) : QJsonValue(5));
        orders.append(o);
    }
    QJsonObject envelope;
    envelope.insert("code", 0);
    envelope.insert("data", orders);
    const QByteArray body = QJsonDocument(envelope).toJson(QJsonDocument::Compact);

    QElapsedTimer timer;
    timer.start();
    QJsonDocument::fromJson(body);
    std::printf("  reference QJsonDocument::fromJson (first, cold): %lld ms\n", timer.elapsed());
    timer.restart();
    const auto parsed = json::parse(body);
    const qint64 parseMs = timer.elapsed();
    const QJsonArray list = parsed->toObject().value("data").toArray();

    timer.restart();
    QList<OrderDetail> decoded;
    // Reserving up front keeps the list's regrowth out of the decode time.
    decoded.reserve(list.size());
    for (const QJsonValue &v : list)
        decoded.append(OrderDetail::fromJson(v));
    const qint64 decodeNs = timer.nsecsElapsed();

    std::printf("bench_decode_orders: %d orders, body %lld bytes\n", int(decoded.size()), qint64(body.size()));
    std::printf("  parse:  %lld ms\n", parseMs);
    std::printf("  decode: %.2f ms (%.2f us per order)\n", decodeNs / 1e6, decodeNs / 1e3 / kCount);
    return decoded.size() == kCount ? 0 : 1;
}
