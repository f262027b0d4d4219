#pragma once

#include "archive/ArchiveNames.h"

#include <QString>

#include <atomic>
#include <memory>

namespace vardenix {

struct PartFeed;

// A part's bytes, inflated into memory (a memory file: nothing is written
// to disk), or why they could not be. A part larger than what is held in
// memory comes as a stream instead: `fd` then gives its bytes as they are
// inflated, and finish() says, once the caller is done with `fd`, whether
// they all came.
struct PartBytes
{
    int fd = -1;    // read from its start; the caller gives it back with release()
    QString problem; // a sentence, when fd is -1 (or after finish())
    int code = 0;    // the system error number that says it best
    bool streamed = false;
    bool pooled = false; // a memory file of this thread's, used again for the next part
    std::shared_ptr<PartFeed> feed;

    // Gives `fd` back: emptied for the next part of this thread (a memory
    // file made and closed for each of thousands of small parts costs more
    // than checking them), or closed.
    void release();
    // `fd`, now the caller's own to close.
    int takeDescriptor();

    // For a stream: closes `fd` (which stops the inflating where the caller
    // stopped reading), waits for the inflating to end, and fills `problem`
    // when the part was not given whole (a limit, damage, a stop).
    void finish();
};

// Inflates one part of an archive (as archivePartOf() found it: the
// archive is not looked at again). Each thread keeps the archive it read
// last open where it stopped: the parts of one archive, asked for in the
// archive's order, cost one pass through it (a compressed tar cannot be
// sought in), whichever thread or process reads which of them.
// With `heldBytes`, a part that inflates to more comes as a stream, so that
// memory stays flat however large it is (or a bomb claims to be).
PartBytes readArchivePart(const ArchivePart &part, const ArchiveLimits &limits,
                          const std::atomic<bool> *stop = nullptr, quint64 heldBytes = 0);

// Writes every byte: into a file, or into a socket whose reader may have
// gone (the write then fails, without a signal).
bool writeAllBytes(int fd, const char *data, qsizetype size, bool socket = false);

// The path that opens a memory file (an archive inside an archive, inflated)
// again, from its descriptor.
QString memoryFilePath(int fd);

} // namespace vardenix
