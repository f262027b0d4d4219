#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <atomic>
#include <cstddef>

namespace vardenix {

class FileInput;

// Hands a file's bytes to libxml2 as it asks for them, from one large read
// at a time: a check reads its file in chunks and stops between two of them
// when asked to. A UTF-32 document, which libxml2 does not decode, is
// handed over as UTF-8.
class InputFeed
{
public:
    // `buffer` holds the first `firstRead` bytes of the file already.
    InputFeed(FileInput &file, char *buffer, std::size_t capacity, qint64 firstRead, const std::atomic<bool> *stop);

    // Decodes UTF-32 after a byte order mark of `markBytes`.
    void decodeUtf32(qint64 markBytes, bool bigEndian);

    // libxml2's read callback: up to `length` bytes into `out`; the count,
    // 0 at the end, -1 when the file cannot be read or the check stops.
    static int read(void *context, char *out, int length);

    // The whole file, when the first read brought all of it and nothing is
    // decoded on the way: handed over at once; null otherwise. `size` gets
    // its length.
    const char *takeWhole(qint64 &size);

    bool stopped() const { return m_stopped; }
    // Every byte of the file has been handed over.
    bool exhausted() const { return m_atEnd && m_size == 0; }
    int readError() const { return m_readError; }
    // A UTF-32 unit that is no character, where it is and its bytes.
    bool badUnit() const { return m_badUnitOffset >= 0; }
    qint64 badUnitOffset() const { return m_badUnitOffset; }
    QByteArray badUnitBytes() const { return m_badUnit; }

    // Reads the file again from `offset`, to place an error; -1 when it
    // cannot be read again (standard input).
    qint64 readAt(qint64 offset, char *buffer, qint64 size) const;

private:
    int readInto(char *out, int length);
    // Reads the next chunk after the bytes not handed over yet; false at the end.
    bool refill();

    FileInput &m_file;
    char *m_buffer;
    std::size_t m_capacity;
    const std::atomic<bool> *m_stop;
    const char *m_data;
    qint64 m_size;
    qint64 m_offset = 0; // of m_buffer[0] in the file
    bool m_atEnd = false;
    bool m_stopped = false;
    int m_readError = 0;
    bool m_utf32 = false;
    bool m_bigEndian = false;
    qint64 m_badUnitOffset = -1;
    QByteArray m_badUnit;
};

} // namespace vardenix
