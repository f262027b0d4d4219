#pragma once

#include <QString>

namespace vardenix {

class ListView;
class Platform;

// Checks one file and appends it to the valid list, or to the invalid list
// (with " - " and the failure description when `showError`). Failures are
// reported here, with this procedure's step numbers, and never reach the caller.
void ValidateXML2(Platform &platform, const QString &path, ListView *validList, ListView *invalidList,
                  bool showError);

} // namespace vardenix
