#include "im_cursor_file.h"

#include <QLoggingCategory>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace im::detail {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

namespace {

// Every value takes the same bytes (right-aligned digits and a newline), so a write replaces
// the one before whole and the file never needs cutting. 20 digits and a sign hold any qint64.
constexpr qsizetype kRecordBytes = 22;

QByteArray record(qint64 v)
{
    return QByteArray::number(v).rightJustified(kRecordBytes - 1, ' ') + '\n';
}

bool syncToDisk(int fd)
{
#ifdef Q_OS_WIN
    return ::_commit(fd) == 0;
#else
    return ::fdatasync(fd) == 0;
#endif
}

} // namespace

CursorFile::CursorFile(QString path) : m_path(std::move(path)) {}

CursorFile::~CursorFile()
{
    flush();
}

std::optional<qint64> CursorFile::value() const
{
    if (m_saved)
        return m_saved;
    if (!m_read) {
        m_read.emplace();
        QFile f(m_path);
        if (!m_path.isEmpty() && f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const qint64 v = f.read(64).trimmed().toLongLong(&ok);
            if (ok)
                *m_read = v;
        }
    }
    return *m_read;
}

void CursorFile::failed()
{
    // Once, until a value is written again: a value that did not go is written with the next.
    if (!m_failing)
        qCWarning(lcStore) << "[im] cannot save the event cursor:" << m_file.errorString();
    m_failing = true;
}

bool CursorFile::openForWrites()
{
    if (m_file.isOpen())
        return true;
    if (m_path.isEmpty())
        return false;
    m_file.setFileName(m_path);
    const bool existed = m_file.exists();
    // Unbuffered: each value goes to the system at once, not when a buffer fills.
    if (!m_file.open(QIODevice::ReadWrite | QIODevice::Unbuffered)) {
        failed();
        return false;
    }
    // A longer file (an earlier version wrote the bare number and a newline) is cut to one record.
    if (m_file.size() > kRecordBytes && !m_file.resize(kRecordBytes))
        qCWarning(lcStore) << "[im] cannot cut the event cursor file:" << m_file.errorString();
    // A new file is synced once with its first value, so a power cut does not leave it empty.
    m_syncNext = !existed;
    return true;
}

void CursorFile::save(qint64 cursor)
{
    m_saved = cursor;
    if (!openForWrites())
        return;
    const QByteArray bytes = record(cursor);
    // One write at the start of the file: a crash leaves this value or the one before, whole.
    if (!m_file.seek(0) || m_file.write(bytes) != bytes.size()) {
        failed();
        m_file.close(); // opened again for the next value
        return;
    }
    m_failing = false;
    m_unsynced = true;
    if (m_syncNext) {
        m_syncNext = false;
        flush();
    }
}

void CursorFile::flush()
{
    if (!m_file.isOpen() || !m_unsynced)
        return;
    m_unsynced = false;
    ++m_syncs;
    if (!syncToDisk(m_file.handle()))
        qCWarning(lcStore) << "[im] cannot sync the event cursor to the disk";
}

} // namespace im::detail
