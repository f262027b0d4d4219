// vardenix-check with faults, for the tests of a run's supervision: the
// program users run, with a hook in each checking process that reads
// VARDENIX_TEST_WORKER_FAULT. It holds "crash:NAME", "abort:NAME",
// "hang:NAME", "stop:NAME" or "garbage:NAME" (several with ","), and the
// check of a file whose name ends in NAME crashes, aborts, never ends,
// stops its process (as SIGSTOP from outside would), or answers with bytes
// that are no result; "nostart" makes every checking process fail to start.
#include "CheckFaults.h"

#include "cli/CheckProgram.h"
#include "run/CheckWorker.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace vardenix::test {

namespace {

void faultFor(const QString &path)
{
    const QStringList faults =
        QString::fromLocal8Bit(qgetenv("VARDENIX_TEST_WORKER_FAULT")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &fault : faults) {
        const QString kind = fault.section(QLatin1Char(':'), 0, 0);
        const QString name = fault.section(QLatin1Char(':'), 1);
        if (path.isEmpty() && kind == QLatin1String("nostart"))
            std::_Exit(3);
        if (name.isEmpty() || path.isEmpty() || !path.endsWith(name))
            continue;
        if (kind == QLatin1String("crash"))
            std::raise(SIGSEGV);
        if (kind == QLatin1String("abort"))
            std::abort();
        if (kind == QLatin1String("stop"))
            std::raise(SIGSTOP);
        if (kind == QLatin1String("hang")) {
            for (;;)
                ::pause();
        }
        if (kind == QLatin1String("garbage")) {
            // Straight onto the pipe to the run (descriptor 4).
            static const char garbage[] = "\x7f\xff\xff\x7fnot a result";
            if (::write(4, garbage, sizeof garbage - 1) < 0)
                std::_Exit(4);
            std::_Exit(0);
        }
    }
}

} // namespace

void installCheckFaults()
{
    setCheckProcessHookForTests(&faultFor);
}

} // namespace vardenix::test

#ifdef VARDENIX_CHECK_FAULTS_MAIN
int main(int argc, char *argv[])
{
    vardenix::test::installCheckFaults();
    return vardenix::checkProgramMain(argc, argv);
}
#endif
