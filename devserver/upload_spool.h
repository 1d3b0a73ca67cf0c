#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QFile>
#include <QString>

#include <memory>

class QTemporaryFile;

namespace devserver {

// An upload's body on its way to a temporary file. Its bytes pass through one buffer of a fixed
// size, so an upload of any size holds no more than that in memory while it arrives.
class UploadSpool {
public:
    static constexpr qsizetype kBufferBytes = 64 * 1024;

    // dir: where the file goes (empty: the temporary folder).
    explicit UploadSpool(const QString &dir);
    ~UploadSpool();
    UploadSpool(const UploadSpool &) = delete;
    UploadSpool &operator=(const UploadSpool &) = delete;

    // False, with errorString(), when no file could be made.
    bool open();
    // False, with errorString(), when the disk did not take the bytes.
    bool write(QByteArrayView bytes);
    // The whole body, open for reading at its start; null (with errorString()) when the disk failed.
    // The file goes when the last holder lets it go.
    std::shared_ptr<QFile> finish();

    qint64 size() const { return m_size; }
    QString errorString() const { return m_error; }

private:
    bool flush();

    QString m_dir;
    std::unique_ptr<QTemporaryFile> m_file;
    QByteArray m_buffer;
    qint64 m_size = 0;
    QString m_error;
};

} // namespace devserver
