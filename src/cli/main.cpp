#include "cli/CheckCommand.h"
#include "run/WorkerProcess.h"
#include "run/CheckWorker.h"
#include "export/ResultFile.h"
#include "paths/NativePath.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

int main(int argc, char *argv[])
{
    // Started with a standard stream closed (as some supervisors and cron
    // do), the run opens nothing of its own in its place; and it fits itself to
    // the limits on descriptors and memory it was given.
    vardenix::openClosedStandardStreams();
    vardenix::fitToProcessLimits();
    // Checking processes are made by fork() from a copy of this program
    // taken now, while it has no thread but this one: they start with
    // everything loaded.
    // The zone the system sets, named once: with TZ unset, the C library
    // looks at /etc/localtime again on every time conversion, which
    // libarchive makes for each entry of an archive it lists (a tenth of a
    // run over office documents went there).
    setenv("TZ", ":/etc/localtime", 0);
    const bool worker = argc >= 2 && std::strcmp(argv[1], "--check-worker") == 0;
    const char *inProcess = std::getenv("VARDENIX_CHECK_PROCESSES");
    if (!worker && !(inProcess && std::strcmp(inProcess, "0") == 0))
        vardenix::startWorkerLauncher([](pid_t parent) { return vardenix::runCheckWorker(parent); });
    // A file-size limit makes a too-large write fail with its own reason
    // instead of ending the program, so a record file is never left cut off.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ended by a signal, the run leaves no temporary file behind.
    vardenix::removeTemporaryFilesOnTermination();
    // A checking process of a run started by this program or the window:
    // it needs no application object, and starts sooner without one (no
    // locale to load, nothing to set up that a check does not use).
    if (worker)
        return vardenix::runCheckWorker(argc >= 3 ? argv[2] : nullptr);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vardenix-check"));
    // Output goes out in large blocks; the order of lines is kept.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // The arguments as the system gave them: a path that is not UTF-8 keeps its bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(vardenix::pathFromNative(argv[i]));
    // This very program checks the files, in processes of its own (with
    // VARDENIX_CHECK_PROCESSES=0, for diagnosis, on threads of this one).
    char self[4096];
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    const QByteArray program = length > 0 && qgetenv("VARDENIX_CHECK_PROCESSES") != "0" ? QByteArray(self, length)
                                                                                      : QByteArray();
    const int status = vardenix::runCheckCommand(arguments, stdin, stdout, stderr, program);
    // The launcher is collected, not left a zombie beside a caller that
    // goes on (or measures the run's children).
    vardenix::stopWorkerLauncher();
    return status;
}
