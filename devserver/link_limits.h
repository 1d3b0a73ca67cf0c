#pragma once

#include <QtGlobal>

namespace devserver {

// How long a peer may take and how much may wait for it, per link. The defaults are the server's;
// tests shorten them so that a link the server gives up on is given up on within their wait.
struct LinkLimits {
    // From a link's start, or a request's first byte, to the end of the request's head.
    int headerTimeoutMs = 10'000;
    // From the end of the head to the end of the body (a 16 MiB upload takes well under a second here).
    int bodyTimeoutMs = 60'000;
    // A keep-alive link between requests, and an answer of which the peer reads nothing.
    int idleTimeoutMs = 60'000;
    // An IM link with no frame from the peer; a live client pings every few seconds.
    int imIdleTimeoutMs = 120'000;
    // A link's next request waits, and no more of its requests are read, while this much of its
    // answers waits to be sent ...
    qint64 pauseOutputBytes = 1024 * 1024;
    // ... and it is dropped past this (at least three of the largest answers, a whole uploaded file).
    qint64 maxOutputBytes = 48LL * 1024 * 1024;
    // IM frames waiting for a peer that does not read; past it the link is closed (1008).
    qint64 maxImOutputBytes = 32LL * 1024 * 1024;
    // A link closed with a close frame or an answer is cut when the peer has not finished by then.
    int closeGraceMs = 2'000;
    // At the open-file limit the listening socket rests this long before it accepts again.
    int acceptRetryMs = 200;
};

} // namespace devserver
