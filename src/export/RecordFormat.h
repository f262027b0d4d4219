#pragma once

#include "check/CheckResult.h"

#include <QByteArray>
#include <QString>

namespace vardenix {

// One saved record: the item's text as it stands, then CR LF, in the
// locale's encoding (UTF-8 on Linux).
QByteArray encodeRecord(const QString &itemText);

// An invalid file's failure description and item text: check/CheckResult.h.

} // namespace vardenix
