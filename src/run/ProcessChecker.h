#pragma once

#include "run/Checker.h"
#include "run/ProcessWatch.h"

#include <memory>

namespace vardenix {

// Checks the files in checking processes, one for each of the run's
// threads, which watches it (ProcessWatch). Where no process can be
// started, `here` checks the files instead.
class ProcessChecker : public Checker
{
public:
    ProcessChecker(std::shared_ptr<const Supervision> supervision, std::shared_ptr<Checker> here);

    void serve(CheckQueue &queue) override;
    CheckResult checkNow(const QString &path, PathOrigin origin, const std::atomic<bool> &stop) override;
    void addRoot(const QString &folder) override;
    QString problem() const override;

private:
    mutable WatchedRun m_run;
};

} // namespace vardenix
