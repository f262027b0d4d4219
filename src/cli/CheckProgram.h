#pragma once

namespace vardenix {

// The whole of vardenix-check's main(): a run from the command line, or a
// checking process of a run (--check-worker).
int checkProgramMain(int argc, char *argv[]);

} // namespace vardenix
