#pragma once

#include "check/DocumentCheck.h"

#include <QStringList>

#include <functional>

namespace vardenix {

// One path's verdict.
struct Verdict
{
    bool valid = false;
    bool folder = false; // a folder to search, not a file to report
    ParseErrorRecord record;
};

// One path's check. A path given by the user may name a folder, which is
// then searched; a hidden folder is checked like a file, as a dropped one is.
Verdict checkPath(const QString &path, bool mayBeFolder);

// Checks every path, `jobs` at a time on worker threads, and hands each
// verdict to `report` on the calling thread in the order of `paths`, whatever
// order the checks finish in.
void checkInOrder(const QStringList &paths, int jobs, bool mayBeFolders,
                  const std::function<void(qsizetype, const Verdict &)> &report);

} // namespace vardenix
