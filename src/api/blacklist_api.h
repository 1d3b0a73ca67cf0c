/*
 * Declares the stateless calls that add or remove one blacklisted account.
 */
#pragma once

#include "utils/result.h"

#include <QString>

#include <qcoro/qcorotask.h>

class BlacklistApi {
public:
    static QCoro::Task<Result<Unit>> add(QString accid);
    static QCoro::Task<Result<Unit>> remove(QString accid);
};
