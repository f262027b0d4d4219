/*
 * Reads a document again from its start to fill in each validity error's column, file offset and
 * line text. placeRecords detects the encoding from the first block. UTF-8 goes straight to a
 * LineWalker; any other encoding is decoded through iconv, and each piece's size in the file is
 * measured by encoding it back. LineWalker counts lines, keeps up to kKeptLineBytes of each, and
 * hands each line that has records to placeOnLine. placeOnLine uses tagColumn to find the anchor's
 * start tag and derives filepos and a shortened srcText. Reading stops once every wanted line has
 * been placed.
 */
#include "schema/RecordPlaces.h"

#include "check/DocumentCheck.h"
#include "check/DocumentHead.h"
#include "check/EncodingScan.h"
#include "check/FileInput.h"
#include "paths/NativePath.h"

#include <QMap>

#include <cerrno>
#include <iconv.h>
#include <unistd.h>
#include <vector>

namespace vardenix {

namespace {

constexpr qint64 kReadBytes = 256 * 1024;
// The part of a very long line that is kept to find tags and show around them.
constexpr qsizetype kKeptLineBytes = 4 * 1024 * 1024;

// Reads the document's bytes in order, from the start.
class Bytes
{
public:
    bool open(const DocumentSource &document)
    {
        // A descriptor is rewound first, because it may already have been read; if it cannot be
        // moved to offset 0, nothing is placed.
        if (document.fd >= 0)
            return ::lseek(document.fd, 0, SEEK_SET) == 0 && m_file.adopt(document.fd);
        return m_file.open(nativePath(document.name));
    }
    qint64 read(char *buffer, qint64 size) { return m_file.read(buffer, static_cast<size_t>(size)); }

private:
    FileInput m_file;
};

// One UTF-8 line, with the byte offset in the file of its first byte and a
// way to turn a count of its own bytes into the file's.
struct Line
{
    qint32 number = 1;
    qint64 fileOffset = 0;
    QByteArray utf8;
};

// Counts the characters in the first `bytes` bytes by skipping UTF-8 continuation bytes. For
// example, "é" (C3 A9) counts as 1.
qsizetype charsIn(const QByteArray &utf8, qsizetype bytes)
{
    qsizetype n = 0;
    for (qsizetype i = 0; i < bytes && i < utf8.size(); ++i)
        n += (static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80;
    return n;
}

// Gives the byte index of the column-th character, counted from 1, or the line's size when the
// line is shorter. For "aéb", column 3 gives byte 3.
qsizetype byteOfColumn(const QByteArray &utf8, qint32 column)
{
    qint32 seen = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80 && ++seen == column)
            return i;
    }
    return utf8.size();
}

// The column (from 1) of the start tag of `anchor` on the line nearest
// `hint`, or 0 when there is none, or several and no hint. An anchor
// "NAME#N" is the N-th start tag of NAME on the line ("#" is in no name).
qint32 tagColumn(const QByteArray &utf8, const QByteArray &anchor, qint32 hint)
{
    if (anchor.isEmpty())
        return 0;
    const qsizetype hash = anchor.indexOf('#');
    const QByteArray name = hash < 0 ? anchor : anchor.left(hash);
    // "p#2" gives 2. A name without "#" gives 0, and so does a suffix that is not a number; 0
    // selects no ordinal.
    const qsizetype ordinal = hash < 0 ? 0 : anchor.mid(hash + 1).toLongLong();
    const QByteArray open = '<' + name;
    QList<qint32> found;
    // The characters before each tag are counted on from the last one: a
    // line of 200,000 tags of one name is walked once, not once a tag.
    qsizetype counted = 0;
    qsizetype chars = 0;
    for (qsizetype at = utf8.indexOf(open); at >= 0; at = utf8.indexOf(open, at + 1)) {
        const qsizetype after = at + open.size();
        const char next = after < utf8.size() ? utf8[after] : '\0';
        // The character after the name must end the name, so searching for "<p" does not take
        // "<para" for a start tag of p.
        if (next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n' || next == '\0') {
            // Counting resumes from the last tag found instead of restarting at the beginning of
            // the line.
            for (; counted < at; ++counted)
                chars += (static_cast<unsigned char>(utf8[counted]) & 0xC0) != 0x80;
            found.append(static_cast<qint32>(chars) + 1);
        }
    }
    // An ordinal in range decides. One out of range falls through to the single-tag and hint rules
    // below.
    if (ordinal > 0 && ordinal <= found.size())
        return found.at(ordinal - 1);
    if (found.size() == 1)
        return found.first();
    if (found.isEmpty() || hint <= 0)
        return 0;
    // The tag nearest the hint wins; on a tie the earlier tag is kept, since only a strictly
    // nearer one replaces it.
    qint32 best = found.first();
    for (qint32 column : found) {
        if (std::abs(column - hint) < std::abs(best - hint))
            best = column;
    }
    return best;
}

// Fills the records that are on `line`.
void placeOnLine(const Line &line, QList<ParseErrorRecord> &records, const QList<QByteArray> &anchors,
                 const QList<qsizetype> &indexes, const std::function<qint64(const QByteArray &)> &encodedSize)
{
    for (qsizetype i : indexes) {
        ParseErrorRecord &record = records[i];
        const QByteArray anchor = i < anchors.size() ? anchors.at(i) : QByteArray();
        // The tag's column replaces linepos only when a tag is found; otherwise the column
        // reported with the error is kept.
        if (const qint32 column = tagColumn(line.utf8, anchor, record.linepos); column > 0)
            record.linepos = column;
        const qsizetype byte = record.linepos > 0 ? byteOfColumn(line.utf8, record.linepos) : 0;
        // filepos is the line's offset plus the encoded size of the bytes before the column,
        // capped at the largest qint32.
        record.filepos = static_cast<qint32>(qMin<qint64>(line.fileOffset + encodedSize(line.utf8.left(byte)), 0x7FFFFFFF));
        const QString text = QString::fromUtf8(line.utf8);
        // A long line is cut to kMaxSourceTextChars characters, centred where possible on the
        // error's character.
        record.srcText = text.size() <= kMaxSourceTextChars
                             ? text
                             : text.mid(qMax<qsizetype>(0, charsIn(line.utf8, byte) - kMaxSourceTextChars / 2),
                                        kMaxSourceTextChars);
        // Control characters other than tab are replaced, so the text shown stays on one line.
        for (QChar &c : record.srcText) {
            if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
                c = QChar(QChar::ReplacementCharacter);
        }
    }
}

// Walks UTF-8 text line by line; `encodedSize` tells how many bytes of the
// file a piece of it came from.
class LineWalker
{
public:
    LineWalker(QList<ParseErrorRecord> &records, const QList<QByteArray> &anchors, qint64 start,
               std::function<qint64(const QByteArray &)> encodedSize)
        : m_records(records), m_anchors(anchors), m_encodedSize(std::move(encodedSize))
    {
        m_line.fileOffset = start;
        // Records grouped by line number. Records without a positive line are never placed.
        for (qsizetype i = 0; i < records.size(); ++i) {
            if (records.at(i).line > 0)
                m_wanted[records.at(i).line].append(i);
        }
    }

