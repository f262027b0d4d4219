#pragma once

#include "check/CheckResult.h"
#include "check/DocumentCheck.h"
#include "run/WorkerProtocol.h"

#include <QString>
#include <QtGlobal>

#include <atomic>
#include <utility>
#include <vector>

namespace vardenix {

// The number a file's result is handed back under: its position in the
// run's list, or (below zero) a check asked for on demand.
using CheckTicket = qint64;

// A file a checker took from the run.
struct ClaimedFile
{
    CheckTicket ticket = 0;
    QString path;
    PathOrigin origin = PathOrigin::Named;
    // An archive whose XML parts are to be listed, not a file to check.
    bool listing = false;
};

using DeliveredResults = std::vector<std::pair<CheckTicket, CheckResult>>;

// How a checker's thread takes the files ahead: a short run spread over
// the threads (checks in this process share every schema they compile), or
// runs that keep a folder's files together (each checking process reads a
// folder's DTD or schema for itself; a book's chapters split between two
// processes would have both read it).
enum class ClaimRule { Spread, KeepFolders };

// What the threads of a checker see of a run: files to take, results to
// hand back, and whether the run is stopping.
class CheckQueue
{
public:
    // Set once the run stops: every check under way fails soon, between two
    // chunks of its file.
    virtual const std::atomic<bool> &stopFlag() const = 0;
    bool stopping() const { return stopFlag().load(); }
    // Waits up to `ms` milliseconds (for ever when negative) until there is
    // a file to take or the run stops; true when there is a file.
    virtual bool waitForFiles(int ms) = 0;
    // Appends to `files` the next files to check, at most `most` in all:
    // files asked for on demand first, then the next positions.
    virtual void take(std::vector<ClaimedFile> &files, qsizetype most, ClaimRule rule) = 0;
    // Hands results over (and empties `results`).
    virtual void deliver(DeliveredResults &results) = 0;
    // An archive's listing, for a queue that asked for one.
    virtual void deliverListing(CheckTicket ticket, WorkerListing &&listing)
    {
        Q_UNUSED(ticket);
        Q_UNUSED(listing);
    }

protected:
    ~CheckQueue() = default;
};

// Makes the checks of a run: in this process, or in checking processes
// it watches. The run starts a few threads and each of them serves the
// queue through the checker until the run stops; the order of the results
// is the run's business, not the checker's.
class Checker
{
public:
    virtual ~Checker() = default;
    // Serves one thread: takes files from `queue` and delivers each one's
    // result, until the queue stops.
    virtual void serve(CheckQueue &queue) = 0;
    // One file checked now on the calling thread, for a run that could start
    // no thread at all.
    virtual CheckResult checkNow(const QString &path, PathOrigin origin, const std::atomic<bool> &stop) = 0;
    // A folder whose documents' hints may read below it, for every check
    // from now on.
    virtual void addRoot(const QString &folder) { Q_UNUSED(folder); }
    // Why the files were checked otherwise than asked (the checking
    // processes could not be started); empty when they were not.
    virtual QString problem() const { return {}; }
};

} // namespace vardenix
