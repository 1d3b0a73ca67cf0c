#pragma once

// Grouped requests that arrive together run as one group: one SQL transaction with a savepoint
// for each request, one commit, and only after it their answers and IM frames. A refused request
// is undone alone; when the commit fails, every request of the group is answered with an error.

#include "dev_server.h"

#include <functional>
#include <vector>

namespace devserver {

class ActionGroup {
public:
    using Answer = std::function<void(const ApiReply &)>;

    explicit ActionGroup(DevServer &server) : m_server(server) {}

    // Queues the request; the group runs once this turn of the event loop is over.
    void add(const ApiHandler &handler, ApiRequest request, Answer answer);
    // Runs what is queued. Called before any other request is handled, so that requests still
    // take effect in the order they arrived.
    void run();
    bool pending() const { return !m_queue.empty(); }
    const GroupFigures &figures() const { return m_figures; }

private:
    struct Queued {
        ApiHandler handler;
        ApiRequest request;
        Answer answer;
    };

    void runChunk(std::vector<Queued> chunk);

    DevServer &m_server;
    std::vector<Queued> m_queue;
    bool m_scheduled = false;
    GroupFigures m_figures;
};

} // namespace devserver
