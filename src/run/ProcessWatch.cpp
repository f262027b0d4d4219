#include "run/ProcessWatch.h"

#include <algorithm>
#include <cerrno>
#include <csignal>

namespace vardenix {

namespace {
// Requests a checking process holds at once: enough that it never waits
// for the next while its answers are taken.
constexpr qsizetype kInFlight = 128;
// How long a turn waits for answers, so that a stop is seen soon.
constexpr int kWatchMs = 100;
// How many times a request is made again after its process went with the
// launcher, before that is its record.
constexpr int kMostLostChecks = 2;

QString lostWords(const WorkerProcess &process, bool garbage, bool timedOut, int seconds, const QString &what,
                  const QString &answer, const QString &after)
{
    if (timedOut || process.endSignal() == SIGALRM)
        return QStringLiteral("%1 took longer than %2; %3")
            .arg(what, seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds), after);
    if (garbage)
        return QStringLiteral("%1 gave no %2 (its process answered with something else); %3").arg(what, answer, after);
    if (process.lostWithLauncher())
        return QStringLiteral("%1 was cut short again and again: its process went with the process that started "
                              "it; %2")
            .arg(what, after);
    return QStringLiteral("%1 %2; %3").arg(what, process.howItEnded(), after);
}

} // namespace

CheckResult lostCheckResult(const QString &path, const WorkerProcess &process, bool garbage, bool timedOut,
                            int seconds)
{
    QString reason = lostWords(process, garbage, timedOut, seconds, QStringLiteral("The check of this file"),
                               QStringLiteral("result"), QStringLiteral("Vardenix went on with the other files"));
    if (timedOut || process.endSignal() == SIGALRM)
        reason.replace(QStringLiteral("; Vardenix went on"), QStringLiteral("; Vardenix stopped it and went on"));
    // A record like any other, which the lists and reports show (not a
    // failure of the check, which the window would stop at).
    CheckResult result = CheckResult::validFile(path);
    result.verdict = Verdict::Malformed;
    ParseErrorRecord record;
    record.errorCode = systemErrorCode(timedOut || process.endSignal() == SIGALRM ? ETIMEDOUT : EIO);
    record.reason = reason + QLatin1Char('\n');
    record.url = path;
    result.errors = {record};
    return result;
}

// The listing of an archive whose checking process ended before it gave it:
// a problem of the archive.
WorkerListing lostListing(const WorkerProcess &process, bool garbage, bool timedOut, int seconds)
{
    return WorkerListing{{},
                         {lostWords(process, garbage, timedOut, seconds, QStringLiteral("Listing the archive"),
                                    QStringLiteral("listing"), QStringLiteral("nothing in it was checked"))},
                         0,
                         {}};
}

ProcessWatch::ProcessWatch(WatchedRun &run, CheckQueue &queue)
    : m_run(run),
      m_queue(queue),
      m_timeLimits(run.supervision->launch.options.timeoutSeconds, run.supervision->timeoutFor)
{
    m_claimed.reserve(kInFlight);
    m_sinceProgress.start();
}

ProcessWatch::Turn ProcessWatch::turn()
{
    takeRequests();
    if (m_inFlight.empty())
        return Turn::Idle;
    if (!startIfGone()) {
        deliver();
        return Turn::NoProcess;
    }
    sendNew();
    if (const Outcome outcome = afterWait(m_process.wait(kWatchMs)); outcome.ended)
        afterEnd(outcome);
    deliver();
    return Turn::Watched;
}

void ProcessWatch::takeRequests()
{
    m_claimed.clear();
    m_queue.take(m_claimed, kInFlight - static_cast<qsizetype>(m_inFlight.size()), ClaimRule::KeepFolders);
    for (ClaimedFile &file : m_claimed)
        m_inFlight.push_back({std::move(file)});
}

void ProcessWatch::collectIfGone()
{
    if (m_process.running() && !m_process.alive())
        m_process.end();
}

// The process starts with the first requests it is given; one that has
// gone while it had none (killed from outside) is replaced without a
// record, since no request was its undoing. False when it could not be
// started: its files were checked here, its archives have the reason.
bool ProcessWatch::startIfGone()
{
    if (m_process.running() && (m_inFlight.front().sent || m_process.alive()))
        return true;
    m_process.end();
    m_rootsSent = 0;
    m_received = 0;
    m_lastBegun = 0;
    QString why;
    if (m_process.start(m_run.supervision->launch, why))
        return true;
    {
        std::lock_guard lock(m_run.mutex);
        if (m_run.problem.isEmpty())
            m_run.problem = why;
    }
    for (const InFlight &held : m_inFlight) {
        if (held.file.listing)
            m_listings.emplace_back(
                held.file.ticket,
                WorkerListing{{},
                              {QStringLiteral("The archive could not be listed: the listing process could not be "
                                              "started (%1)")
                                   .arg(why)},
                              0,
                              {}});
        else
            m_done.emplace_back(held.file.ticket,
                                m_run.here->checkNow(held.file.path, held.file.origin, m_queue.stopFlag()));
    }
    m_inFlight.clear();
    return false;
}

