#include "run/ArchiveLister.h"

#include "archive/ArchiveListing.h"
#include "paths/NativePath.h"
#include "run/TimeLimits.h"

#include <QElapsedTimer>

namespace vardenix {

namespace {

// How long a listing may take where the run sets no time limit: a
// compressed tar of the largest size the limits let through is listed in
// well under a minute.
constexpr qint64 kListingMs = 2 * 60 * 1000;

WorkerListing fromListing(const ArchiveListing &listing)
{
    WorkerListing out{{}, listing.problems, listing.moreProblems, listing.notice};
    for (const QByteArray &entry : listing.parts)
        out.parts.append(pathFromNative(entry));
    return out;
}

} // namespace

WorkerListing listingOf(const QString &archive, const ArchiveLimits &limits)
{
    return fromListing(listArchive(archive, limits));
}

ArchiveLister::ArchiveLister(RunOptions options, std::optional<QByteArray> program)
    : m_limits(options.validation.archiveLimits),
      m_timeoutSeconds(options.timeoutSeconds),
      // The run's limit on a file's time is the listing's too, watched as a check's is.
      m_limitMs(options.timeoutSeconds > 0 ? watchLimitMs(options.timeoutSeconds) : kListingMs)
{
    if (program)
        m_launch = WorkerLaunch{*program, std::move(options)};
}

ArchiveLister::~ArchiveLister()
{
    if (m_process)
        m_process->end();
}

WorkerListing ArchiveLister::listInProcess(const QString &archive, const std::function<bool()> &keepGoing)
{
    return fromListing(listArchive(archive, m_limits, keepGoing));
}

bool ArchiveLister::startProcess(QString &why)
{
    WorkerProcess::ignoreBrokenPipesOnThisThread();
    if (!m_process)
        m_process = std::make_unique<WorkerProcess>();
    return m_process->start(*m_launch, why);
}

WorkerListing ArchiveLister::failed(const QString &why)
{
    if (m_process)
        m_process->end();
    m_process.reset();
    return WorkerListing{{}, {why}, 0, {}};
}

WorkerListing ArchiveLister::list(const QString &archive, const std::function<bool()> &keepGoing)
{
    if (!m_launch)
        return listInProcess(archive, keepGoing);
    QString why;
    if (!m_process && !startProcess(why))
        return failed(QStringLiteral("The archive could not be listed: the listing process could not be started (%1)")
                          .arg(why));
    const QString unreadable = QStringLiteral("The archive's listing came back unreadable; nothing in it was checked");
    m_process->send(frame(FrameKind::List, encodeText(archive)));
    bool retried = false;
    QElapsedTimer since;
    since.start();
    for (;;) {
        if (m_process->wait(keepGoing ? 50 : 1000) == WorkerProcess::Event::Ended) {
            m_process->end();
            // A process that went with its launcher was no fault of the
            // archive's: it is listed again, once, by a new process.
            if (m_process->lostWithLauncher() && !retried && startProcess(why)) {
                retried = true;
                m_process->send(frame(FrameKind::List, encodeText(archive)));
                continue;
            }
            return failed(QStringLiteral("Listing the archive %1; nothing in it was checked")
                              .arg(m_process->howItEnded()));
        }
        FrameKind kind;
        QByteArray body;
        bool garbage = false;
        while (m_process->reader().next(kind, body, garbage)) {
            if (kind != FrameKind::Listing)
                continue;
            if (const std::optional<WorkerListing> listing = decodeListing(body))
                return *listing;
            return failed(unreadable);
        }
        if (garbage)
            return failed(unreadable);
        if (keepGoing && !keepGoing())
            return failed(QStringLiteral("The archive's listing was given up; nothing in it was checked"));
        if (since.elapsed() > m_limitMs)
            return failed(QStringLiteral("Listing the archive took longer than %1; nothing in it was checked")
                              .arg(m_timeoutSeconds == 0   ? QStringLiteral("2 minutes")
                                   : m_timeoutSeconds == 1 ? QStringLiteral("1 second")
                                                           : QStringLiteral("%1 seconds").arg(m_timeoutSeconds)));
    }
}

} // namespace vardenix
