/*
 * Lists an archive's parts either in this process or, when a checking program is given, through a
 * watched checking process that treats the lister as a queue holding one file. list() sets the
 * archive as the pending file, the watch claims it through take() and returns its result through
 * deliverListing(), and list() keeps turning the watch until that listing arrives, the watch falls
 * idle or keepGoing says no. The watch is made on first use and dropped when a listing is given
 * up, so the next call builds a new one.
 */
#include "run/ArchiveLister.h"

#include "archive/ArchiveListing.h"
#include "paths/NativePath.h"

namespace vardenix {

namespace {

WorkerListing fromListing(const ArchiveListing &listing)
{
    // Parts come as native bytes and are turned into the product's names; problems, moreProblems
    // and the notice pass unchanged.
    WorkerListing out{{}, listing.problems, listing.moreProblems, listing.notice};
    for (const QByteArray &entry : listing.parts)
        out.parts.append(pathFromNative(entry));
    return out;
}

WorkerListing listingProblem(const QString &problem)
{
    return WorkerListing{{}, {problem}, 0, {}};
}

} // namespace

WorkerListing listingOf(const QString &archive, const ArchiveLimits &limits)
{
    return fromListing(listArchive(archive, limits));
}

// Without a program m_run stays null, and list() parses each archive in this process with
// m_limits.
ArchiveLister::ArchiveLister(RunOptions options, std::optional<QByteArray> program)
    : m_limits(options.validation.archiveLimits)
{
    if (!program)
        return;
    auto supervision = std::make_shared<Supervision>();
    supervision->launch = WorkerLaunch{*program, std::move(options)};
    m_run = std::make_unique<WatchedRun>();
    m_run->supervision = std::move(supervision);
}

ArchiveLister::~ArchiveLister() = default;

// The pending archive is handed over once, and only when the watch has room for at least one file;
// the rule is not consulted.
void ArchiveLister::take(std::vector<ClaimedFile> &files, qsizetype most, ClaimRule)
{
    if (m_pending && most > 0) {
        files.push_back(std::move(*m_pending));
        m_pending.reset();
    }
}

void ArchiveLister::deliverListing(CheckTicket, WorkerListing &&listing)
{
    m_listing = std::move(listing);
}

WorkerListing ArchiveLister::list(const QString &archive, const std::function<bool()> &keepGoing)
{
    if (!m_run)
        return fromListing(listArchive(archive, m_limits, keepGoing));
    if (!m_watch) {
        // This is called on the calling thread before its first watch is made.
        WorkerProcess::ignoreBrokenPipesOnThisThread();
        m_watch = std::make_unique<ProcessWatch>(*m_run, static_cast<CheckQueue &>(*this));
    }
    m_stop.store(false);
    m_listing.reset();
    // The archive is queued as file 0, named, so waitForFiles now reports work for the watch.
    m_pending = ClaimedFile{0, archive, PathOrigin::Named, true};
    while (!m_listing) {
        if (keepGoing && !keepGoing()) {
            // Given up: its process goes with it, and the next archive gets a new one.
            m_stop.store(true);
            m_watch.reset();
            m_pending.reset();
            return listingProblem(QStringLiteral("The archive's listing was given up; nothing in it was checked"));
        }
        // An idle turn with no listing means the process ended without delivering one; m_listing
        // is checked again because a listing may have arrived during that turn.
        if (m_watch->turn() == ProcessWatch::Turn::Idle && !m_listing)
            return listingProblem(QStringLiteral("The archive could not be listed; nothing in it was checked"));
    }
    return std::move(*m_listing);
}

} // namespace vardenix
