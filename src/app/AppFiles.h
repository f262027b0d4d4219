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

// Application folder + a fixed name ("/HAND-M.CUR"): joined as written, with
// the "//" that joining onto the root folder would give made single.
QString appFilePath(const QString &appFolder, const QString &fixedName);

} // namespace vardenix
