/*
 * Feeds a file's bytes to libxml2's read callback from one caller-supplied buffer that already
 * holds the first read. readInto hands out bytes from m_data and calls refill when less than one
 * unit is left. refill moves the leftover to the front, adds the consumed distance to m_offset and
 * reads the next chunk behind it. The stop flag is looked at only there, between chunks.
 */
#include "check/InputFeed.h"

#include "check/FileInput.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace vardenix {

// E.g. capacity 65536, a 1000-byte file and a firstRead of 1000 mark the end at once. A first read
// that fills the buffer, or a reported size of 0, still leads to another read.
InputFeed::InputFeed(FileInput &file, char *buffer, std::size_t capacity, qint64 firstRead,
                     const std::atomic<bool> *stop)
    : m_file(file), m_buffer(buffer), m_capacity(capacity), m_stop(stop), m_data(buffer), m_size(firstRead)
{
    // A file that came whole in the first read needs no second one.
    m_atEnd = firstRead < static_cast<qint64>(capacity) && firstRead == file.size() && file.size() > 0;
}

void InputFeed::decodeUtf32(qint64 markBytes, bool bigEndian)
{
    m_utf32 = true;
    m_bigEndian = bigEndian;
    // The mark is skipped from the current position, so this belongs before any read.
    m_data += markBytes;
    m_size -= markBytes;
}

const char *InputFeed::takeWhole(qint64 &size)
{
    // Only a buffer untouched since construction and holding the whole file qualifies; afterwards
    // m_size is 0, so exhausted() is true.
    if (m_utf32 || !m_atEnd || m_offset != 0 || m_data != m_buffer || m_size >= static_cast<qint64>(m_capacity))
        return nullptr;
    size = m_size;
    m_data += m_size;
    m_size = 0;
    return m_buffer;
}

int InputFeed::read(void *context, char *out, int length)
{
    return static_cast<InputFeed *>(context)->readInto(out, length);
}

bool InputFeed::refill()
{
    if (m_atEnd || m_stopped || m_readError != 0)
        return false;
    if (m_stop && m_stop->load(std::memory_order_relaxed)) {
        m_stopped = true;
        return false;
    }
    // Bytes not handed over yet (part of a UTF-32 unit) stay in front.
    const qint64 kept = m_size;
    std::memmove(m_buffer, m_data, static_cast<size_t>(kept));
    m_offset += m_data - m_buffer;
    m_data = m_buffer;
    const qint64 n = m_file.read(m_buffer + kept, m_capacity - static_cast<size_t>(kept));
    if (n < 0) {
        // A failure reported with no error number still counts as one, as EIO, so it is never
        // taken for the end.
        m_readError = m_file.error() != 0 ? m_file.error() : EIO;
        return false;
    }
    m_size = kept + n;
    if (n == 0)
        m_atEnd = true;
    return n > 0;
}

int InputFeed::readInto(char *out, int length)
{
    if (m_badUnitOffset >= 0)
        return 0;
    const qint64 unit = m_utf32 ? 4 : 1;
    if (m_size < unit && !refill() && m_size < unit) {
        if (m_stopped || m_readError != 0)
            return -1;
        // A UTF-32 file that ends in the middle of a unit.
        if (m_utf32 && m_size > 0) {
            // The file offset of the broken unit: m_offset 65536 with m_data 2 bytes into the
            // buffer gives 65538. Every later call returns 0 at once.
            m_badUnitOffset = m_offset + (m_data - m_buffer);
            m_badUnit = QByteArray(m_data, static_cast<qsizetype>(m_size));
        }
        return 0;
    }
    if (!m_utf32) {
        const qint64 n = std::min<qint64>(length, m_size);
        std::memcpy(out, m_data, static_cast<size_t>(n));
        m_data += n;
        m_size -= n;
        return static_cast<int>(n);
    }
    // UTF-32 to UTF-8, whole units only.
    int written = 0;
    // Four bytes of room are asked for each unit, the longest UTF-8 sequence it can become.
    while (m_size >= 4 && length - written >= 4) {
        const auto *u = reinterpret_cast<const unsigned char *>(m_data);
        const char32_t c = m_bigEndian ? (char32_t(u[0]) << 24 | char32_t(u[1]) << 16 | char32_t(u[2]) << 8 | u[3])
                                       : (char32_t(u[3]) << 24 | char32_t(u[2]) << 16 | char32_t(u[1]) << 8 | u[0]);
        // Surrogates and values above U+10FFFF stop the conversion; what was written so far is
        // returned and every later call returns 0.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            m_badUnitOffset = m_offset + (m_data - m_buffer);
            m_badUnit = QByteArray(m_data, 4);
            break;
        }
        char *o = out + written;
        if (c < 0x80) {
            o[0] = static_cast<char>(c);
            written += 1;
        } else if (c < 0x800) {
            // E.g. U+00E9 becomes C3 A9.
            o[0] = static_cast<char>(0xC0 | (c >> 6));
            o[1] = static_cast<char>(0x80 | (c & 0x3F));
            written += 2;
        } else if (c < 0x10000) {
            o[0] = static_cast<char>(0xE0 | (c >> 12));
            o[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[2] = static_cast<char>(0x80 | (c & 0x3F));
            written += 3;
        } else {
            // E.g. U+1F600 becomes F0 9F 98 80.
            o[0] = static_cast<char>(0xF0 | (c >> 18));
            o[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            o[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            o[3] = static_cast<char>(0x80 | (c & 0x3F));
            written += 4;
        }
        m_data += 4;
        m_size -= 4;
    }
    return written;
}

qint64 InputFeed::readAt(qint64 offset, char *buffer, qint64 size) const
{
    return m_file.readAt(offset, buffer, size);
}

} // namespace vardenix
