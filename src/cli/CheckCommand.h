#pragma once

#include <QStringList>

#include <cstdio>

namespace vardenix {

// vardenix-check: the window program's check from the command line. Takes
// the arguments after the program name; writes to `out` and `err`; returns
// the exit status (0 all valid, 1 something invalid or unreadable, 2 a usage
// error or no file found).
int runCheckCommand(const QStringList &arguments, std::FILE *in, std::FILE *out, std::FILE *err);

} // namespace vardenix
