#include "run/ProcessChecker.h"

#include "run/TimeLimits.h"

#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <deque>

namespace vardenix {

namespace {
// Files a checking process holds at once: enough that it never waits for
// the next while its results are taken.
constexpr qsizetype kInFlight = 128;
// How long a watching thread waits at a time, so that a stop is seen soon.
constexpr int kWatchMs = 100;
// How often an idle watching thread looks whether its process is still there.
constexpr int kIdleLookMs = 1000;
// How many times a file is checked again after its process went with the
// launcher, before that is its record.
constexpr int kMostLostChecks = 2;
} // namespace

CheckResult lostCheckResult(const QString &path, const WorkerProcess &process, bool garbage, bool timedOut,
                            int seconds)
{
    QString reason;
    int code = EIO;
    if (timedOut || process.endSignal() == SIGALRM) {
        reason = QStringLiteral("The check of this file took longer than %1; Vardenix stopped it and went on with "
                                "the other files")
                     .arg(seconds == 1 ? QStringLiteral("1 second") : QStringLiteral("%1 seconds").arg(seconds));
        code = ETIMEDOUT;
    } else if (garbage) {
        reason = QStringLiteral("The check of this file gave no result (its process answered with something else); "
                                "Vardenix went on with the other files");
    } else if (process.lostWithLauncher()) {
        reason = QStringLiteral("The check of this file was cut short again and again: its process went with the "
                                "process that started it; Vardenix went on with the other files");
    } else {
        reason = QStringLiteral("The check of this file %1; Vardenix went on with the other files")
                     .arg(process.howItEnded());
    }
    // A record like any other, which the lists and reports show (not a
    // failure of the check, which the window would stop at).
    CheckResult result = CheckResult::validFile(path);
    result.verdict = Verdict::Malformed;
    ParseErrorRecord record;
    record.errorCode = systemErrorCode(code);
    record.reason = reason + QLatin1Char('\n');
    record.url = path;
    result.errors = {record};
    return result;
}

struct ProcessChecker::InFlight
{
    ClaimedFile file;
    bool sent = false;
    int lostChecks = 0; // checks cut short by the loss of the launcher
};

// One thread's watch over its checking process.
class ProcessChecker::Watch
{
public:
    Watch(ProcessChecker &checker, CheckQueue &queue)
        : m_checker(checker),
          m_queue(queue),
          m_timeLimits(checker.m_supervision->launch.options.timeoutSeconds, checker.m_supervision->timeoutFor)
    {
        m_claimed.reserve(kInFlight);
        m_sinceProgress.start();
    }

    // False when no process could be started: what the thread held was
    // checked here, and the thread is to go on checking here.
    bool run()
    {
        while (!m_queue.stopping()) {
            takeFiles();
            if (m_inFlight.empty()) {
                idle();
                continue;
            }
            if (!startIfGone())
                return false;
            sendNew();
            const Outcome outcome = watchOnce();
            if (outcome.ended)
                afterEnd(outcome);
            m_queue.deliver(m_done);
        }
        return true;
    }

private:
    struct Outcome
    {
        bool ended = false;
        bool garbage = false;
        bool timedOut = false;
    };

    void takeFiles()
    {
        m_claimed.clear();
        m_queue.take(m_claimed, kInFlight - static_cast<qsizetype>(m_inFlight.size()), ClaimRule::KeepFolders);
        for (ClaimedFile &file : m_claimed)
            m_inFlight.push_back({std::move(file)});
    }

    void idle()
    {
        // An idle process that was killed from outside is collected now,
        // not left a zombie until the next file comes.
        if (!m_queue.waitForFiles(kIdleLookMs) && m_process.running() && !m_process.alive())
            m_process.end();
    }

    // The process starts with the first files it is given; one that has
    // gone while it had none (killed from outside) is replaced without a
    // record, since no file was its undoing.
    bool startIfGone()
    {
        if (m_process.running() && (m_inFlight.front().sent || m_process.alive()))
            return true;
        m_process.end();
        m_rootsSent = 0;
        m_received = 0;
        m_lastBegun = 0;
        QString why;
        if (m_process.start(m_checker.m_supervision->launch, why))
            return true;
        {
            std::lock_guard lock(m_checker.m_mutex);
            if (m_checker.m_problem.isEmpty())
                m_checker.m_problem = why;
        }
        for (const InFlight &held : m_inFlight)
            m_done.emplace_back(held.file.ticket,
                                m_checker.m_here->checkNow(held.file.path, held.file.origin, m_queue.stopFlag()));
        m_inFlight.clear();
        m_queue.deliver(m_done);
        return false;
    }

    void sendNew()
    {
        QByteArray out;
        {
            std::lock_guard lock(m_checker.m_mutex);
            for (; m_rootsSent < m_checker.m_rootFrames.size(); ++m_rootsSent)
                out += m_checker.m_rootFrames.at(m_rootsSent);
        }
        const bool idle = !m_inFlight.front().sent;
        for (InFlight &held : m_inFlight) {
            if (!held.sent) {
                out += frame(FrameKind::Check, encodeCheck(held.file.path, held.file.origin));
                held.sent = true;
            }
        }
        if (!out.isEmpty())
            m_process.send(out);
        if (idle)
            m_sinceProgress.restart();
    }

