#pragma once

#include <QString>

// Settings of the configured HTTP client. Tests build one directly to point the
// client at a devserver on a random port.
struct ApiConfig {
    QString baseUrl;  // scheme, host and "/api/v1"; request paths are appended to it
    QString signSalt; // shared with the backend, never sent
    int timeoutMs = 30000; // connect and receive time-out

    // The build settings: backend host + "/api/v1" and the signing salt.
    static ApiConfig fromBuildSettings();
};
