#pragma once

#include "run/Checker.h"
#include "run/TimeLimits.h"
#include "run/WorkerProcess.h"

#include <QByteArrayList>
#include <QElapsedTimer>
#include <QList>
#include <QPair>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace vardenix {

// How a run checks its files in other processes, so that a file that
// crashes the parser, or takes too long, costs its own result and nothing
// else: the program to start, and what it is told.
struct Supervision
{
    WorkerLaunch launch;
    // Seconds a file's check may take by its project's configuration (the
    // launch's own limit, when set, is for every file).
    std::function<int(const QString &path)> timeoutFor;
    // Told, on a watching thread, the rules by file pattern the processes
    // met and used.
    std::function<void(const QList<QPair<QString, bool>> &)> rulesMet;
};

// What the watches of one run's checking processes share.
struct WatchedRun
{
    std::shared_ptr<const Supervision> supervision;
    // Checks a file in this process where no checking process can be
    // started (null: the file's record says so).
    std::shared_ptr<Checker> here;
    std::mutex mutex;
    QByteArrayList rootFrames; // the folders every process is told
    QString problem;           // why a process could not be started
};

// The watch over one checking process, the one supervision of every check
// and every listing a run makes in such a process: the requests it holds
// (files to check, archives to list), in the order they went out, and how
// far it has come. A process that crashes, answers with garbage or outlives
// the time limit costs the request it was on a record of its own and is
// replaced; the requests it held but had not begun go to its replacement.
class ProcessWatch
{
public:
    enum class Turn {
        Idle,     // nothing to do: the queue had no request for it
        Watched,  // requests went out or answers came
        NoProcess // no process could be started: its requests were answered here
    };

    ProcessWatch(WatchedRun &run, CheckQueue &queue);

    // Takes the queue's next requests, starts the process where there is
    // none, sends, waits a moment for answers and hands them on.
    Turn turn();
    // An idle process that was killed from outside is collected now, not
    // left a zombie until the next request comes.
    void collectIfGone();

private:
    struct InFlight
    {
        ClaimedFile file;
        bool sent = false;
        int lostChecks = 0; // checks cut short by the loss of the launcher
    };
    struct Outcome
    {
        bool ended = false;
        bool garbage = false;
        bool timedOut = false;
    };

    void takeRequests();
    bool startIfGone();
    void sendNew();
    Outcome afterWait(WorkerProcess::Event event);
    bool readAnswers(QList<QPair<QString, bool>> &rules);
    bool pastTimeLimit();
    void afterEnd(const Outcome &outcome);
    void answerLost(const InFlight &request, const Outcome &outcome);
    void deliver();
    quint64 begun() const;

    WatchedRun &m_run;
    CheckQueue &m_queue;
    WorkerProcess m_process;
    TimeLimits m_timeLimits;
    std::vector<ClaimedFile> m_claimed;
    std::deque<InFlight> m_inFlight;
    DeliveredResults m_done;
    std::vector<std::pair<CheckTicket, WorkerListing>> m_listings;
    qsizetype m_rootsSent = 0;
    QElapsedTimer m_sinceProgress; // since the request the process is on began
    quint64 m_received = 0;        // answers from the process now running
    quint64 m_lastBegun = 0;       // its count of requests begun, when last looked at
};

// The record of a file whose checking process ended before it gave the
// result: it took longer than `seconds` (`timedOut`), answered with what
// is no result (`garbage`), or crashed (how, the process tells).
CheckResult lostCheckResult(const QString &path, const WorkerProcess &process, bool garbage, bool timedOut,
                            int seconds);

} // namespace vardenix
