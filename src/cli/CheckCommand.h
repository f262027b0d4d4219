#pragma once

#include <QByteArray>
#include <QStringList>

#include <cstdio>

namespace vardenix {

// vardenix-check: the window program's check from the command line. Takes
// the arguments after the program name; writes to `out` and `err`; returns
// the exit status (0 all valid, 1 something invalid or unreadable, 2 a usage
// error or no file found). The files are checked in processes of
// `checkingProgram` (this program, started with --check-worker), so that a
// file that crashes or hangs its check costs its own result only; without
// one, in this process.
int runCheckCommand(const QStringList &arguments, std::FILE *in, std::FILE *out, std::FILE *err,
                    const QByteArray &checkingProgram = {});

} // namespace vardenix
