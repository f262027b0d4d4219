#pragma once

#include "check/CheckResult.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace vardenix {

// What a document's first bytes tell before the parser sees them.

// The compressed or archive format the first bytes announce ("gzip",
// "zip", ...), or null.
const char *compressionFormat(QByteArrayView head);

// How a document is encoded, as far as its first bytes and its XML
// declaration tell (XML 1.0, appendix F).
struct DocumentEncoding
{
    enum class Form {
        AsciiFamily, // UTF-8, or an encoding that writes ASCII as itself
        Utf16Le,
        Utf16Be,
        Utf32Le,
        Utf32Be,
        Ucs4Unusual, // UCS-4 in the byte orders 2143 or 3412
        Ebcdic,
    };
    Form form = Form::AsciiFamily;
    qsizetype markBytes = 0;  // the byte order mark's length; 0 without one
    QByteArray declaration;   // the XML declaration as ASCII; empty without one
    QByteArray declared;      // the encoding it names, as written; empty when it names none
    qsizetype declaredAt = 0; // where that name starts in the declaration

    bool isUtf8() const;
    bool isUtf32() const { return form == Form::Utf32Le || form == Form::Utf32Be; }
    // The name the system's converter (iconv) knows the encoding by.
    QByteArray codecName() const;
};

DocumentEncoding detectEncoding(QByteArrayView head);

// libxml2's options for reading a document so encoded: never the network;
// no limits on the size of values and text where libxml2 offers that
// (entity amplification stays bounded); the forms of UTF-16 and UTF-32
// that the first bytes show, whatever the declaration says.
int parserOptionsFor(const DocumentEncoding &encoding);

// A byte order mark (or the four bytes of UTF-32) and an encoding
// declaration that disagree are a fatal error (XML 1.0, 4.3.3), which
// libxml2 lets pass: it follows the mark. Returns false with `record`
// filled in when they disagree.
bool markAgreesWithDeclaration(const DocumentEncoding &encoding, const QString &path, ParseErrorRecord &record);
// Whether the XML declaration has its blank before "standalone"; `record`
// gets the error when it has not.
bool declarationIsSpaced(const DocumentEncoding &encoding, const QString &path, ParseErrorRecord &record);

} // namespace vardenix
