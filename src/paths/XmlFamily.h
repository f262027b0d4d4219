#pragma once

#include <QByteArrayView>
#include <QStringList>

namespace vardenix {

// The name endings a folder search takes without --ext: the XML family.
const QStringList &xmlFamilyExtensions();
// The endings of the family that other formats use too: a folder search
// takes such a file only when it begins as XML does.
const QStringList &sharedFamilyExtensions();
// Whether a name's ending is one of the family that no other format shares
// (the test for a name whose first bytes cannot be looked at cheaply).
bool hasXmlOnlyEnding(QByteArrayView name);

} // namespace vardenix
