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
// Whether a name's ending is one of the family that other formats share.
bool hasSharedFamilyEnding(QByteArrayView name);
// Whether a file's first bytes are those of an XML document: after a byte
// order mark and blanks, a "<" (in UTF-8, UTF-16 or UTF-32).
bool startsAsXml(QByteArrayView head);
// How many first bytes startsAsXml() needs at most.
inline constexpr qsizetype kXmlStartBytes = 256;

} // namespace vardenix
