#pragma once

#include "archive/ArchiveNames.h"
#include "run/Checker.h"
#include "run/ProcessWatch.h"
#include "run/WorkerProtocol.h"

#include <QString>

#include <atomic>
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
// is started and watched as the run's checking processes are
// (ProcessWatch), with the run's options: its limits on memory, time and
// inflated bytes. Without `program`, archives are listed in this process.
class ArchiveLister final : private CheckQueue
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
    // The one archive being listed, as the watch's queue.
    const std::atomic<bool> &stopFlag() const override { return m_stop; }
    bool waitForFiles(int) override { return m_pending.has_value(); }
    void take(std::vector<ClaimedFile> &files, qsizetype most, ClaimRule rule) override;
    void deliver(DeliveredResults &results) override { results.clear(); }
    void deliverListing(CheckTicket ticket, WorkerListing &&listing) override;

    ArchiveLimits m_limits;
    std::unique_ptr<WatchedRun> m_run; // null: archives are listed here
    std::unique_ptr<ProcessWatch> m_watch;
    std::optional<ClaimedFile> m_pending;
    std::optional<WorkerListing> m_listing;
    std::atomic<bool> m_stop{false};
};

} // namespace vardenix
