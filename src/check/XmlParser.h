#pragma once

#include <QString>

namespace vardenix {

// Prepares libxml2 once, on the user-interface thread, before any check.
void initXmlParser();

// Validation's loader for what lies outside a document (a DTD, a schema's
// includes): it decides on every load while one is set. Without one, and
// in the check itself, nothing outside the document is ever read. The
// arguments and result are libxml2's external entity loader's.
using ResourceLoader = void *(*)(const char *url, const char *id, void *parserContext);
void setResourceLoader(ResourceLoader loader);

// The libxml2 version the checks run on, e.g. "2.9.14".
QString libxmlVersion();

} // namespace vardenix
