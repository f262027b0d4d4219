#include "run/InProcessChecker.h"

#include <QElapsedTimer>

#include <new>

namespace vardenix {

namespace {
// A thread takes a run of files at a time, so that a list of small files
// costs one turn of the run's lock per run rather than one per file.
constexpr qsizetype kLongestRun = 32;
// Results of a run are handed over together, unless a file took longer
// than this: the caller may be waiting for it.
constexpr qint64 kHandOverNs = 1000000;
} // namespace

CheckResult InProcessChecker::checkNow(const QString &path, PathOrigin origin, const std::atomic<bool> &stop)
{
    try {
        return m_check(path, origin, stop);
    } catch (const std::bad_alloc &) {
        CheckResult result = CheckResult::validFile(path);
        result.failure = QStringLiteral("Out of memory");
        result.verdict = Verdict::Malformed;
        return result;
    }
}

void InProcessChecker::serve(CheckQueue &queue)
{
    // The run and its results live in the thread's own arrays, reserved
    // once: a thread under a memory limit allocates nothing outside the
    // checks themselves, which turn running out of memory into a result.
    std::vector<ClaimedFile> run;
    run.reserve(kLongestRun);
    DeliveredResults done;
    done.reserve(kLongestRun);
    QElapsedTimer clock;
    while (queue.waitForFiles(-1)) {
        run.clear();
        queue.take(run, kLongestRun, ClaimRule::Spread);
        clock.start();
        for (size_t k = 0; k < run.size(); ++k) {
            done.emplace_back(run[k].ticket, checkNow(run[k].path, run[k].origin, queue.stopFlag()));
            if (k + 1 == run.size() || clock.nsecsElapsed() >= kHandOverNs) {
                queue.deliver(done);
                clock.restart();
            }
        }
    }
}

} // namespace vardenix
