/*
 * Collects an upload in a 64 KiB buffer and passes it to a temporary file whenever the buffer is
 * full. The calls run open(), then write() as often as needed, then finish(), which flushes the
 * rest and hands over the rewound file. m_file doubles as the state: a failed step resets it, and
 * write() and finish() refuse from then on.
 */
#include "upload_spool.h"

#include <QDir>
#include <QTemporaryFile>

namespace devserver {

namespace {

// Opened without Qt's buffer: the spool's own is the only one its bytes pass through.
class SpoolFile : public QTemporaryFile {
public:
    using QTemporaryFile::QTemporaryFile;
    bool openUnbuffered() { return QTemporaryFile::open(QIODevice::ReadWrite | QIODevice::Unbuffered); }
};

} // namespace

UploadSpool::UploadSpool(const QString &dir) : m_dir(dir.isEmpty() ? QDir::tempPath() : dir) {}

UploadSpool::~UploadSpool() = default;

bool UploadSpool::open()
{
    auto file = std::make_unique<SpoolFile>(QDir(m_dir).filePath(QStringLiteral("pexo-upload-XXXXXX")));
    const bool opened = file->openUnbuffered();
    m_file = std::move(file);
    if (!opened) {
        m_error = m_dir + QStringLiteral(": ") + m_file->errorString();
        m_file.reset();
        return false;
    }
    m_buffer.reserve(kBufferBytes);
    return true;
}

bool UploadSpool::write(QByteArrayView bytes)
{
    if (!m_file)
        return false;
    while (!bytes.isEmpty()) {
        // With 65,000 bytes buffered, a write of 1,000 fills the 536 left, flushes, and keeps 464
        // for the next round.
        const qsizetype room = kBufferBytes - m_buffer.size();
        const qsizetype take = std::min(room, bytes.size());
        m_buffer.append(bytes.first(take));
        bytes = bytes.sliced(take);
        m_size += take;
        if (m_buffer.size() == kBufferBytes && !flush())
            return false;
    }
    return true;
}

bool UploadSpool::flush()
{
    if (!m_buffer.isEmpty() && m_file->write(m_buffer) != m_buffer.size()) {
        m_error = m_file->errorString();
        m_file.reset();
        return false;
    }
    // Unlike a fresh QByteArray, this keeps the reserved capacity.
    m_buffer.resize(0);
    return true;
}

std::shared_ptr<QFile> UploadSpool::finish()
{
    if (!m_file || !flush() || !m_file->seek(0)) {
        // A failed flush() has already set m_error and reset m_file, so only a failed seek reads
        // its error here.
        if (m_file)
            m_error = m_file->errorString();
        m_file.reset();
        return nullptr;
    }
    m_buffer = QByteArray();
    return std::shared_ptr<QFile>(m_file.release());
}

} // namespace devserver
