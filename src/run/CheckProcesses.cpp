/*
 * Decides how a run's files are checked, either in this process or through supervised checking
 * processes, and how much memory each process may use.
 */
#include "run/CheckProcesses.h"

#include "schema/Validation.h"

#include <algorithm>
#include <unistd.h>

namespace vardenix {

std::shared_ptr<const Supervision> superviseChecks(const QByteArray &program, Validation &validation,
                                                   RunOptions options)
{
    // An empty program means the launcher's fork; with no launcher running, null comes back and
    // makeChecker checks in this process.
    if (program.isEmpty() && !workerLauncherRunning())
        return nullptr;
    auto supervision = std::make_shared<Supervision>();
    // The options carry the validation's options as they stand at this call.
    options.validation = validation.optionsSoFar();
    supervision->launch = WorkerLaunch{program, std::move(options)};
    // Both callbacks hold a reference to validation, so it must outlive the supervision and every
    // checker that uses it.
    supervision->timeoutFor = [&validation](const QString &path) { return validation.timeoutFor(path); };
    supervision->rulesMet = [&validation](const QList<QPair<QString, bool>> &rules) { validation.addRuleNews(rules); };
    return supervision;
}

std::shared_ptr<Checker> makeChecker(InProcessChecker::CheckFunction check,
                                     std::shared_ptr<const Supervision> supervision)
{
    auto here = std::make_shared<InProcessChecker>(std::move(check));
    if (!supervision)
        return here;
    return std::make_shared<ProcessChecker>(std::move(supervision), std::move(here));
}

quint64 memoryPerProcess(int processes)
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    const quint64 machine = pages > 0 && pageSize > 0 ? quint64(pages) * quint64(pageSize) : 0;
    // Half the machine, shared among the processes: room is left for the
    // rest of the desktop whatever the files hold.
    const quint64 share = machine / 2 / quint64(std::max(processes, 1));
    // With 16 GiB and 4 processes each gets 2 GiB; with 2 GiB and 4 processes the 256 MiB share is
    // raised to the 1 GiB floor, as is the zero from a failed sysconf.
    return std::max<quint64>(share, 1ull << 30);
}

} // namespace vardenix
