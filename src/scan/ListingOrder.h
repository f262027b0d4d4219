#pragma once

#include <QStringList>

namespace vardenix {

// Sorts names as every folder listing is shown: by name without regard to
// case, ties broken by case, the same order every time.
void sortByListingOrder(QStringList &names);

} // namespace vardenix
