#pragma once

#include "check/CheckResult.h"

#include <QByteArray>
#include <QString>

namespace vardenix {

// One saved record: the item's text as it stands, then CR LF, in the
// locale's encoding (UTF-8 on Linux).
QByteArray encodeRecord(const QString &itemText);

// The multi-line failure description of an error record, as an invalid
// file's item and its saved record give it after the path and " - ".
QString failureDescription(const ParseErrorRecord &record);

} // namespace vardenix
