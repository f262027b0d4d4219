#pragma once

#include <QString>

#include <functional>

namespace vardenix {

class ListView;
class XmlDocument;
class Platform;

// Checks one file and appends it to the valid list, or to the invalid list
// (with " - " and the failure description when `showError`). Failures are
// reported here, with this procedure's step numbers, and never reach the caller.
// `load` loads the document (true when it is well-formed); the default is
// XmlDocument::load. A run that checks files ahead of their step passes the
// result it made.
using DocumentLoad = std::function<bool(XmlDocument &document, const QString &path)>;
void ValidateXML2(Platform &platform, const QString &path, ListView *validList, ListView *invalidList,
                  bool showError, const DocumentLoad &load = {});

} // namespace vardenix
