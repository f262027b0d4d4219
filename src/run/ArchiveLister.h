#pragma once

#include "archive/ArchiveNames.h"
#include "run/WorkerProcess.h"
#include "run/WorkerProtocol.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace vardenix {

// An archive's listing in the form that crosses the pipe to a run: parts
// as names in the product's form of file names.
WorkerListing listingOf(const QString &archive, const ArchiveLimits &limits);

// Lists archives for a run or the window, in a checking process of its
// own: an archive's directory is parsed there, so that an archive that
// crashes or stalls the parser costs a record, never the run. The process
// is started as the run's checking processes are, with the run's options
// (its limits on memory, time and inflated bytes); one that ends is
// started again for the next archive. Without `program`, archives are
// listed in this process.
class ArchiveLister
{
public:
    // `program`: the checking program (empty: the launcher's fork).
    ArchiveLister(RunOptions options, std::optional<QByteArray> program);
    ~ArchiveLister();
    ArchiveLister(const ArchiveLister &) = delete;
    ArchiveLister &operator=(const ArchiveLister &) = delete;

    // The archive's parts and problems; a listing that ended its process
    // or took too long is a problem of the archive. `keepGoing`, when
    // given, is asked now and then while the listing runs (the window lets
    // events through there); once it says no, the listing is given up.
    WorkerListing list(const QString &archive, const std::function<bool()> &keepGoing = {});

private:
    bool startProcess(QString &why);
    WorkerListing failed(const QString &why);
    WorkerListing listInProcess(const QString &archive, const std::function<bool()> &keepGoing);

    std::optional<WorkerLaunch> m_launch;
    ArchiveLimits m_limits;
    int m_timeoutSeconds; // the run's limit on a file (0: none)
    qint64 m_limitMs;
    std::unique_ptr<WorkerProcess> m_process;
};

} // namespace vardenix
