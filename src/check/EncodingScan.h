#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>
#include <optional>

namespace vardenix {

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
