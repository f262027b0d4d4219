#include "check/DocumentHead.h"

#include <libxml/xmlerror.h>

#include <array>

namespace vardenix {

// The compressed and archive formats a file's first bytes may announce.
const char *compressionFormat(QByteArrayView head)
{
    // Entries are tried in order and the first match wins; both zip entries give the same name.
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
        // A bzip2 prefix without a block-size digit after it is skipped with continue, so a text
        // that merely starts with those three letters is not called compressed.
        if (head.startsWith(f.magic)) {
            // bzip2 names its block size, 1 to 9, after its three letters.
            if (f.magic == QByteArrayView("BZh", 3) && (head.size() < 4 || head[3] < '1' || head[3] > '9'))
                continue;
            return f.name;
        }
    }
    // Null means no known format, and the document goes on to encoding detection.
    return nullptr;
}

namespace {

bool startsWith(QByteArrayView head, const char *bytes, qsizetype n)
{
    return head.startsWith(QByteArrayView(bytes, n));
}

// Only XML's four blank characters count; a form feed or vertical tab is not a blank here.
bool isSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The XML declaration at the start of the document, as ASCII: one byte of
// `width` read at `low`, the others zero.
QByteArray asciiDeclaration(QByteArrayView head, qsizetype from, int width, int low)
{
    // Scans unit by unit from just after any mark. A unit whose other bytes are not zero ends the
    // scan, as does a last unit shorter than `width`, and the result is capped at 256 characters.
    QByteArray declaration;
    for (qsizetype at = from; at + width <= head.size() && declaration.size() < 256; at += width) {
        bool others = true;
        for (int k = 0; k < width; ++k)
            others = others && (k == low || head[at + k] == '\0');
        if (!others)
            break;
        const char c = head[at + low];
        declaration += c;
        // The '>' is kept, so a complete declaration ends with it.
        if (c == '>')
            break;
    }
    return declaration;
}

// EBCDIC (code page 037) as ASCII, for the characters a declaration holds.
QByteArray ebcdicDeclaration(QByteArrayView head)
{
    // The table is built once, on first use. Bytes it does not map stay zero, and a zero ends the
    // scan below.
    static const auto decode = [] {
        std::array<char, 256> t{};
        const auto set = [&](int code, char c) { t[static_cast<size_t>(code)] = c; };
        set(0x40, ' '), set(0x05, '\t'), set(0x0D, '\r'), set(0x25, '\n'), set(0x15, '\n');
        set(0x4B, '.'), set(0x4C, '<'), set(0x60, '-'), set(0x61, '/'), set(0x6D, '_'), set(0x6E, '>');
        set(0x6F, '?'), set(0x7A, ':'), set(0x7D, '\''), set(0x7E, '='), set(0x7F, '"');
        for (int i = 0; i < 9; ++i) {
            set(0x81 + i, static_cast<char>('a' + i)), set(0x91 + i, static_cast<char>('j' + i));
            set(0xC1 + i, static_cast<char>('A' + i)), set(0xD1 + i, static_cast<char>('J' + i));
        }
        for (int i = 0; i < 8; ++i)
            set(0xA2 + i, static_cast<char>('s' + i)), set(0xE2 + i, static_cast<char>('S' + i));
        for (int i = 0; i < 10; ++i)
            set(0xF0 + i, static_cast<char>('0' + i));
        return t;
    }();
    QByteArray declaration;
    for (qsizetype at = 0; at < head.size() && declaration.size() < 256; ++at) {
        const char c = decode[static_cast<unsigned char>(head[at])];
        if (c == '\0')
            break;
        declaration += c;
        if (c == '>')
            break;
    }
    return declaration;
}

// The encoding name an XML declaration gives, and where it starts.
void readDeclaredName(DocumentEncoding &e)
{
    // The declaration must start with "<?xml" and a blank, so "<?xml-stylesheet" is not taken for
    // one.
    const QByteArray &d = e.declaration;
    if (!d.startsWith("<?xml") || d.size() < 6 || !isSpace(d[5]))
        return;
    const qsizetype keyword = d.indexOf("encoding");
    if (keyword < 0)
        return;
    qsizetype at = keyword + 8;
    while (at < d.size() && isSpace(d[at]))
        ++at;
    if (at >= d.size() || d[at] != '=')
        return;
    ++at;
    while (at < d.size() && isSpace(d[at]))
        ++at;
    if (at >= d.size() || (d[at] != '"' && d[at] != '\''))
        return;
    // The closing quote must match the opening one. In <?xml version="1.0" encoding='UTF-16'?> the
    // name starts at index 30, so declaredAt is 30 and declared is UTF-16. On any mismatch both
    // fields are left as they were.
    const qsizetype nameEnd = d.indexOf(d[at], at + 1);
    if (nameEnd < 0)
        return;
    e.declaredAt = at + 1;
    e.declared = d.mid(at + 1, nameEnd - at - 1);
}

// Bytes per character unit; every other form, EBCDIC included, counts as one.
int unitWidth(DocumentEncoding::Form form)
{
    switch (form) {
    case DocumentEncoding::Form::Utf16Le:
    case DocumentEncoding::Form::Utf16Be:
        return 2;
    case DocumentEncoding::Form::Utf32Le:
    case DocumentEncoding::Form::Utf32Be:
        return 4;
    default:
        return 1;
    }
}

} // namespace