    bool done() const { return m_wanted.isEmpty(); }

    void take(const char *utf8, qsizetype size)
    {
        for (qsizetype i = 0; i < size && !m_wanted.isEmpty(); ++i) {
            const char c = utf8[i];
            // A "\n" right after "\r" only advances the offset, so CRLF ends one line, not two.
            if (c == '\n' && m_afterCr) {
                m_afterCr = false;
                m_line.fileOffset += m_encodedSize(QByteArrayLiteral("\n"));
                continue;
            }
            m_afterCr = c == '\r';
            if (c == '\n' || c == '\r') {
                endLine();
                m_line.fileOffset += m_encodedSize(QByteArray(1, c));
                continue;
            }
            // Bytes past kKeptLineBytes are not kept, but their encoded size is added up in chunks
            // of 4096 bytes, so the next line's offset stays exact.
            if (m_line.utf8.size() < kKeptLineBytes) {
                m_line.utf8 += c;
            } else {
                m_dropped += c;
                if (m_dropped.size() >= 4096) {
                    m_droppedBytes += m_encodedSize(m_dropped);
                    m_dropped.clear();
                }
            }
        }
    }

    void finish()
    {
        // The last line may lack a line end, so it is ended here when it is still wanted.
        if (!m_wanted.isEmpty())
            endLine();
    }

private:
    void endLine()
    {
        if (const auto it = m_wanted.find(m_line.number); it != m_wanted.end()) {
            placeOnLine(m_line, m_records, m_anchors, *it, m_encodedSize);
            m_wanted.erase(it);
        }
        // The offset moves past the line's kept and dropped bytes; the line end itself was counted
        // in take.
        m_line.fileOffset += m_encodedSize(m_line.utf8) + m_droppedBytes + m_encodedSize(m_dropped);
        m_line.utf8.clear();
        m_dropped.clear();
        m_droppedBytes = 0;
        ++m_line.number;
    }

