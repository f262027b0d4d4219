#pragma once

#include "run/InProcessChecker.h"
#include "run/ProcessChecker.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace vardenix {

class Validation;

// How a run that validates with `validation` checks its files in processes
// of `program` (vardenix-check; empty: the launcher's fork): what each is
// told (the run's options, with every folder added to `validation` so far),
// and where their findings about a project's rules go. Null when there is
// neither a program nor a launcher: the files are then checked in this
// process.
std::shared_ptr<const Supervision> superviseChecks(const QByteArray &program, Validation &validation,
                                                   RunOptions options);

// The checker of a run: the checking processes of `supervision` when there
// is one, else `check` on the run's own threads (which also serves where no
// process can be started).
std::shared_ptr<Checker> makeChecker(InProcessChecker::CheckFunction check,
                                     std::shared_ptr<const Supervision> supervision);

// The memory each of `processes` checking processes may use by default: a
// share of the machine's, never less than 1 GB.
quint64 memoryPerProcess(int processes);

} // namespace vardenix
