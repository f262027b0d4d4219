#pragma once

#include <QIcon>

namespace vardenix {

// The Vardenix icon: a document page with an angle-bracket tag and a check
// mark (data/icons/vardenix.svg), at every size a desktop asks for.
QIcon appIcon();

} // namespace vardenix
