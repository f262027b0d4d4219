#pragma once

#include <QString>

namespace vardenix {

// Prepares libxml2 once, on the user-interface thread, before any check.
void initXmlParser();

// The libxml2 version the checks run on, e.g. "2.9.14".
QString libxmlVersion();

} // namespace vardenix
