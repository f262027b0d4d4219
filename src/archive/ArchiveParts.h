#pragma once

#include "archive/ArchiveNames.h"

#include <QString>

#include <atomic>

namespace vardenix {

// A part's bytes, inflated into memory (a memory file: nothing is written
// to disk), or why they could not be.
struct PartBytes
{
    int fd = -1;    // the caller's to close; read from its start
    QString problem; // a sentence, when fd is -1
    int code = 0;    // the system error number that says it best
};

// Inflates one part of an archive (as archivePartOf() found it: the
// archive is not looked at again). Each thread keeps the archive it read
// last open where it stopped: the parts of one archive, asked for in the
// archive's order, cost one pass through it (a compressed tar cannot be
// sought in), whichever thread or process reads which of them.
PartBytes readArchivePart(const ArchivePart &part, const ArchiveLimits &limits,
                          const std::atomic<bool> *stop = nullptr);

} // namespace vardenix
