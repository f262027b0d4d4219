#pragma once

#include "check/CheckResult.h"

#include <QByteArrayView>
#include <QString>

namespace vardenix {

// What a document's first bytes tell before the parser sees them.

// The compressed or archive format the first bytes announce ("gzip",
// "zip", ...), or null.
const char *compressionFormat(QByteArrayView head);

// The encoding a document's byte-order mark announces against the one its
// XML declaration names. A mark and a declaration that disagree are a fatal
// error (XML 1.0, 4.3.3 and appendix F), which libxml2 lets pass: it follows
// the mark. Returns false with `record` filled in when they disagree.
bool markAgreesWithDeclaration(QByteArrayView head, const QString &path, ParseErrorRecord &record);

} // namespace vardenix
