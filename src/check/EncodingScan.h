#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <iconv.h>

#include <functional>
#include <optional>

namespace vardenix {

// An iconv conversion descriptor that closes itself.
class Converter
{
public:
    Converter(const char *to, const char *from) : m_cd(iconv_open(to, from)) {}
    ~Converter()
    {
        if (ok())
            iconv_close(m_cd);
    }
    Converter(const Converter &) = delete;
    Converter &operator=(const Converter &) = delete;
    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

private:
    iconv_t m_cd;
};

// Reads up to `size` bytes of the file from `offset`: the count read, 0 at
// the end, -1 on failure.
using ReadAt = std::function<qint64(qint64 offset, char *buffer, qint64 size)>;

// A place in a document as a person counts it: lines and characters from 1
// (CR LF, CR and LF each end a line), and the byte offset in the file.
struct TextPlace
{
    qint32 line = 1;
    qint32 column = 1;
    qint64 offset = 0;
    QString lineText; // the line up to the place, decoded
};

// The first bytes that cannot be decoded in `codec` (an iconv name), read
// from the file after its byte order mark; nothing when every byte decodes.
std::optional<TextPlace> firstUndecodableBytes(const ReadAt &read, qint64 markBytes, const QByteArray &codec);

// The byte offset of a line and column in a file encoded in `codec`, read
// after its byte order mark; a column past the end of its line is the line
// break. Nothing when the file has fewer lines or cannot be read again.
std::optional<qint64> offsetOfPlace(const ReadAt &read, qint64 markBytes, const QByteArray &codec, qint32 line,
                                    qint32 column);

} // namespace vardenix
