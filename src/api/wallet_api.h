#pragma once

#include "domain/entities/wallet.h"
#include "utils/result.h"

#include <qcoro/qcorotask.h>

class WalletApi {
public:
    // A balance text of letters ends the call with a Failure ("数据格式错误: ...").
    static QCoro::Task<Result<Wallet>> getWalletInfo();
    // The new balance; the amount travels as a JSON number. A request sent again with the same
    // key (after a lost answer) gets the first one's answer instead of crediting twice.
    static QCoro::Task<Result<double>> adminRecharge(qint64 userId, double amount, QString idempotencyKey = {});
};
