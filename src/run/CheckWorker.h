#pragma once

#include <QString>

#include <sys/types.h>

namespace vardenix {

// A checking process of a run (vardenix-check --check-worker PARENT, started
// by the run, never by a person): reads paths from descriptor 3, checks each
// and writes its result to descriptor 4, until the run closes the pipe.
// `parentPid` is the run's process; the process ends when the run does.
int runCheckWorker(const char *parentPid);
// The same in a process forked by the run's launcher, `parent`.
int runCheckWorker(pid_t parent);

// For the tests of a run's supervision only, which build a checking program
// of their own with faults in it: called in each checking process before it
// says it is ready (with an empty path) and before each check or listing
// (with its path). Never set in the programs users run.
using CheckProcessHook = void (*)(const QString &path);
void setCheckProcessHookForTests(CheckProcessHook hook);

} // namespace vardenix
