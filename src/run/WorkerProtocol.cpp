/*
 * Turns the run's messages into frames and back. Each frame is a four-byte little-endian length, a
 * kind byte and a body. Each encode function builds a body with Writer, and frame() wraps it. Each
 * decode function reads a body with Reader and gives nothing (or false) when the body is short,
 * has bytes left over, or holds a value out of range. FrameReader keeps received bytes and hands
 * out one whole frame at a time, or flags bytes that cannot be a frame.
 */
#include "run/WorkerProtocol.h"

#include <cstring>
#include <utility>

namespace vardenix {

namespace {

// The bodies are written and read by hand, not with QDataStream: a result
// a file, tens of thousands a second, and a stream makes a device (an
// object) for each. Numbers are little-endian; text is its length in
// UTF-16 units and the units, so that a name's undecodable bytes, kept as
// lone surrogates, cross unchanged.
class Writer
{
public:
    void u8(quint8 value) { m_bytes.append(static_cast<char>(value)); }
    void u32(quint32 value)
    {
        // Low byte first: 0x01020304 goes out as 04 03 02 01.
        for (int shift = 0; shift < 32; shift += 8)
            m_bytes.append(static_cast<char>((value >> shift) & 0xFF));
    }
    void i32(qint32 value) { u32(static_cast<quint32>(value)); }
    void u64(quint64 value)
    {
        u32(static_cast<quint32>(value));
        u32(static_cast<quint32>(value >> 32));
    }
    void text(const QString &value)
    {
        u32(static_cast<quint32>(value.size()));
        // The units go out as they sit in memory, two bytes each: "ab" is a count of 2 followed by
        // four bytes.
        m_bytes.append(reinterpret_cast<const char *>(value.utf16()), value.size() * 2);
    }
    void texts(const QStringList &values)
    {
        u32(static_cast<quint32>(values.size()));
        for (const QString &value : values)
            text(value);
    }
    // Moving the bytes out leaves the writer empty, so take() is meant to be the last call.
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// Reads what Writer wrote; any read past the end, or a count larger than
// what is left, marks the body bad and reads zeros from then on.
class Reader
{
public:
    explicit Reader(const QByteArray &bytes) : m_bytes(bytes) {}
    bool ok() const { return m_ok; }
    void fail() { m_ok = false; }
    bool atEnd() const { return m_at == m_bytes.size(); }

    quint8 u8()
    {
        if (!take(1))
            return 0;
        return static_cast<quint8>(m_bytes.at(m_at - 1));
    }
    quint32 u32()
    {
        if (!take(4))
            return 0;
        const auto *p = reinterpret_cast<const unsigned char *>(m_bytes.constData() + m_at - 4);
        return quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    }
    qint32 i32() { return static_cast<qint32>(u32()); }
    quint64 u64()
    {
        // The low half is read in its own statement because the operands of | are not sequenced,
        // so a single expression could read the two halves in either order.
        const quint64 low = u32();
        return low | quint64(u32()) << 32;
    }
    bool boolean()
    {
        const quint8 value = u8();
        // Any byte other than 0 or 1 marks the body bad, so a flag has exactly one encoding.
        m_ok = m_ok && value <= 1;
        return value == 1;
    }
    QString text()
    {
        const quint32 units = u32();
        // The count is checked against what is left before any QString is built, so a corrupt
        // count of four billion fails without allocating, and the position does not move.
        if (!m_ok || units > static_cast<quint32>((m_bytes.size() - m_at) / 2)) {
            m_ok = false;
            return {};
        }
        QString value(reinterpret_cast<const QChar *>(m_bytes.constData() + m_at), static_cast<qsizetype>(units));
        m_at += static_cast<qsizetype>(units) * 2;
        return value;
    }
    // A count of items each at least `smallest` bytes long.
    quint32 count(qsizetype smallest)
    {
        const quint32 n = u32();
        // No more items can follow than fit in what is left. With 10 bytes left and items of at
        // least 4 bytes, any count above 2 fails.
        if (!m_ok || n > static_cast<quint32>((m_bytes.size() - m_at) / smallest)) {
            m_ok = false;
            return 0;
        }
        return n;
    }
    QStringList texts()
    {
        QStringList values;
        // The loop stops at the first failed read, so a bad body cannot spin through a large
        // count.
        for (quint32 k = count(4); k > 0 && m_ok; --k)
            values.append(text());
        return values;
    }

private:
    bool take(qsizetype n)
    {
        // Once the body is marked bad it stays bad, and every later read returns zero.
        if (!m_ok || m_bytes.size() - m_at < n) {
            m_ok = false;
            return false;
        }
        m_at += n;
        return true;
    }

