#pragma once

#include "run/Checker.h"
#include "run/WorkerProcess.h"

#include <QByteArrayList>
#include <QList>
#include <QPair>

#include <functional>
#include <memory>
#include <mutex>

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
    // Told, on a checker's thread, the rules by file pattern the processes
    // met and used.
    std::function<void(const QList<QPair<QString, bool>> &)> rulesMet;
};

// Checks the files in checking processes, one for each of the run's
// threads, which only watches it: results come back in the order the files
// went out; a process that crashes, answers with garbage or outlives the
// time limit costs the file it was checking a record of its own and is
// replaced, and the files it held but had not begun go to its replacement.
// Where no process can be started, `here` checks the files instead.
class ProcessChecker : public Checker
{
public:
    ProcessChecker(std::shared_ptr<const Supervision> supervision, std::shared_ptr<Checker> here);

    void serve(CheckQueue &queue) override;
    CheckResult checkNow(const QString &path, PathOrigin origin, const std::atomic<bool> &stop) override;
    void addRoot(const QString &folder) override;
    QString problem() const override;

private:
    struct InFlight;
    class Watch;

    std::shared_ptr<const Supervision> m_supervision;
    std::shared_ptr<Checker> m_here;
    mutable std::mutex m_mutex;
    QByteArrayList m_rootFrames; // sent to every checking process
    QString m_problem;
};

// The record of a file whose checking process ended before it gave the
// result: it took longer than `seconds` (`timedOut`), answered with what
// is no result (`garbage`), or crashed (how, the process tells).
CheckResult lostCheckResult(const QString &path, const WorkerProcess &process, bool garbage, bool timedOut,
                            int seconds);

} // namespace vardenix
