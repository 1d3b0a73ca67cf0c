#pragma once

// The event cursor of this device in a file of its own, rewritten in place with each value: one
// small write on the calling thread, no temporary file, no rename, no disk sync per value. A
// crash of the program keeps the last value written (it is in the system's cache); a power cut
// may leave an older one, which only makes the next sync read some events again. A value that
// could not be written goes with the next one; a file that holds no value reads as none, and
// the service then syncs the device as a new one.

#include <QFile>
#include <QString>

#include <optional>

namespace im::detail {

class CursorFile {
public:
    // An empty path keeps the cursor in memory only.
    explicit CursorFile(QString path);
    // Syncs the last value to the disk.
    ~CursorFile();
    CursorFile(const CursorFile &) = delete;
    CursorFile &operator=(const CursorFile &) = delete;

    // The last value saved, else what the file holds; none when it holds no cursor.
    std::optional<qint64> value() const;
    // Written before it returns (into the system's cache).
    void save(qint64 cursor);
    // Waits until the last value saved is on the disk.
    void flush();
    // Disk syncs so far (tests).
    int syncs() const { return m_syncs; }

private:
    bool openForWrites();
    void failed();

    QString m_path;
    QFile m_file;
    bool m_failing = false;
    bool m_syncNext = false; // a new file: its first value is synced
    bool m_unsynced = false; // written since the last sync
    int m_syncs = 0;
    std::optional<qint64> m_saved;
    mutable std::optional<std::optional<qint64>> m_read;
};

} // namespace im::detail
