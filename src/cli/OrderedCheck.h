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

// One path's check. A path named by the user may be a folder, which is then
// searched whatever its name ("." and ".." too); "-" is the document on
// standard input, named `stdinName` in its record.
Verdict checkPath(const QString &path, bool named, const QString &stdinName);

// Checks every path, `jobs` at a time on worker threads, and hands each
// verdict to `report` on the calling thread in the order of `paths`, whatever
// order the checks finish in.
void checkInOrder(const QStringList &paths, int jobs, bool named, const QString &stdinName,
                  const std::function<void(qsizetype, const Verdict &)> &report);

} // namespace vardenix
