#include "run/ArchiveLister.h"

#include "archive/ArchiveListing.h"
#include "paths/NativePath.h"

#include <QElapsedTimer>

namespace vardenix {

namespace {

// How long a listing may take: a compressed tar of the largest size the
// limits let through is listed in well under a minute.
constexpr qint64 kListingMs = 2 * 60 * 1000;

} // namespace

WorkerListing listingOf(const QString &archive, const ArchiveLimits &limits)
{
    const ArchiveListing listing = listArchive(archive, limits);
    WorkerListing out;
    for (const QByteArray &entry : listing.parts)
        out.parts.append(pathFromNative(entry));
    out.problems = listing.problems;
    out.moreProblems = listing.moreProblems;
    out.notice = listing.notice;
    return out;
}

ArchiveLister::ArchiveLister(std::optional<WorkerLaunch> launch, ArchiveLimits limits)
    : m_launch(std::move(launch)), m_limits(limits)
{
    if (m_launch) {
        m_launch->hello.entryBytes = limits.entryBytes;
        m_launch->hello.archiveBytes = limits.archiveBytes;
    }
}

ArchiveLister::~ArchiveLister()
{
    if (m_process)
        m_process->end();
}

WorkerListing ArchiveLister::list(const QString &archive, const std::function<bool()> &keepGoing)
{
    if (!m_launch) {
        const ArchiveListing listing = listArchive(archive, m_limits, keepGoing);
        WorkerListing out{{}, listing.problems, listing.moreProblems, listing.notice};
        for (const QByteArray &entry : listing.parts)
            out.parts.append(pathFromNative(entry));
        return out;
    }
    const auto failed = [&](const QString &why) {
        if (m_process)
            m_process->end();
        m_process.reset();
        return WorkerListing{{}, {why}, 0, {}};
    };
    bool retried = false;
    const auto startProcess = [&](QString &why) {
        WorkerProcess::ignoreBrokenPipesOnThisThread();
        if (!m_process)
            m_process = std::make_unique<WorkerProcess>();
        return m_process->start(*m_launch, why);
    };
    if (!m_process) {
        QString why;
        if (!startProcess(why))
            return failed(QStringLiteral("The archive could not be listed: the listing process could not be started "
                                         "(%1)")
                              .arg(why));
    }
    m_process->send(frame(FrameKind::List, encodeText(archive)));
    QElapsedTimer since;
    since.start();
    for (;;) {
        const WorkerProcess::Event event = m_process->wait(keepGoing ? 50 : 1000);
        if (event == WorkerProcess::Event::Ended) {
            const int signal = m_process->end();
            // A process that went with its launcher was no fault of the
            // archive's: it is listed again, once, by a new process.
            if (m_process->lostWithLauncher() && !retried) {
                retried = true;
                QString why;
                if (startProcess(why)) {
                    m_process->send(frame(FrameKind::List, encodeText(archive)));
                    continue;
                }
            }
            return failed(signal ? QStringLiteral("Listing the archive ended its process (%1); nothing in it was "
                                                  "checked")
                                       .arg(signalName(signal))
                                 : QStringLiteral("Listing the archive ended its process; nothing in it was checked"));
        }
        FrameKind kind;
        QByteArray body;
        bool garbage = false;
        while (m_process->reader().next(kind, body, garbage)) {
            if (kind != FrameKind::Listing)
                continue;
            if (const std::optional<WorkerListing> listing = decodeListing(body))
                return *listing;
            return failed(QStringLiteral("The archive's listing came back unreadable; nothing in it was checked"));
        }
        if (garbage)
            return failed(QStringLiteral("The archive's listing came back unreadable; nothing in it was checked"));
        if (keepGoing && !keepGoing())
            return failed(QStringLiteral("The archive's listing was given up; nothing in it was checked"));
        if (since.elapsed() > kListingMs)
            return failed(QStringLiteral("Listing the archive took longer than %1 minutes; nothing in it was checked")
                              .arg(kListingMs / 60000));
    }
}

} // namespace vardenix
