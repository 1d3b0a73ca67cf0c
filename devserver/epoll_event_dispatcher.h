#pragma once

// An event dispatcher for the server's thread. Qt's own dispatchers poll every open socket on
// each turn of the loop; with hundreds of IM links that poll cost more than an order action.
// This one keeps the sockets in one epoll set and is told only of those that are ready.

#include <QAbstractEventDispatcher>

namespace devserver {

// A dispatcher for the thread that runs the server (install it before the thread starts or,
// for the main thread, before QCoreApplication is made); none where epoll is missing.
QAbstractEventDispatcher *createServerEventDispatcher();

} // namespace devserver
