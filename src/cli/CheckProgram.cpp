#include "cli/CheckProgram.h"

#include "cli/CheckCommand.h"
#include "export/ResultFile.h"
#include "paths/NativePath.h"
#include "run/CheckWorker.h"
#include "run/ProgramSetup.h"
#include "run/WorkerProcess.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace vardenix {

int checkProgramMain(int argc, char *argv[])
{
    const bool worker = argc >= 2 && std::strcmp(argv[1], "--check-worker") == 0;
    // Checks run in processes of this very program, made by fork() from the
    // launcher forked now (with VARDENIX_CHECK_PROCESSES=0, for diagnosis,
    // on threads of this one).
    const bool processes = checkProcessesWanted();
    prepareProgramForRuns(processes && !worker);
    // Ended by a signal, the run leaves no temporary file behind.
    removeTemporaryFilesOnTermination();
    // A checking process of a run started by this program or the window:
    // it needs no application object, and starts sooner without one (no
    // locale to load, nothing to set up that a check does not use).
    if (worker)
        return runCheckWorker(argc >= 3 ? argv[2] : nullptr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vardenix-check"));
    // Output goes out in large blocks; the order of lines is kept.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // The arguments as the system gave them: a path that is not UTF-8 keeps its bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(pathFromNative(argv[i]));
    // The program the launcher stands in for, started by exec should the
    // launcher be gone.
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const QByteArray program = length > 0 && processes ? QByteArray(self, length) : QByteArray();
    const int status = runCheckCommand(arguments, stdin, stdout, stderr, program);
    // The launcher is collected, not left a zombie beside a caller that
    // goes on (or measures the run's children).
    stopWorkerLauncher();
    return status;
}

} // namespace vardenix
