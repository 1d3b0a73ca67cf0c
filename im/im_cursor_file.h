#pragma once

// The event cursor of this device in a file of its own, written on a worker: a live event
// must not wait for the disk on the GUI thread, nor set off the local store's checkpoints.

#include <QFuture>
#include <QString>

#include <atomic>
#include <memory>
#include <optional>

namespace im::detail {

class CursorFile {
public:
    // An empty path keeps the cursor in memory only.
    explicit CursorFile(QString path);
    // Returns once every saved value is on disk.
    ~CursorFile();
    CursorFile(const CursorFile &) = delete;
    CursorFile &operator=(const CursorFile &) = delete;

    // The last value saved, else what the file holds; none when it holds no cursor.
    std::optional<qint64> value() const;
    // Returns at once; values saved while a write runs are coalesced to the last one.
    void save(qint64 cursor);
    // Waits until every value saved so far is on disk.
    void flush();

private:
    struct Shared {
        QString path;
        std::atomic<qint64> latest{-1};
        std::atomic<bool> writing{false};
    };
    static void writeLatest(const std::shared_ptr<Shared> &shared);

    std::shared_ptr<Shared> m_shared;
    bool m_saved = false;
    mutable std::optional<std::optional<qint64>> m_read;
    QFuture<void> m_write;
};

} // namespace im::detail
