#pragma once

#include <QString>

namespace vardenix::settings {

// Where the window keeps its per-user settings: application and section.
inline QString application() { return QStringLiteral("Tallowmere"); }
inline QString section() { return QStringLiteral("Vardenix"); }

// The keys: the option boxes, the last folder-scan extension, and whether the
// splash shows at start-up.
inline QString check1Key() { return QStringLiteral("Check1"); }
inline QString validateKey() { return QStringLiteral("Validate"); }
inline QString extensionKey() { return QStringLiteral("Extension"); }
inline QString showAgainKey() { return QStringLiteral("ShowAgain"); }

} // namespace vardenix::settings