    // Files the process has begun since it started.
    quint64 begun() const
    {
        return m_process.counts() ? m_process.begun() : m_received + (m_inFlight.empty() ? 0 : 1);
    }

    Outcome watchOnce()
    {
        Outcome outcome;
        QList<QPair<QString, bool>> rules;
        switch (m_process.wait(kWatchMs)) {
        case WorkerProcess::Event::Ended:
            outcome.ended = true;
            break;
        case WorkerProcess::Event::Frames:
            outcome.garbage = outcome.ended = !readResults(rules);
            break;
        case WorkerProcess::Event::Timeout:
            break;
        }
        // The file the process is on began when the count last moved. The
        // process stops itself when the file's time limit passes; one that
        // cannot (stopped from outside, or stuck where no alarm reaches it)
        // is stopped from here a little later.
        if (const quint64 count = m_process.counts() ? m_process.begun() : m_received; count != m_lastBegun) {
            m_lastBegun = count;
            m_sinceProgress.restart();
        } else if (!outcome.ended && pastTimeLimit()) {
            outcome.timedOut = outcome.ended = true;
        }
        if (!rules.isEmpty() && m_checker.m_supervision->rulesMet)
            m_checker.m_supervision->rulesMet(rules);
        return outcome;
    }

    // The results that came, each for the file sent first and not answered
    // yet; false on anything else.
    bool readResults(QList<QPair<QString, bool>> &rules)
    {
        FrameKind kind {};
        QByteArray body;
        bool bad = false;
        while (m_process.reader().next(kind, body, bad)) {
            std::optional<WorkerResult> result =
                kind == FrameKind::Result ? decodeResult(body) : std::optional<WorkerResult>();
            if (!result || m_inFlight.empty()
                || (result->result.path != m_inFlight.front().file.path
                    && m_inFlight.front().file.path != QLatin1String("-")))
                return false;
            rules += result->rules;
            m_done.emplace_back(m_inFlight.front().file.ticket, std::move(result->result));
            m_inFlight.pop_front();
            ++m_received;
        }
        return !bad;
    }

    bool pastTimeLimit()
    {
        const quint64 on = begun();
        if (on <= m_received || m_inFlight.empty())
            return false;
        const InFlight &file = m_inFlight[static_cast<size_t>(std::min<quint64>(on - m_received, m_inFlight.size()) - 1)];
        const int seconds = m_timeLimits.forFile(file.file.path);
        return seconds > 0 && m_sinceProgress.elapsed() > watchLimitMs(seconds);
    }

    // The files the process began and gave no result for: those before the
    // last were done, their results not sent yet, and go to the
    // replacement; the last is the one it ended on.
    void afterEnd(const Outcome &outcome)
    {
        m_process.end();
        const quint64 on = begun();
        const quint64 unanswered = on > m_received ? on - m_received : 0;
        if (unanswered > 0 && !m_inFlight.empty() && !m_queue.stopping()) {
            const auto cut = m_inFlight.begin()
                             + static_cast<qsizetype>(std::min<quint64>(unanswered, m_inFlight.size()) - 1);
            // A process that went with its launcher was cut short by no
            // fault of its file, which is checked again.
            if (m_process.lostWithLauncher() && !outcome.timedOut && !outcome.garbage
                && cut->lostChecks < kMostLostChecks) {
                ++cut->lostChecks;
            } else {
                if (cut->sent)
                    m_done.emplace_back(cut->file.ticket,
                                        lostCheckResult(cut->file.path, m_process, outcome.garbage, outcome.timedOut,
                                                        m_timeLimits.forFile(cut->file.path)));
                m_inFlight.erase(cut);
            }
        }
        for (InFlight &held : m_inFlight)
            held.sent = false;
        m_rootsSent = 0;
        // The replacement starts when the loop comes round.
    }

    ProcessChecker &m_checker;
    CheckQueue &m_queue;
    WorkerProcess m_process;
    TimeLimits m_timeLimits;
    std::vector<ClaimedFile> m_claimed;
    std::deque<InFlight> m_inFlight;
    DeliveredResults m_done;
    qsizetype m_rootsSent = 0;
    QElapsedTimer m_sinceProgress; // since the file the process is on began
    quint64 m_received = 0;        // results from the process now running
    quint64 m_lastBegun = 0;       // its count of files begun, when last looked at
};

ProcessChecker::ProcessChecker(std::shared_ptr<const Supervision> supervision, std::shared_ptr<Checker> here)
    : m_supervision(std::move(supervision)), m_here(std::move(here))
{
}

void ProcessChecker::serve(CheckQueue &queue)
{
    WorkerProcess::ignoreBrokenPipesOnThisThread();
    bool watched = false;
    {
        Watch watch(*this, queue);
        watched = watch.run();
    }
    // No process: this thread checks here everything it takes from now on.
    if (!watched)
        m_here->serve(queue);
}

CheckResult ProcessChecker::checkNow(const QString &path, PathOrigin origin, const std::atomic<bool> &stop)
{
    return m_here->checkNow(path, origin, stop);
}

void ProcessChecker::addRoot(const QString &folder)
{
    std::lock_guard lock(m_mutex);
    m_rootFrames.append(frame(FrameKind::Root, encodeText(folder)));
}

QString ProcessChecker::problem() const
{
    std::lock_guard lock(m_mutex);
    return m_problem;
}

} // namespace vardenix
