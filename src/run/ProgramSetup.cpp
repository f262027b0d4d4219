#include "run/ProgramSetup.h"

#include "run/CheckWorker.h"
#include "run/WorkerProcess.h"

#include <csignal>
#include <cstdlib>
#include <cstring>

namespace vardenix {

bool checkProcessesWanted()
{
    const char *processes = std::getenv("VARDENIX_CHECK_PROCESSES");
    return !processes || std::strcmp(processes, "0") != 0;
}

void prepareProgramForRuns(bool launcher)
{
    // Started with a standard stream closed (as some supervisors and cron
    // do), the program opens nothing of its own in its place.
    openClosedStandardStreams();
    fitToProcessLimits();
    // The zone the system sets, named once: with TZ unset, the C library
    // looks at /etc/localtime again on every time conversion, which
    // libarchive makes for each entry of an archive it lists (a tenth of a
    // run over office documents went there).
    ::setenv("TZ", ":/etc/localtime", 0);
    if (launcher)
        startWorkerLauncher([](pid_t parent) { return runCheckWorker(parent); });
    std::signal(SIGXFSZ, SIG_IGN);
}

} // namespace vardenix
