#pragma once

#include <QCursor>
#include <QString>

#include <optional>

namespace vardenix {

// The hand pointer file: an image in the ICO family (a cursor, or an icon)
// loaded through Qt's image plugins; a cursor's hot spot is read from the
// file's header. Nothing when the file is missing, larger than a megabyte or
// not such an image.
std::optional<QCursor> loadCursorFile(const QString &path);

} // namespace vardenix
