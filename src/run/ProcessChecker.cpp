#include "run/ProcessChecker.h"

namespace vardenix {

namespace {
// How often an idle watching thread looks whether its process is still there.
constexpr int kIdleLookMs = 1000;
} // namespace

ProcessChecker::ProcessChecker(std::shared_ptr<const Supervision> supervision, std::shared_ptr<Checker> here)
{
    m_run.supervision = std::move(supervision);
    m_run.here = std::move(here);
}

// Each thread of the run watches a process of its own. (One thread for
// every process was tried: the second process then waited for the first to
// start, and each for its turn to be given new files; runs were slower.)
void ProcessChecker::serve(CheckQueue &queue)
{
    WorkerProcess::ignoreBrokenPipesOnThisThread();
    bool started = true;
    {
        ProcessWatch watch(m_run, queue);
        while (started && !queue.stopping()) {
            switch (watch.turn()) {
            case ProcessWatch::Turn::Idle:
                if (!queue.waitForFiles(kIdleLookMs))
                    watch.collectIfGone();
                break;
            case ProcessWatch::Turn::Watched:
                break;
            case ProcessWatch::Turn::NoProcess:
                started = false;
                break;
            }
        }
    }
    // No process: this thread checks here everything it takes from now on.
    if (!started)
        m_run.here->serve(queue);
}

CheckResult ProcessChecker::checkNow(const QString &path, PathOrigin origin, const std::atomic<bool> &stop)
{
    return m_run.here->checkNow(path, origin, stop);
}

void ProcessChecker::addRoot(const QString &folder)
{
    std::lock_guard lock(m_run.mutex);
    m_run.rootFrames.append(frame(FrameKind::Root, encodeText(folder)));
}

QString ProcessChecker::problem() const
{
    std::lock_guard lock(m_run.mutex);
    return m_run.problem;
}

} // namespace vardenix
