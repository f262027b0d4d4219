#pragma once

#include <QString>

namespace vardenix {

// The public web page that checks one XML document's syntax, which Help
// compares Vardenix with and offers to open.
QString referencePageAddress();

// The Help question, naming the reference page twice.
QString helpMessage(const QString &address);

} // namespace vardenix
