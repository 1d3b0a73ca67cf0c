#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <utility>

namespace devserver {

// A message head as it came: its first line and its fields (names as sent, values trimmed).
struct HttpHead {
    QByteArray startLine;
    QList<std::pair<QByteArray, QByteArray>> fields;

    // The first field of that name, in any case; empty when there is none.
    QByteArray value(QByteArrayView name) const;
    int count(QByteArrayView name) const;
    // Whether a comma-separated field holds the token, in any case ("Connection: TE, close").
    bool hasToken(QByteArrayView name, QByteArrayView token) const;
    // An answer's status code; 0 for a request.
    int status() const;
};

// The framing of what one side of an HTTP/1.1 link sends: a client's requests, a server's answers
// or, after an upgrade, a client's WebSocket frames. Fed the bytes in any split, it tells piece by
// piece what they are; of them it keeps only the head being read (and a chunk line or a frame header).
class HttpFraming {
public:
    enum class Role { Requests, Answers, WebSocket };
    enum class Error { None, HeadTooLarge, BadStartLine, BadLength, BadTransferEncoding, BadChunk, FrameTooLong };

    struct Piece {
        enum class Kind {
            More,   // all of the input was taken, the piece goes on in the next (or none is read any more)
            Head,   // a message's head is whole: head(), bodyLength()
            Chunk,  // a chunk's size line (0: the last one)
            Body,   // bytes of the body or of a frame's payload
            End,    // the message is whole
            Frame,  // a WebSocket frame's header
            Error,
        };
        Kind kind = Kind::More;
        qsizetype used = 0;          // the input bytes this piece took
        QByteArrayView data;         // Body: the bytes, a view into the input
        qint64 size = 0;             // Chunk: its size; Frame: its payload's length
        quint8 opcode = 0;           // Frame
        bool masked = false;         // Frame
        Error error = Error::None;   // Error
    };

    static constexpr qint64 kUntilClose = -2;
    static constexpr qint64 kChunked = -1;

    // maxHeadBytes: the longest head taken, its blank last line included.
    explicit HttpFraming(Role role, qint64 maxHeadBytes = 64 * 1024);

    // The next piece of `input`, which goes on where the last piece's bytes ended. After an Error,
    // or the end of a message that upgrades the link, it takes nothing more (More, nothing used)
    // until told what follows (toWebSocket).
    Piece next(QByteArrayView input);

    Role role() const { return m_role; }
    // The head of the message being read, after its Head piece, and its bytes as they came.
    const HttpHead &head() const { return m_head; }
    const QByteArray &rawHead() const { return m_headBytes; }
    // The body's declared length after a Head piece: bytes, kChunked, or kUntilClose (an answer
    // that ends with the link).
    qint64 bodyLength() const { return m_length; }
    // Nothing of the next message came yet.
    bool between() const { return m_state == State::Head && m_headBytes.isEmpty(); }
    // The message being read upgrades the link (a client's "Upgrade: websocket", a server's 101) ...
    bool upgrades() const { return m_upgrade; }
    // ... and it was read whole: what follows is not HTTP.
    bool upgraded() const { return m_upgrade && m_state == State::Stopped; }
    // What follows is a client's WebSocket frames.
    void toWebSocket();

private:
    enum class State { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer, UntilClose, End, Stopped, FrameHeader, FramePayload };

    Piece headPiece(QByteArrayView input);
    Piece linePiece(QByteArrayView input);
    Piece framePiece(QByteArrayView input);
    Piece bodyPiece(QByteArrayView input, State after);
    Piece fail(Error error, qsizetype used);
    Piece endPiece(qsizetype used);
    Error readHead();

    Role m_role;
    qint64 m_maxHeadBytes;
    State m_state;
    QByteArray m_headBytes;     // the head being read, kept with its message
    QByteArray m_line;          // a chunk line or frame header being read
    HttpHead m_head;
    qint64 m_length = 0;
    qint64 m_remaining = 0;
    bool m_upgrade = false;
};

} // namespace devserver
