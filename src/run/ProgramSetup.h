#pragma once

namespace vardenix {

// Whether this program's runs check their files in checking processes:
// VARDENIX_CHECK_PROCESSES=0, for diagnosis, keeps the checks on the
// program's own threads. Read once, by each program's main(), and handed
// on from there.
bool checkProcessesWanted();

// What a program that runs checks does first in main(), while it has no
// thread but this one: a closed standard stream gets /dev/null in its
// place, the program fits itself to the limits on descriptors and memory
// it was given, the time zone is named once, and a file-size limit makes a
// write fail with its own reason instead of ending the program. With
// `launcher`, the launcher of checking processes is forked now, from a copy
// of the program taken before anything else starts: they start with
// everything loaded.
void prepareProgramForRuns(bool launcher);

} // namespace vardenix