DocumentEncoding detectEncoding(QByteArrayView head)
{
    using Form = DocumentEncoding::Form;
    DocumentEncoding e;
    // The four-byte marks are tested before the two-byte ones, because the little-endian UTF-32
    // mark begins with the little-endian UTF-16 mark.
    if (startsWith(head, "\x00\x00\xFE\xFF", 4)) {
        e.form = Form::Utf32Be, e.markBytes = 4;
    } else if (startsWith(head, "\xFF\xFE\x00\x00", 4)) {
        e.form = Form::Utf32Le, e.markBytes = 4;
    } else if (startsWith(head, "\xFE\xFF", 2)) {
        e.form = Form::Utf16Be, e.markBytes = 2;
    } else if (startsWith(head, "\xFF\xFE", 2)) {
        e.form = Form::Utf16Le, e.markBytes = 2;
    } else if (startsWith(head, "\xEF\xBB\xBF", 3)) {
        e.markBytes = 3;
    } else if (startsWith(head, "\x00\x00\x00\x3C", 4)) {
        e.form = Form::Utf32Be;
    } else if (startsWith(head, "\x3C\x00\x00\x00", 4)) {
        e.form = Form::Utf32Le;
    } else if (startsWith(head, "\x00\x00\x3C\x00", 4) || startsWith(head, "\x00\x3C\x00\x00", 4)) {
        e.form = Form::Ucs4Unusual;
    } else if (startsWith(head, "\x00\x3C\x00\x3F", 4)) {
        e.form = Form::Utf16Be;
    } else if (startsWith(head, "\x3C\x00\x3F\x00", 4)) {
        e.form = Form::Utf16Le;
    } else if (startsWith(head, "\x4C\x6F\xA7\x94", 4)) {
        e.form = Form::Ebcdic;
    }
    // An unusual UCS-4 order gets no declaration, so its declared name stays empty.
    if (e.form == Form::Ebcdic) {
        e.declaration = ebcdicDeclaration(head);
    } else if (e.form != Form::Ucs4Unusual) {
        const int width = unitWidth(e.form);
        // In big-endian forms the ASCII byte is last in its unit; for UTF-32BE byte 3 of each four
        // is read.
        const bool big = e.form == Form::Utf16Be || e.form == Form::Utf32Be;
        e.declaration = asciiDeclaration(head, e.markBytes, width, big ? width - 1 : 0);
    }
    readDeclaredName(e);
    return e;
}

bool DocumentEncoding::isUtf8() const
{
    // True only for the ASCII family when no name is declared or the name is UTF-8 or UTF8, in any
    // case.
    if (form != Form::AsciiFamily)
        return false;
    const QByteArray upper = declared.toUpper();
    return declared.isEmpty() || upper == "UTF-8" || upper == "UTF8";
}

