/*
 * Converts file names between raw bytes and Qt text without loss. pathFromNative decodes valid
 * UTF-8 and turns each other byte into one lone surrogate in U+DC80..U+DCFF, and nativePath maps
 * such marks back to their bytes, so nativePath(pathFromNative(b)) returns b. The URL helpers go
 * through both, and use hasUndecodedBytes to decide when Qt's own conversion is enough.
 */
#include "paths/NativePath.h"

#include <QUrl>

namespace vardenix {

namespace {

// The lone surrogates that stand for bytes that were not UTF-8.
constexpr char16_t kFirstByteMark = 0xDC80;
constexpr char16_t kLastByteMark = 0xDCFF;

bool isByteMark(const char16_t *units, qsizetype i)
{
    const char16_t u = units[i];
    if (u < kFirstByteMark || u > kLastByteMark)
        return false;
    // The low half of a real character's surrogate pair is no byte mark.
    return i == 0 || !QChar::isHighSurrogate(units[i - 1]);
}

bool isAscii(const char *data, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80)
            return false;
    }
    return true;
}

} // namespace

// Picks the shortest UTF-8 form by size class: one byte below 0x80, two below 0x800, three below
// 0x10000, else four; U+00E9 becomes C3 A9.
void appendUtf8(QByteArray &out, char32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

QString pathFromNative(QByteArrayView bytes)
{
    const char *data = bytes.data();
    const qsizetype n = bytes.size();
    // ASCII bytes read the same in Latin-1 and UTF-8, so this shortcut decodes them exactly.
    if (isAscii(data, n))
        return QString::fromLatin1(data, n);
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    QString out;
    out.reserve(n);
    qsizetype i = 0;
    while (i < n) {
        const unsigned c = p[i];
        if (c < 0x80) {
            out += QChar(static_cast<char16_t>(c));
            ++i;
            continue;
        }
        // The lead byte fixes the sequence length and the smallest code point that length may
        // hold. C0, C1, F5..FF and a stray continuation byte leave length 0, so they are
        // undecodable.
        int length = 0;
        char32_t cp = 0;
        char32_t smallest = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
            cp = c & 0x1F;
            smallest = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            cp = c & 0x0F;
            smallest = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            cp = c & 0x07;
            smallest = 0x10000;
        }
        bool valid = length > 0 && i + length <= n;
        for (int k = 1; valid && k < length; ++k) {
            if ((p[i + k] & 0xC0) != 0x80)
                valid = false;
            else
                cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Overlong forms, encoded surrogates and numbers past Unicode are no UTF-8.
        if (valid && (cp < smallest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)))
            valid = false;
        // Only the lead byte is consumed, so a bad sequence gives one mark per byte: E9 41 becomes
        // U+DCE9, then 'A'.
        if (!valid) {
            out += QChar(static_cast<char16_t>(0xDC00 + c));
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(static_cast<char16_t>(cp));
        }
        i += length;
    }
    return out;
}

QByteArray nativePath(const QString &path)
{
    const auto *u = reinterpret_cast<const char16_t *>(path.utf16());
    const qsizetype n = path.size();
    bool ascii = true;
    for (qsizetype i = 0; i < n && ascii; ++i)
        ascii = u[i] < 0x80;
    if (ascii)
        return path.toLatin1();
    QByteArray out;
    out.reserve(n * 3);
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        // A proper pair is tested first, so the low half of a real character in U+DC80..U+DCFF is
        // never taken for a byte.
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            appendUtf8(out, QChar::surrogateToUcs4(c, u[i + 1]));
            ++i;
        } else if (c >= kFirstByteMark && c <= kLastByteMark) {
            // A mark gives back its byte: U+DCE9 minus 0xDC00 is E9.
            out += static_cast<char>(c - 0xDC00);
        } else if (QChar::isSurrogate(c)) {
            // Any other lone surrogate has no byte to return and is written as U+FFFD.
            appendUtf8(out, QChar::ReplacementCharacter);
        } else {
            appendUtf8(out, c);
        }
    }
    return out;
}

QString localPathOfUrl(const QUrl &url)
{
    // Only host-less file: URLs are decoded by hand: the still-encoded path is percent-decoded to
    // raw bytes, so that escapes of bytes that are not UTF-8 reach pathFromNative as those bytes.
    if (!url.isLocalFile() || !url.host().isEmpty())
        return url.toLocalFile();
    return pathFromNative(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()));
}

QUrl urlOfLocalPath(const QString &path)
{
    // With byte marks, the path's bytes are percent-encoded directly, with slashes left as they
    // are.
    if (!hasUndecodedBytes(path))
        return QUrl::fromLocalFile(path);
    return QUrl::fromEncoded(QByteArray("file://" + nativePath(path).toPercentEncoding("/")));
}

bool hasUndecodedBytes(const QString &path)
{
    const auto *u = reinterpret_cast<const char16_t *>(path.utf16());
    const qsizetype n = path.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (isByteMark(u, i))
            return true;
    }
    return false;
}

} // namespace vardenix