    QList<ParseErrorRecord> &m_records;
    const QList<QByteArray> &m_anchors;
    std::function<qint64(const QByteArray &)> m_encodedSize;
    QMap<qint32, QList<qsizetype>> m_wanted;
    Line m_line;
    QByteArray m_dropped;
    qint64 m_droppedBytes = 0;
    bool m_afterCr = false;
};

} // namespace

void placeRecords(const DocumentSource &document, QList<ParseErrorRecord> &records, const QList<QByteArray> &anchors)
{
    if (records.isEmpty())
        return;
    Bytes bytes;
    if (!bytes.open(document))
        return;
    std::vector<char> buffer(static_cast<size_t>(kReadBytes));
    qint64 n = bytes.read(buffer.data(), kReadBytes);
    if (n <= 0)
        return;
    const DocumentEncoding encoding = detectEncoding(QByteArrayView(buffer.data(), n));
    // Offsets start after the byte order mark, which is not part of the text.
    const qint64 mark = encoding.markBytes;

    if (encoding.isUtf8()) {
        // For UTF-8, a piece's size in the file is its own size.
        LineWalker walker(records, anchors, mark, [](const QByteArray &utf8) { return qint64(utf8.size()); });
        walker.take(buffer.data() + mark, n - mark);
        // Reading stops as soon as every wanted line has been placed.
        while (!walker.done() && (n = bytes.read(buffer.data(), kReadBytes)) > 0)
            walker.take(buffer.data(), n);
        walker.finish();
        return;
    }

    // Any other encoding is decoded to UTF-8; each piece's size in the
    // file is that of the piece encoded again.
    const QByteArray codec = encoding.codecName();
    Converter decode("UTF-8", codec.constData());
    Converter encode(codec.constData(), "UTF-8");
    if (!decode.ok() || !encode.ok())
        return;
    // The piece is encoded again in 4096-byte rounds. E2BIG starts another round, and any other
    // iconv failure ends the count with what was already converted.
    const auto encodedSize = [&encode](const QByteArray &utf8) -> qint64 {
        if (utf8.isEmpty())
            return 0;
        char *from = const_cast<char *>(utf8.constData());
        size_t fromLeft = static_cast<size_t>(utf8.size());
        qint64 total = 0;
        char out[4096];
        while (fromLeft > 0) {
            char *to = out;
            size_t toLeft = sizeof out;
            const size_t r = iconv(encode.get(), &from, &fromLeft, &to, &toLeft);
            total += static_cast<qint64>(to - out);
            if (r == static_cast<size_t>(-1) && errno != E2BIG)
                break;
        }
        return total;
    };
    LineWalker walker(records, anchors, mark, encodedSize);
    // The 16 spare bytes hold the unconverted tail carried from the previous block.
    std::vector<char> in(static_cast<size_t>(kReadBytes) + 16);
    std::vector<char> out(static_cast<size_t>(kReadBytes) * 4 + 64);
    qsizetype carried = n - mark;
    std::memmove(in.data(), buffer.data() + mark, static_cast<size_t>(carried));
    for (;;) {
        char *from = in.data();
        size_t fromLeft = static_cast<size_t>(carried);
        for (;;) {
            char *to = out.data();
            size_t toLeft = out.size();
            const size_t r = iconv(decode.get(), &from, &fromLeft, &to, &toLeft);
            walker.take(out.data(), static_cast<qsizetype>(to - out.data()));
            // E2BIG means the output buffer is full while input remains, so the walker takes what
            // was decoded and decoding continues into the emptied buffer.
            if (r == static_cast<size_t>(-1) && errno == E2BIG)
                continue;
            break;
        }
        if (walker.done())
            return;
        // Up to 16 unconverted bytes are moved to the front, so a character split between two
        // reads is decoded together with the next block.
        carried = static_cast<qsizetype>(qMin<size_t>(fromLeft, 16));
        std::memmove(in.data(), from, static_cast<size_t>(carried));
        n = bytes.read(in.data() + carried, kReadBytes);
        if (n <= 0)
            break;
        carried += n;
    }
    walker.finish();
}

} // namespace vardenix