QByteArray DocumentEncoding::codecName() const
{
    switch (form) {
    case Form::Utf16Le: return QByteArrayLiteral("UTF-16LE");
    case Form::Utf16Be: return QByteArrayLiteral("UTF-16BE");
    case Form::Utf32Le: return QByteArrayLiteral("UTF-32LE");
    case Form::Utf32Be: return QByteArrayLiteral("UTF-32BE");
    case Form::Ucs4Unusual: return QByteArrayLiteral("UCS-4");
    // An EBCDIC document without a declared name is read as IBM037.
    case Form::Ebcdic: return declared.isEmpty() ? QByteArrayLiteral("IBM037") : declared;
    case Form::AsciiFamily: break;
    }
    return declared.isEmpty() ? QByteArrayLiteral("UTF-8") : declared;
}

bool markAgreesWithDeclaration(const DocumentEncoding &e, const QString &path, ParseErrorRecord &record)
{
    using Form = DocumentEncoding::Form;
    // With no declared name there is nothing to compare. A document with neither a mark nor a
    // UTF-32 form passes too, but UTF-32 found by its byte pattern is still checked.
    if (e.declared.isEmpty() || (e.markBytes == 0 && !e.isUtf32()))
        return true;
    const QByteArray upper = e.declared.toUpper();
    QString announced;
    bool agrees = false;
    switch (e.form) {
    case Form::AsciiFamily:
        announced = QStringLiteral("UTF-8");
        agrees = upper == "UTF-8" || upper == "UTF8";
        break;
    case Form::Utf16Le:
    case Form::Utf16Be:
        announced = QStringLiteral("UTF-16");
        agrees = upper == "UTF-16" || upper == "UTF16" || upper == "ISO-10646-UCS-2" || upper == "UCS-2"
                 || upper == (e.form == Form::Utf16Le ? "UTF-16LE" : "UTF-16BE");
        break;
    case Form::Utf32Le:
    case Form::Utf32Be:
        announced = QStringLiteral("UTF-32");
        agrees = upper == "UTF-32" || upper == "UTF32" || upper == "UCS-4" || upper == "UCS4"
                 || upper == "ISO-10646-UCS-4" || upper == (e.form == Form::Utf32Le ? "UTF-32LE" : "UTF-32BE");
        break;
    // EBCDIC and the unusual UCS-4 order are not compared here.
    default:
        return true;
    }
    if (agrees)
        return true;
    record.errorCode = XML_ERR_INVALID_ENCODING;
    record.reason = (e.markBytes > 0 ? QStringLiteral("The encoding declaration says %1, but the byte order mark says %2\n")
                                     : QStringLiteral("The encoding declaration says %1, but the document's bytes are %2\n"))
                        .arg(QString::fromLatin1(e.declared), announced);
    record.line = 1;
    // The column is 1-based over declaration characters, while filepos counts bytes. For UTF-16LE
    // with a mark and declaredAt 30, that gives column 31 and byte 2 + 30 × 2 = 62.
    record.linepos = static_cast<qint32>(e.declaredAt + 1);
    record.filepos = static_cast<qint32>(e.markBytes + e.declaredAt * unitWidth(e.form));
    record.srcText = QString::fromLatin1(e.declaration);
    record.url = path;
    return false;
}

bool declarationIsSpaced(const DocumentEncoding &e, const QString &path, ParseErrorRecord &record)
{
    // libxml2 before 2.11 looks for the blank before "standalone" only after
    // an encoding it had to switch to: encoding="UTF-8"standalone="yes" passed.
    const QByteArray &d = e.declaration;
    const qsizetype keyword = d.indexOf("standalone");
    // A position of -1 means no "standalone" was found, and 0 leaves no character before it. Only
    // ASCII-family documents are held to this rule, so encoding="UTF-8"standalone="yes" fails at
    // the column of the s.
    if (keyword <= 0 || isSpace(d[keyword - 1]) || (e.form != DocumentEncoding::Form::AsciiFamily))
        return true;
    record.errorCode = XML_ERR_SPACE_REQUIRED;
    record.reason = QStringLiteral("Blank needed here\n");
    record.line = 1;
    record.linepos = static_cast<qint32>(keyword + 1);
    // One byte per character holds here, since only the ASCII family gets this far.
    record.filepos = static_cast<qint32>(e.markBytes + keyword);
    record.srcText = QString::fromLatin1(d);
    record.url = path;
    return false;
}

} // namespace vardenix
