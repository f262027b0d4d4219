#pragma once

#include <QByteArray>
#include <QString>

namespace vardenix {

// One saved record: the item's text as it stands, then CR LF, in the
// locale's encoding (UTF-8 on Linux).
QByteArray encodeRecord(const QString &itemText);

} // namespace vardenix