    // Only a reference is kept, so the Reader must not outlive the bytes it was given.
    const QByteArray &m_bytes;
    qsizetype m_at = 0;
    bool m_ok = true;
};

// Nothing when `read` failed or left bytes over.
template<typename T>
std::optional<T> finished(const Reader &in, T &&value)
{
    // A body that decoded cleanly but has trailing bytes is rejected as well as a short one.
    if (!in.ok() || !in.atEnd())
        return std::nullopt;
    return std::forward<T>(value);
}

} // namespace

QByteArray frame(FrameKind kind, const QByteArray &body)
{
    // The length counts the kind byte. A three-byte body gives 04 00 00 00, then the kind, then
    // the body: eight bytes in all.
    const quint32 length = static_cast<quint32>(body.size()) + 1;
    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(length) + 4);
    for (int shift = 0; shift < 32; shift += 8)
        bytes.append(static_cast<char>((length >> shift) & 0xFF));
    bytes.append(static_cast<char>(kind));
    bytes.append(body);
    return bytes;
}

namespace {

// The encoding of the options; raised when it changes in a way the tags do
// not show.
constexpr quint8 kOptionsVersion = 1;

// The tags start at 1, so a zero byte never passes as a tag.
enum class FieldTag : quint8 { Text = 1, Flag, Number, Size, Texts };

struct FieldWriter
{
    Writer &out;
    // Every field is preceded by its tag. Both sides go through RunOptions::fields, and decoding
    // relies on it visiting the fields in the same order on both sides.
    void operator()(const QString &value)
    {
        out.u8(quint8(FieldTag::Text));
        out.text(value);
    }
    void operator()(bool value)
    {
        out.u8(quint8(FieldTag::Flag));
        out.u8(value);
    }
    void operator()(int value)
    {
        out.u8(quint8(FieldTag::Number));
        out.i32(value);
    }
    void operator()(quint64 value)
    {
        out.u8(quint8(FieldTag::Size));
        out.u64(value);
    }
    void operator()(const QStringList &value)
    {
        out.u8(quint8(FieldTag::Texts));
        out.texts(value);
    }
};

struct FieldReader
{
    Reader &in;
    // A field of another type than the one sent marks the body bad.
    bool tagged(FieldTag tag)
    {
        if (in.u8() != quint8(tag))
            in.fail();
        return in.ok();
    }
    // On a wrong tag the field gets its empty value, and the Reader is already failed, so the rest
    // of the fields read zeros.
    void operator()(QString &value) { value = tagged(FieldTag::Text) ? in.text() : QString(); }
    // The && skips reading the flag byte when the tag did not match.
    void operator()(bool &value) { value = tagged(FieldTag::Flag) && in.boolean(); }
    void operator()(int &value) { value = tagged(FieldTag::Number) ? in.i32() : 0; }
    void operator()(quint64 &value) { value = tagged(FieldTag::Size) ? in.u64() : 0; }
    void operator()(QStringList &value) { value = tagged(FieldTag::Texts) ? in.texts() : QStringList(); }
};

} // namespace

QByteArray encodeOptions(RunOptions options)
{
    Writer out;
    // The version byte comes first; decodeOptions rejects any other value before reading a field.
    out.u8(kOptionsVersion);
    options.fields(FieldWriter{out});
    return out.take();
}

std::optional<RunOptions> decodeOptions(const QByteArray &body)
{
    Reader in(body);
    if (in.u8() != kOptionsVersion)
        return std::nullopt;
    RunOptions options;
    options.fields(FieldReader{in});
    // A negative timeout is refused even when the body is otherwise well formed.
    if (options.timeoutSeconds < 0)
        return std::nullopt;
    return finished(in, std::move(options));
}

QByteArray encodeCheck(const QString &path, PathOrigin origin)
{
    Writer out;
    // A listed path is 1 and a named path is 0. decodeCheck reads this byte as a boolean, so any
    // other byte fails.
    out.u8(origin == PathOrigin::Listed ? 1 : 0);
    out.text(path);
    return out.take();
}

bool decodeCheck(const QByteArray &body, QString &path, PathOrigin &origin)
{
    Reader in(body);
    // The outputs are filled even when the body is bad; only the return value says whether they
    // can be used.
    origin = in.boolean() ? PathOrigin::Listed : PathOrigin::Named;
    path = in.text();
    return in.ok() && in.atEnd();
}

QByteArray encodeResult(const WorkerResult &worker)
{
    const CheckResult &result = worker.result;
    Writer out;
    out.text(result.path);
    out.u8(static_cast<quint8>(result.verdict));
    out.u32(static_cast<quint32>(result.errors.size()));
    for (const ParseErrorRecord &record : result.errors) {
        out.i32(record.errorCode);
        out.text(record.reason);
        out.i32(record.line);
        out.i32(record.linepos);
        out.i32(record.filepos);
        out.text(record.srcText);
        out.text(record.url);
        out.text(record.includedFrom);
    }
    out.i32(result.moreErrors);
    out.text(result.schema);
    out.text(result.failure);
    out.text(result.warning);
    // The flag becomes 0 or 1, the only values Reader::boolean accepts.
    out.u8(result.folder);
    out.u32(static_cast<quint32>(worker.rules.size()));
    for (const auto &[rule, used] : worker.rules) {
        out.text(rule);
        out.u8(used);
    }
    return out.take();
}

std::optional<WorkerResult> decodeResult(const QByteArray &body)
{
    Reader in(body);
    WorkerResult worker;
    CheckResult &result = worker.result;
    result.path = in.text();
    // The verdict is kept as a raw byte and checked only after the whole body is read, so a bad
    // verdict is never cast to Verdict.
    const quint8 verdict = in.u8();
    for (quint32 k = in.count(28); k > 0 && in.ok(); --k) {
        ParseErrorRecord record;
        record.errorCode = in.i32();
        record.reason = in.text();
        record.line = in.i32();
        record.linepos = in.i32();
        record.filepos = in.i32();
        record.srcText = in.text();
        record.url = in.text();
        record.includedFrom = in.text();
        result.errors.append(record);
    }
    result.moreErrors = in.i32();
    result.schema = in.text();
    result.failure = in.text();
    result.warning = in.text();
    result.folder = in.boolean();
    for (quint32 k = in.count(5); k > 0 && in.ok(); --k) {
        QString rule = in.text();
        worker.rules.append({rule, in.boolean()});
    }
    // Values above Verdict::NoSchema are refused, as is a negative count of further errors.
    if (verdict > quint8(Verdict::NoSchema) || result.moreErrors < 0)
        return std::nullopt;
    result.verdict = static_cast<Verdict>(verdict);
    return finished(in, std::move(worker));
}

QByteArray encodeListing(const WorkerListing &listing)
{
    Writer out;
    out.texts(listing.parts);
    out.texts(listing.problems);
    out.i32(listing.moreProblems);
    out.text(listing.notice);
    return out.take();
}

std::optional<WorkerListing> decodeListing(const QByteArray &body)
{
    Reader in(body);
    WorkerListing listing;
    listing.parts = in.texts();
    listing.problems = in.texts();
    listing.moreProblems = in.i32();
    listing.notice = in.text();
    if (listing.moreProblems < 0)
        return std::nullopt;
    return finished(in, std::move(listing));
}

QByteArray encodeText(const QString &text)
{
    Writer out;
    out.text(text);
    return out.take();
}

std::optional<QString> decodeText(const QByteArray &body)
{
    Reader in(body);
    QString text = in.text();
    return finished(in, std::move(text));
}

bool FrameReader::next(FrameKind &kind, QByteArray &body, bool &garbage)
{
    garbage = false;
    // Bytes handed out earlier stay in the buffer until the compaction below, so only those from
    // m_read onward count.
    const qsizetype available = m_bytes.size() - m_read;
    if (available < 4)
        return false;
    const auto *p = reinterpret_cast<const unsigned char *>(m_bytes.constData() + m_read);
    const quint32 length = quint32(p[0]) | quint32(p[1]) << 8 | quint32(p[2]) << 16 | quint32(p[3]) << 24;
    // A frame's length is at least 1 because of its kind byte. A zero or oversized length is
    // reported as garbage without consuming anything, and the caller ends the process.
    if (length == 0 || length > kMaxFrameBytes) {
        garbage = true;
        return false;
    }
    // A frame that has not fully arrived leaves the state unchanged until more bytes come.
    if (available - 4 < static_cast<qsizetype>(length))
        return false;
    const char k = static_cast<char>(p[4]);
    // Only the known kinds pass; any other byte is garbage.
    switch (static_cast<FrameKind>(k)) {
    case FrameKind::Hello:
    case FrameKind::Root:
    case FrameKind::Check:
    case FrameKind::Ready:
    case FrameKind::Result:
    case FrameKind::List:
    case FrameKind::Listing:
        break;
    default:
        garbage = true;
        return false;
    }
    kind = static_cast<FrameKind>(k);
    // The body starts after the four length bytes and the kind byte, and is length - 1 bytes long.
    body = m_bytes.mid(m_read + 5, static_cast<qsizetype>(length) - 1);
    m_read += 4 + static_cast<qsizetype>(length);
    // What has been handed out is dropped once it is most of the buffer.
    if (m_read > 65536 && m_read * 2 > m_bytes.size()) {
        m_bytes.remove(0, m_read);
        m_read = 0;
    }
    return true;
}

} // namespace vardenix
