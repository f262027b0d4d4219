#pragma once

#include <QString>

namespace vardenix {

// The product's own fixed texts, kept in one place.

// The product name; message and input boxes that give no title show it.
QString applicationTitle();

// The desktop entry the product is installed as, by its id.
QString desktopEntryId();

// The address the error report asks users to send a screenshot to (a
// build-time setting).
QString supportAddress();

// The public web page that checks one XML document's syntax, which Help
// compares Vardenix with and offers to open.
QString referencePageAddress();

} // namespace vardenix
