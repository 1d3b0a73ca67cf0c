#pragma once

#include <QStringList>

namespace devserver {

class DevServer;

// Order groups of the demo world in every status 1 to 6 and one with a pending modification,
// with the demo merchant, players and customer service in their roles. Idempotent.
void seedOrderWorkflowDemo(DevServer &server, QStringList &lines);
// The demo merchant's first recharge, unless its wallet has moved already.
void seedDemoWallet(DevServer &server, QStringList &lines);
// The wallet movements the stored order's status implies: its amount taken at creation and,
// once completed, the merchant's part of the settlement given back; once voided, all of it.
void seedOrderMoney(DevServer &server, const QString &orderNo, QStringList &lines);

} // namespace devserver
