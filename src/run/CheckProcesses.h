#pragma once

#include "run/OrderedCheck.h"

#include <QByteArray>
#include <QString>

#include <memory>

namespace vardenix {

class Validation;

// How a run that validates with `validation` checks its files in processes
// of `program` (vardenix-check): what each is told, its time and memory
// limits, and where their findings about a project's rules go. Null when
// `program` is empty: the files are then checked in this process.
std::shared_ptr<const Supervision> superviseChecks(const QByteArray &program, Validation &validation,
                                                   const QString &stdinName, int timeoutSeconds, quint64 maxMemory);

// The memory each of `processes` checking processes may use by default: a
// share of the machine's, never less than 1 GB.
quint64 memoryPerProcess(int processes);

} // namespace vardenix
