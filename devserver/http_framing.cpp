/*
 * Cuts what one side of a link sends into pieces, without keeping bodies. next() hands the input
 * to a reader for heads, lines, frames or body bytes according to the state, and the readers move
 * the state on. The caller drops the used bytes of each piece and calls again with the rest.
 * headPiece collects a head, and readHead works out from it the body length that chooses the next
 * state. m_remaining counts down body, chunk and frame payload bytes alike, while m_line carries a
 * half-read chunk line or frame header over to the next call.
 */
#include "http_framing.h"

#include <algorithm>
#include <limits>
#include <utility>

namespace devserver {

namespace {

// Bounds m_line for a chunk size line or a trailer line, CRLF included, so a line that never ends
// cannot grow it without limit.
constexpr qsizetype kMaxChunkLineBytes = 1024;

// Eighteen digits at most: 999999999999999999 is still below the qint64 maximum, so the toLongLong
// in readHead cannot overflow. Signs, inner spaces and an empty value are refused too.
bool digitsOnly(const QByteArray &v)
{
    if (v.isEmpty() || v.size() > 18)
        return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool sameName(const QByteArray &a, QByteArrayView b)
{
    return QByteArrayView(a).compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

QByteArray HttpHead::value(QByteArrayView name) const
{
    for (const auto &[n, v] : fields) {
        if (sameName(n, name))
            return v;
    }
    return {};
}

int HttpHead::count(QByteArrayView name) const
{
    return int(std::count_if(fields.begin(), fields.end(), [&](const auto &f) { return sameName(f.first, name); }));
}

// Looks at every field of that name, not just the first, because a list may be spread over
// repeated fields.
bool HttpHead::hasToken(QByteArrayView name, QByteArrayView token) const
{
    for (const auto &[n, v] : fields) {
        if (!sameName(n, name))
            continue;
        for (const QByteArray &t : v.split(',')) {
            if (QByteArrayView(t.trimmed()).compare(token, Qt::CaseInsensitive) == 0)
                return true;
        }
    }
    return false;
}

int HttpHead::status() const
{
    if (!startLine.startsWith("HTTP/"))
        return 0;
    // "HTTP/1.1 404 Not Found" gives 404. A missing or non-numeric second word gives 0, which
    // readHead refuses as being below 100.
    return startLine.split(' ').value(1).toInt();
}

HttpFraming::HttpFraming(Role role, qint64 maxHeadBytes)
    : m_role(role), m_maxHeadBytes(maxHeadBytes), m_state(role == Role::WebSocket ? State::FrameHeader : State::Head)
{
}

// Clearing m_upgrade also makes upgraded() false again. The parsed head stays readable through
// head(), but rawHead() is empty from here on.
void HttpFraming::toWebSocket()
{
    m_role = Role::WebSocket;
    m_state = State::FrameHeader;
    m_headBytes.clear();
    m_line.clear();
    m_upgrade = false;
}

// In Stopped, next() returns a More piece with nothing used, so a caller's loop has to end on that
// rather than wait for progress.
HttpFraming::Piece HttpFraming::fail(Error error, qsizetype used)
{
    m_state = State::Stopped;
    Piece p;
    p.kind = Piece::Kind::Error;
    p.error = error;
    p.used = used;
    return p;
}

HttpFraming::Piece HttpFraming::endPiece(qsizetype used)
{
    // An upgrading message stops the reader and keeps its head bytes, so upgraded() holds and
    // rawHead() still answers. After any other message the bytes go, which is what makes between()
    // true.
    m_state = m_upgrade ? State::Stopped : State::Head;
    if (!m_upgrade)
        m_headBytes.clear();
    Piece p;
    p.kind = Piece::Kind::End;
    p.used = used;
    return p;
}

HttpFraming::Piece HttpFraming::next(QByteArrayView input)
{
    switch (m_state) {
    case State::Head:
        return headPiece(input);
    case State::Body:
        return bodyPiece(input, State::End);
    case State::ChunkData:
        return bodyPiece(input, State::ChunkEnd);
    case State::FramePayload:
        return bodyPiece(input, State::FrameHeader);
    // There is no length to count down, so this state is never left by reading and no End piece
    // comes: the close of the link ends the body.
    case State::UntilClose: {
        Piece p;
        if (!input.isEmpty()) {
            p.kind = Piece::Kind::Body;
            p.data = input;
            p.used = input.size();
        }
        return p;
    }
    case State::ChunkSize:
    case State::ChunkEnd:
    case State::Trailer:
        return linePiece(input);
    case State::FrameHeader:
        return framePiece(input);
    // Comes after the last body byte or after a head without a body. It needs no input, so the
    // caller has to call once more even when its bytes are used up.
    case State::End:
        return endPiece(0);
    case State::Stopped:
        break;
    }
    return {};
}

HttpFraming::Piece HttpFraming::headPiece(QByteArrayView input)
{
    qsizetype skipped = 0;
    // A client may send a blank line between requests (after a body, say); it is no part of a head.
    if (m_headBytes.isEmpty() && m_role == Role::Requests) {
        while (skipped < input.size() && (input.at(skipped) == '\r' || input.at(skipped) == '\n'))
            ++skipped;
    }
    // What earlier calls already brought. The append below may also take in bytes that follow the
    // head; they are cut off again and not counted as used.
    const qsizetype before = m_headBytes.size();
    const qsizetype take = std::min<qsizetype>(input.size() - skipped, m_maxHeadBytes - before);
    m_headBytes.append(input.sliced(skipped, take));
    // Steps back three bytes because the blank line may be split between inputs: with "\r\n\r"
    // held and "\n" arriving, the match begins at before - 3.
    const qsizetype end = m_headBytes.indexOf("\r\n\r\n", std::max<qsizetype>(0, before - 3));
    if (end < 0) {
        if (m_headBytes.size() >= m_maxHeadBytes)
            return fail(Error::HeadTooLarge, skipped + take);
        Piece p;
        p.used = skipped + take;
        return p;
    }
    m_headBytes.truncate(end + 4);
    Piece p;
    // With 10 bytes held and the blank line found at 36, the head is 40 bytes long and this input
    // gave 30 of them, plus any skipped line ends.
    p.used = skipped + (end + 4 - before);
    if (const Error e = readHead(); e != Error::None)
        return fail(e, p.used);
    p.kind = Piece::Kind::Head;
    m_state = m_length > 0                ? State::Body
              : m_length == kChunked     ? State::ChunkSize
              : m_length == kUntilClose  ? State::UntilClose
                                         : State::End;
    // The negative markers become 0 here; for a chunked body linePiece sets the count anew with
    // each size line.
    m_remaining = std::max<qint64>(0, m_length);
    return p;
}

HttpFraming::Error HttpFraming::readHead()
{
    m_head = {};
    m_upgrade = false;
    const QByteArray text = m_headBytes.left(m_headBytes.size() - 4);
    qsizetype at = 0;
    bool first = true;
    // The last line has no CRLF of its own in text, so eol falls back to the end and at then
    // passes text.size(), which ends the loop.
    while (at <= text.size()) {
        qsizetype eol = text.indexOf("\r\n", at);
        if (eol < 0)
            eol = text.size();
        const QByteArray line = text.mid(at, eol - at);
        at = eol + 2;
        if (std::exchange(first, false)) {
            m_head.startLine = line;
            continue;
        }
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_head.fields.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
    }

    const QList<QByteArray> parts = m_head.startLine.split(' ');
    int status = 0;
    if (m_role == Role::Requests) {
        if (parts.size() != 3 || parts.at(0).isEmpty() || parts.at(1).isEmpty() || !parts.at(2).startsWith("HTTP/"))
            return Error::BadStartLine;
    } else {
        status = m_head.status();
        if (parts.size() < 2 || status < 100 || status > 999)
            return Error::BadStartLine;
    }

    // A repeated length is refused even when both values agree, and so is a length beside
    // Transfer-Encoding: two measures of one body could disagree on where the next message starts.
    const int lengths = m_head.count("content-length");
    const QByteArray length = m_head.value("content-length");
    const QByteArray transfer = m_head.value("transfer-encoding").toLower();
    if (lengths > 1 || (lengths == 1 && !digitsOnly(length)) || (lengths == 1 && !transfer.isEmpty()))
        return Error::BadLength;
    if (!transfer.isEmpty() && transfer != "chunked")
        return Error::BadTransferEncoding;
    // What follows this head is no body but frames, so the length is 0 and the End piece stops the
    // reader.
    if (m_role == Role::Requests && m_head.value("upgrade").toLower() == "websocket") {
        m_upgrade = true;
        m_length = 0;
        return Error::None;
    }
    if (status >= 100 && status < 200) {
        // An interim answer has no body; a switch of protocols ends HTTP on the link.
        m_upgrade = status == 101;
        m_length = 0;
    } else if (!transfer.isEmpty()) {
        m_length = kChunked;
    } else if (lengths == 1) {
        // Followed even where no body belongs (a 204): the bytes written are what the link carries.
        m_length = length.toLongLong();
    } else if (status == 204 || status == 304) {
        m_length = 0;
    } else {
        m_length = m_role == Role::Answers ? kUntilClose : 0;
    }
    return Error::None;
}

// The piece's data is a view, valid only as long as the caller's input. With 10 bytes remaining
// and 4 in the input, it hands out 4, leaves 6 and keeps the state; only at 0 does the state
// become the one given in after.
HttpFraming::Piece HttpFraming::bodyPiece(QByteArrayView input, State after)
{
    Piece p;
    const qsizetype take = qsizetype(std::min<qint64>(m_remaining, input.size()));
    if (take == 0)
        return p;
    p.kind = Piece::Kind::Body;
    p.data = input.first(take);
    p.used = take;
    m_remaining -= take;
    if (m_remaining == 0)
        m_state = after;
    return p;
}

// Goes byte by byte so that it never takes anything beyond the line, since chunk data starts right
// after it. One call may pass the CRLF that closes a chunk and go on into the next size line.
HttpFraming::Piece HttpFraming::linePiece(QByteArrayView input)
{
    qsizetype i = 0;
    while (i < input.size()) {
        m_line.append(input.at(i++));
        if (m_state == State::ChunkEnd) {
            if (m_line.size() < 2)
                continue;
            if (m_line != "\r\n")
                return fail(Error::BadChunk, i);
            m_line.clear();
            m_state = State::ChunkSize;
            continue;
        }
        if (m_line.size() > kMaxChunkLineBytes)
            return fail(Error::BadChunk, i);
        if (!m_line.endsWith("\r\n"))
            continue;
        const QByteArray line = m_line.chopped(2);
        m_line.clear();
        Piece p;
        p.used = i;
        if (m_state == State::Trailer) {
            // Trailer fields are read and dropped; only the empty line ends the message.
            if (!line.isEmpty())
                continue;
            return endPiece(i);
        }
        // Anything after a semicolon is ignored, so "1a;x=y" gives 26. Fifteen hex digits are at
        // most 60 bits and fit a qint64, and signs are refused because toLongLong would take them.
        const QByteArray size = line.split(';').value(0).trimmed();
        bool ok = !size.isEmpty() && size.size() <= 15 && !size.startsWith('-') && !size.startsWith('+');
        const qint64 n = ok ? size.toLongLong(&ok, 16) : 0;
        if (!ok || n < 0)
            return fail(Error::BadChunk, i);
        p.kind = Piece::Kind::Chunk;
        p.size = n;
        m_remaining = n;
        // Size 0 marks the last chunk: no data and no closing CRLF of its own follow, only trailer
        // lines.
        m_state = n == 0 ? State::Trailer : State::ChunkData;
        return p;
    }
    Piece p;
    p.used = i;
    return p;
}

HttpFraming::Piece HttpFraming::framePiece(QByteArrayView input)
{
    qsizetype i = 0;
    while (i < input.size()) {
        m_line.append(input.at(i++));
        if (m_line.size() < 2)
            continue;
        const auto second = quint8(m_line.at(1));
        // The low seven bits are the length itself up to 125, while 126 and 127 announce 2 or 8
        // length bytes, highest first: 126, 0x01, 0x00 means 256.
        const int lengthBytes = (second & 0x7f) == 126 ? 2 : (second & 0x7f) == 127 ? 8 : 0;
        const bool masked = (second & 0x80) != 0;
        // The four mask bytes are waited for as part of the header but not kept; the payload comes
        // out as it was sent, still masked.
        if (m_line.size() < 2 + lengthBytes + (masked ? 4 : 0))
            continue;
        quint64 length = second & 0x7f;
        if (lengthBytes > 0) {
            length = 0;
            for (int k = 0; k < lengthBytes; ++k)
                length = (length << 8) | quint8(m_line.at(2 + k));
        }
        Piece p;
        p.used = i;
        // A length with its top bit set would turn negative in p.size and m_remaining.
        if (length > quint64(std::numeric_limits<qint64>::max()))
            return fail(Error::FrameTooLong, i);
        p.kind = Piece::Kind::Frame;
        p.opcode = quint8(m_line.at(0)) & 0x0f;
        p.masked = masked;
        p.size = qint64(length);
        m_line.clear();
        m_remaining = p.size;
        // An empty frame gets no Body piece; the next header follows at once.
        m_state = p.size > 0 ? State::FramePayload : State::FrameHeader;
        return p;
    }
    Piece p;
    p.used = i;
    return p;
}

} // namespace devserver
