#pragma once

#include <QStringList>

#include <optional>

class QMimeData;

namespace vardenix {

// The local paths of dragged data when it is a list of local files (what
// file managers send); nothing when it is anything else, or when any of its
// entries is not a local file.
std::optional<QStringList> localFilePaths(const QMimeData *data);

} // namespace vardenix
