#pragma once

#include "check/CheckResult.h"

#include <QString>

#include <functional>

namespace vardenix {

class ListView;
class Platform;

// Checks one file and appends it to the valid list, or to the invalid list
// (with " - " and the failure description when `showError`); the item
// carries the check's result. Failures are reported here, with this
// procedure's step numbers, and never reach the caller.
// `check` makes the file's result; the default checks it here and now. A
// run that checks files ahead of their step passes the result it made.
using DocumentCheckFunction = std::function<CheckResult(const QString &path)>;
void ValidateXML2(Platform &platform, const QString &path, ListView *validList, ListView *invalidList,
                  bool showError, const DocumentCheckFunction &check = {});

} // namespace vardenix
