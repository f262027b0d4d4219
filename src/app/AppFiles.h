#pragma once

#include <QString>

class QWidget;

namespace vardenix {

// True when the item at `path` is there (its last-modification time can be
// read). Never fails: anything that goes wrong is false.
bool FileExists(const QString &path);

// Moves a top-level window to the centre of its screen, outer frame included.
// A window larger than the screen gets a negative position.
void CenterForm(QWidget *window);

// The folder of the application's optional files (Samples, Splash,
// HAND-M.CUR, x/o.cjs): beside the executable when any of them is there (a
// build, or a program unpacked into one folder); otherwise ../share/vardenix
// relative to it when that folder exists (an installed program); otherwise
// beside the executable.
QString findAppFolder(const QString &executableFolder);

// Application folder + a fixed name ("/HAND-M.CUR"): joined as written, with
// the "//" that joining onto the root folder would give made single.
QString appFilePath(const QString &appFolder, const QString &fixedName);

} // namespace vardenix
