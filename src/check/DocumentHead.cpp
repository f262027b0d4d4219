#include "check/DocumentHead.h"

#include <libxml/xmlerror.h>

#include <cctype>

namespace vardenix {

// The compressed and archive formats a file's first bytes may announce.
const char *compressionFormat(QByteArrayView head)
{
    static const struct
    {
        QByteArrayView magic;
        const char *name;
    } formats[] = {
        {QByteArrayView("\x1f\x8b", 2), "gzip"},
        {QByteArrayView("\xfd" "7zXZ\x00", 6), "xz"},
        {QByteArrayView("BZh", 3), "bzip2"},
        {QByteArrayView("\x28\xb5\x2f\xfd", 4), "zstd"},
        {QByteArrayView("PK\x03\x04", 4), "zip"},
        {QByteArrayView("PK\x05\x06", 4), "zip"},
    };
    for (const auto &f : formats) {
        if (head.startsWith(f.magic)) {
            // bzip2 names its block size, 1 to 9, after its three letters.
            if (f.magic == QByteArrayView("BZh", 3) && (head.size() < 4 || head[3] < '1' || head[3] > '9'))
                continue;
            return f.name;
        }
    }
    return nullptr;
}

// The encoding a document's byte-order mark announces, the bytes of the
// mark, and the encoding its XML declaration names. A mark and a declaration
// that disagree are a fatal error (XML 1.0, 4.3.3 and appendix F), which
// libxml2 lets pass: it follows the mark. Returns false with `record`
// filled in when they disagree.
bool markAgreesWithDeclaration(QByteArrayView head, const QString &path, ParseErrorRecord &record)
{
    enum class Mark { Utf8, Utf16Le, Utf16Be };
    Mark mark;
    qsizetype markBytes = 0;
    if (head.startsWith(QByteArrayView("\xEF\xBB\xBF", 3))) {
        mark = Mark::Utf8;
        markBytes = 3;
    } else if (head.startsWith(QByteArrayView("\xFF\xFE", 2))) {
        mark = Mark::Utf16Le;
        markBytes = 2;
    } else if (head.startsWith(QByteArrayView("\xFE\xFF", 2))) {
        mark = Mark::Utf16Be;
        markBytes = 2;
    } else {
        return true;
    }
    // The declaration is ASCII: one byte per character after a UTF-8 mark,
    // the low byte of two after a UTF-16 one.
    const int width = mark == Mark::Utf8 ? 1 : 2;
    const int low = mark == Mark::Utf16Be ? 1 : 0;
    QByteArray declaration;
    for (qsizetype at = markBytes; at + width <= head.size() && declaration.size() < 256; at += width) {
        if (width == 2 && head[at + 1 - low] != '\0')
            break;
        const char c = head[at + low];
        declaration += c;
        if (c == '>')
            break;
    }
    if (!declaration.startsWith("<?xml") || declaration.size() < 6 || !std::isspace(static_cast<unsigned char>(declaration[5])))
        return true;
    const qsizetype keyword = declaration.indexOf("encoding");
    if (keyword < 0)
        return true;
    qsizetype at = keyword + 8;
    while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at])))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return true;
    ++at;
    while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at])))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return true;
    const qsizetype nameStart = at + 1;
    const qsizetype nameEnd = declaration.indexOf(declaration[at], nameStart);
    if (nameEnd < 0)
        return true;
    const QByteArray declared = declaration.mid(nameStart, nameEnd - nameStart);
    const QByteArray upper = declared.toUpper();
    QString announced;
    bool agrees = false;
    if (mark == Mark::Utf8) {
        announced = QStringLiteral("UTF-8");
        agrees = upper == "UTF-8" || upper == "UTF8";
    } else {
        announced = QStringLiteral("UTF-16");
        agrees = upper == "UTF-16" || upper == "UTF16" || upper == "ISO-10646-UCS-2"
                 || upper == (mark == Mark::Utf16Le ? "UTF-16LE" : "UTF-16BE");
    }
    if (agrees)
        return true;
    record.errorCode = XML_ERR_INVALID_ENCODING;
    record.reason = QStringLiteral("The encoding declaration says %1, but the byte order mark says %2\n")
                        .arg(QString::fromLatin1(declared), announced);
    record.line = 1;
    record.linepos = static_cast<qint32>(nameStart + 1);
    record.filepos = static_cast<qint32>(markBytes + nameStart * width);
    record.srcText = QString::fromLatin1(declaration);
    record.url = path;
    return false;
}

} // namespace vardenix
