#pragma once

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QString>

#include <optional>

namespace devserver {

struct MultipartPart {
    QByteArray name;
    QString fileName;
    QByteArray contentType;
    qint64 offset = 0;   // where the part's bytes start in the body
    qint64 size = 0;
};

// Finds the parts of a multipart/form-data body in `body` (a file or a buffer, read at any
// place) through a buffer of a fixed size: where each part's bytes lie is found, the bytes are
// not read. None when the content type or the body is not well formed.
std::optional<QList<MultipartPart>> parseMultipart(const QByteArray &contentType, QIODevice &body);

// The bytes of one part, read in place from the body as a device of their own, open for reading
// (without a buffer of its own: each read is the body's).
class MultipartPartReader : public QIODevice {
public:
    MultipartPartReader(QIODevice &body, const MultipartPart &part);

    bool isSequential() const override { return false; }
    qint64 size() const override { return m_size; }

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QIODevice &m_body;
    qint64 m_offset;
    qint64 m_size;
};

} // namespace devserver
