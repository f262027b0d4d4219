#pragma once

#include "check/CheckResult.h"
#include "schema/DocumentValidation.h"

#include <QByteArray>
#include <QList>

namespace vardenix {

// Completes the records of a document's validity errors from the file
// itself, read once up to the last error's line: each record's byte offset
// and source line, and its column where libxml2 gave none. `anchors[i]` is
// the name of the element record i is about: the column is that of its
// start tag on the line (the one nearest the column libxml2 gave), or 0
// when the line holds none or several and nothing tells which; "NAME#N"
// names the N-th start tag of NAME on the line.
void placeRecords(const DocumentSource &document, QList<ParseErrorRecord> &records, const QList<QByteArray> &anchors);

} // namespace vardenix
