#include "im_cursor_file.h"

#include <QFile>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QtConcurrent/QtConcurrentRun>

namespace im::detail {

Q_DECLARE_LOGGING_CATEGORY(lcStore)

CursorFile::CursorFile(QString path) : m_shared(std::make_shared<Shared>())
{
    m_shared->path = std::move(path);
}

CursorFile::~CursorFile()
{
    flush();
}

std::optional<qint64> CursorFile::value() const
{
    if (m_saved)
        return m_shared->latest.load();
    if (!m_read) {
        m_read.emplace();
        QFile f(m_shared->path);
        if (!m_shared->path.isEmpty() && f.open(QIODevice::ReadOnly)) {
            bool ok = false;
            const qint64 v = f.read(32).trimmed().toLongLong(&ok);
            if (ok)
                *m_read = v;
        }
    }
    return *m_read;
}

void CursorFile::save(qint64 cursor)
{
    m_saved = true;
    m_shared->latest.store(cursor);
    if (m_shared->path.isEmpty())
        return;
    // One writer at a time; a writer that is running takes the new value before it stops.
    if (!m_shared->writing.exchange(true))
        m_write = QtConcurrent::run([shared = m_shared] { writeLatest(shared); });
}

void CursorFile::flush()
{
    // The last writer started stops only once the latest value is written or a later one took over.
    m_write.waitForFinished();
}

void CursorFile::writeLatest(const std::shared_ptr<Shared> &shared)
{
    std::optional<qint64> written;
    for (;;) {
        const qint64 v = shared->latest.load();
        if (v != written) {
            QSaveFile f(shared->path);
            if (!f.open(QIODevice::WriteOnly) || f.write(QByteArray::number(v) + '\n') < 0 || !f.commit())
                qCWarning(lcStore) << "[im] cannot save the event cursor:" << f.errorString();
            written = v;
            continue;
        }
        shared->writing.store(false);
        // A value saved between the last read and the line above found the writer still running.
        if (shared->latest.load() == written || shared->writing.exchange(true))
            return;
    }
}

} // namespace im::detail
