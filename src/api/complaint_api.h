#pragma once

#include "api/request_options.h"
#include "utils/result.h"

#include <qcoro/qcorotask.h>

class ComplaintApi {
public:
    // The complaint dialog sends "target_type", "target_id", "content" and "images".
    static QCoro::Task<Result<Unit>> submit(RequestBody complaint);
};
