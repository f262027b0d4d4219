#pragma once

#include "scan/ScanProblems.h"

#include <QString>
#include <QStringList>

namespace vardenix {

// The names (without their folder) of the regular files in `folder` that
// match `pattern` ("*" and "?", case-insensitive; "*.*" matches every file),
// sorted by name. Links to regular files count as files; pipes, sockets,
// devices and links to nothing are left out. Hidden files are listed.
// With `listings`, a folder found there is not read again.
QStringList ListFiles(const QString &folder, const QString &pattern, ScanProblems *problems = nullptr,
                      const FolderListings *listings = nullptr);

// Folder + "/" + name, with the "//" that joining onto the root gives made single.
QString joinPath(const QString &folder, const QString &name);

} // namespace vardenix
