#pragma once

#include "api/request_options.h"

#include <QString>

#include <qcoro/qcorotask.h>

class TeamRepository {
public:
    static TeamRepository &instance();

    // Throws AppException with the server's message when the backend refuses.
    QCoro::Task<void> updateGroup(QString tid, RequestBody fields);

private:
    TeamRepository() = default;
};