void ProcessWatch::sendNew()
{
    QByteArray out;
    {
        std::lock_guard lock(m_run.mutex);
        for (; m_rootsSent < m_run.rootFrames.size(); ++m_rootsSent)
            out += m_run.rootFrames.at(m_rootsSent);
    }
    const bool idle = !m_inFlight.front().sent;
    for (InFlight &held : m_inFlight) {
        if (held.sent)
            continue;
        out += held.file.listing ? frame(FrameKind::List, encodeText(held.file.path))
                                 : frame(FrameKind::Check, encodeCheck(held.file.path, held.file.origin));
        held.sent = true;
    }
    if (!out.isEmpty())
        m_process.send(out);
    if (idle)
        m_sinceProgress.restart();
}

// Requests the process has begun since it started.
quint64 ProcessWatch::begun() const
{
    return m_process.counts() ? m_process.begun() : m_received + (m_inFlight.empty() ? 0 : 1);
}

ProcessWatch::Outcome ProcessWatch::afterWait(WorkerProcess::Event event)
{
    Outcome outcome;
    QList<QPair<QString, bool>> rules;
    switch (event) {
    case WorkerProcess::Event::Ended:
        outcome.ended = true;
        break;
    case WorkerProcess::Event::Frames:
        outcome.garbage = outcome.ended = !readAnswers(rules);
        break;
    case WorkerProcess::Event::Timeout:
        break;
    }
    // The request the process is on began when the count last moved. The
    // process stops itself when the request's time limit passes; one that
    // cannot (stopped from outside, or stuck where no alarm reaches it) is
    // stopped from here a little later.
    if (const quint64 count = m_process.counts() ? m_process.begun() : m_received; count != m_lastBegun) {
        m_lastBegun = count;
        m_sinceProgress.restart();
    } else if (!outcome.ended && pastTimeLimit()) {
        outcome.timedOut = outcome.ended = true;
    }
    if (!rules.isEmpty() && m_run.supervision->rulesMet)
        m_run.supervision->rulesMet(rules);
    return outcome;
}

// The answers that came, each for the request sent first and not answered
// yet; false on anything else.
bool ProcessWatch::readAnswers(QList<QPair<QString, bool>> &rules)
{
    FrameKind kind {};
    QByteArray body;
    bool bad = false;
    while (m_process.reader().next(kind, body, bad)) {
        if (m_inFlight.empty())
            return false;
        const InFlight &front = m_inFlight.front();
        if (front.file.listing) {
            std::optional<WorkerListing> listing =
                kind == FrameKind::Listing ? decodeListing(body) : std::optional<WorkerListing>();
            if (!listing)
                return false;
            m_listings.emplace_back(front.file.ticket, std::move(*listing));
        } else {
            std::optional<WorkerResult> result =
                kind == FrameKind::Result ? decodeResult(body) : std::optional<WorkerResult>();
            if (!result || (result->result.path != front.file.path && front.file.path != QLatin1String("-")))
                return false;
            rules += result->rules;
            m_done.emplace_back(front.file.ticket, std::move(result->result));
        }
        m_inFlight.pop_front();
        ++m_received;
    }
    return !bad;
}

bool ProcessWatch::pastTimeLimit()
{
    const quint64 on = begun();
    if (on <= m_received || m_inFlight.empty())
        return false;
    const InFlight &request = m_inFlight[static_cast<size_t>(std::min<quint64>(on - m_received, m_inFlight.size()) - 1)];
    const int seconds = m_timeLimits.forFile(request.file.path);
    return seconds > 0 && m_sinceProgress.elapsed() > watchLimitMs(seconds);
}

// The requests the process began and gave no answer for: those before the
// last were done, their answers not sent yet, and go to the replacement;
// the last is the one it ended on.
void ProcessWatch::afterEnd(const Outcome &outcome)
{
    m_process.end();
    const quint64 on = begun();
    const quint64 unanswered = on > m_received ? on - m_received : 0;
    if (unanswered > 0 && !m_inFlight.empty() && !m_queue.stopping()) {
        const auto cut = m_inFlight.begin() + static_cast<qsizetype>(std::min<quint64>(unanswered, m_inFlight.size()) - 1);
        // A process that went with its launcher was cut short by no fault
        // of its request, which is made again.
        if (m_process.lostWithLauncher() && !outcome.timedOut && !outcome.garbage && cut->lostChecks < kMostLostChecks) {
            ++cut->lostChecks;
        } else {
            if (cut->sent)
                answerLost(*cut, outcome);
            m_inFlight.erase(cut);
        }
    }
    for (InFlight &held : m_inFlight)
        held.sent = false;
    m_rootsSent = 0;
    // The replacement starts at the next turn.
}

void ProcessWatch::answerLost(const InFlight &request, const Outcome &outcome)
{
    const int seconds = m_timeLimits.forFile(request.file.path);
    if (request.file.listing)
        m_listings.emplace_back(request.file.ticket, lostListing(m_process, outcome.garbage, outcome.timedOut, seconds));
    else
        m_done.emplace_back(request.file.ticket,
                            lostCheckResult(request.file.path, m_process, outcome.garbage, outcome.timedOut, seconds));
}

void ProcessWatch::deliver()
{
    m_queue.deliver(m_done);
    for (auto &[ticket, listing] : m_listings)
        m_queue.deliverListing(ticket, std::move(listing));
    m_listings.clear();
}

} // namespace vardenix
