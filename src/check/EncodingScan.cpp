/*
 * Finds where a document's first undecodable bytes are, and which byte offset a given line and
 * column has, by reading the file's bytes again through iconv. Both scans read from just past the
 * byte order mark, in chunks of kScanBytes, through a ReadAt callback. A sequence split at the end
 * of a chunk is carried to the front of the buffer for the next read. CR LF, CR and LF each count
 * as one line break. firstUndecodableBytes decodes to UTF-8 and lets PlaceCounter follow line,
 * column and the line's text. offsetOfPlace decodes to UTF-32LE, so each character is one unit it
 * can count.
 */
#include "check/EncodingScan.h"

#include <cerrno>
#include <iconv.h>
#include <vector>

namespace vardenix {

namespace {

constexpr qint64 kScanBytes = 64 * 1024;
// The line kept for the record's source text; the record shortens it further.
constexpr qsizetype kLongestKeptLine = 4096;

// Follows lines and columns through decoded UTF-8 text.
class PlaceCounter
{
public:
    explicit PlaceCounter(qint64 start) { m_place.offset = start; }

    void take(const char *utf8, qsizetype size)
    {
        for (qsizetype i = 0; i < size; ++i) {
            const char c = utf8[i];
            // An LF right after a CR finishes the same break, so CR LF counts as one line.
            if (c == '\n' && m_afterCr) {
                m_afterCr = false;
                continue;
            }
            m_afterCr = c == '\r';
            if (c == '\n' || c == '\r') {
                ++m_place.line;
                m_place.column = 1;
                m_line.clear();
                continue;
            }
            // Only bytes that begin a UTF-8 sequence count, so the column is one past the
            // characters seen: after "ab" it is 3.
            if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
                ++m_place.column;
            if (m_line.size() < kLongestKeptLine)
                m_line += c;
        }
    }

    // The caller supplies the offset, since only it knows where the input stands; the line text is
    // the part of the line before the place.
    TextPlace at(qint64 offset) const
    {
        TextPlace place = m_place;
        place.offset = offset;
        place.lineText = QString::fromUtf8(m_line);
        return place;
    }

private:
    TextPlace m_place;
    QByteArray m_line;
    bool m_afterCr = false;
};

} // namespace

std::optional<TextPlace> firstUndecodableBytes(const ReadAt &read, qint64 markBytes, const QByteArray &codec)
{
    Converter converter("UTF-8", codec.constData());
    if (!converter.ok())
        return std::nullopt;
    // The extra 16 bytes hold a sequence carried from the previous chunk; should the output fill
    // up, E2BIG makes the loop convert the rest in further passes.
    std::vector<char> in(static_cast<size_t>(kScanBytes) + 16);
    std::vector<char> out(static_cast<size_t>(kScanBytes) * 4 + 64);
    PlaceCounter counter(markBytes);
    qint64 fileOffset = markBytes; // of in[0]
    qsizetype carried = 0;
    for (;;) {
        const qint64 n = read(fileOffset + carried, in.data() + carried, kScanBytes);
        if (n < 0)
            return std::nullopt;
        const bool atEnd = n == 0;
        char *from = in.data();
        size_t fromLeft = static_cast<size_t>(carried + n);
        // A read of 0 with nothing carried means every byte decoded.
        if (fromLeft == 0)
            return std::nullopt;
        for (;;) {
            char *to = out.data();
            size_t toLeft = out.size();
            const size_t result = iconv(converter.get(), &from, &fromLeft, &to, &toLeft);
            const int error = result == static_cast<size_t>(-1) ? errno : 0;
            // Output is counted even when iconv stops on an error, so the counter then stands
            // right before the bad bytes.
            counter.take(out.data(), static_cast<qsizetype>(to - out.data()));
            if (error == E2BIG)
                continue;
            // Bytes that no character of the encoding begins with, or a
            // sequence that the end of the file cuts off.
            if (error == EILSEQ || (error == EINVAL && atEnd))
                return counter.at(fileOffset + (from - in.data()));
            break;
        }
        if (atEnd)
            return std::nullopt;
        // An incomplete sequence at the end of the buffer waits for the next read.
        fileOffset += static_cast<qint64>(from - in.data());
        // Whatever iconv left unconverted, a cut-off sequence, is copied to the buffer's front,
        // and fileOffset keeps naming in[0].
        carried = static_cast<qsizetype>(fromLeft);
        for (qsizetype i = 0; i < carried; ++i)
            in[static_cast<size_t>(i)] = from[i];
    }
}

std::optional<qint64> offsetOfPlace(const ReadAt &read, qint64 markBytes, const QByteArray &codec, qint32 line,
                                    qint32 column)
{
    // UTF-32LE gives one unit per character, so the k-th unit is the k-th character of the chunk.
    Converter converter("UTF-32LE", codec.constData());
    if (!converter.ok())
        return std::nullopt;
    std::vector<char> in(static_cast<size_t>(kScanBytes) + 16);
    std::vector<char32_t> out(static_cast<size_t>(kScanBytes) + 16);
    qint32 atLine = 1;
    qint32 atColumn = 1;
    bool afterCr = false;
    qint64 fileOffset = markBytes; // of in[0]
    qsizetype carried = 0;
    for (;;) {
        const qint64 n = read(fileOffset + carried, in.data() + carried, kScanBytes);
        // A failed read, or the end of the file without reaching the place, gives nothing.
        if (n <= 0)
            return std::nullopt;
        char *from = in.data();
        size_t fromLeft = static_cast<size_t>(carried + n);
        auto *to = reinterpret_cast<char *>(out.data());
        size_t toLeft = out.size() * sizeof(char32_t);
        iconv(converter.get(), &from, &fromLeft, &to, &toLeft);
        const auto produced = static_cast<qsizetype>((to - reinterpret_cast<char *>(out.data())) / sizeof(char32_t));
        // Which character of this chunk the place is, if it is in it.
        qsizetype target = -1;
        for (qsizetype k = 0; k < produced && target < 0; ++k) {
            const char32_t c = out[static_cast<size_t>(k)];
            if (c == '\n' && afterCr) {
                afterCr = false;
                continue;
            }
            afterCr = c == '\r';
            if (atLine == line && (atColumn == column || c == '\n' || c == '\r')) {
                target = k;
                break;
            }
            if (c == '\n' || c == '\r') {
                ++atLine;
                atColumn = 1;
            } else {
                ++atColumn;
            }
        }
        if (target >= 0) {
            // Converted again with room for the characters before it alone:
            // where the input stands then is its offset.
            Converter again("UTF-32LE", codec.constData());
            char *at = in.data();
            size_t atLeft = static_cast<size_t>(carried + n);
            auto *room = reinterpret_cast<char *>(out.data());
            // With room for exactly target characters, iconv stops with E2BIG right after them;
            // for target 0 nothing converts and the offset is fileOffset.
            size_t roomLeft = static_cast<size_t>(target) * sizeof(char32_t);
            if (iconv(again.get(), &at, &atLeft, &room, &roomLeft) == static_cast<size_t>(-1) && errno != E2BIG)
                return std::nullopt;
            return fileOffset + (at - in.data());
        }
        fileOffset += static_cast<qint64>(from - in.data());
        carried = static_cast<qsizetype>(fromLeft);
        if (carried > 16)
            return std::nullopt; // bytes that do not decode: no place past them
        for (qsizetype i = 0; i < carried; ++i)
            in[static_cast<size_t>(i)] = from[i];
    }
}

} // namespace vardenix
