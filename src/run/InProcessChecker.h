#pragma once

#include "run/Checker.h"

#include <functional>

namespace vardenix {

// Checks the files on the run's own threads (for diagnosis, or where no
// checking process can be started): one function makes each file's check.
class InProcessChecker : public Checker
{
public:
    // One file's check; it stops early (and fails) once `stop` is true.
    using CheckFunction =
        std::function<CheckResult(const QString &path, PathOrigin origin, const std::atomic<bool> &stop)>;

    explicit InProcessChecker(CheckFunction check) : m_check(std::move(check)) {}

    void serve(CheckQueue &queue) override;
    // A check that runs out of memory is a result of its own ("Out of
    // memory"), never the run's end.
    CheckResult checkNow(const QString &path, PathOrigin origin, const std::atomic<bool> &stop) override;

private:
    CheckFunction m_check;
};

} // namespace vardenix
