#pragma once

#include <QByteArrayView>

namespace vardenix {

// A quick pass over a small document held whole in memory, for the shape
// most files have: UTF-8, names in ASCII, namespaces declared plainly, at
// most an internal subset of plain text entities. True only when the
// document is certainly well-formed and namespace-well-formed; false means
// "ask the parser", and says nothing about the document: the parser's
// verdict and record then stand. Whatever is out of the ordinary (another
// encoding, a name outside ASCII, a parameter entity, deep nesting, many
// entity expansions, anything the pass is unsure of) is left to the parser,
// so the pass never calls a document well-formed that the parser fails.
bool quicklyWellFormed(QByteArrayView document);

} // namespace vardenix
