#include "export/RecordFormat.h"

#include "paths/NativePath.h"

namespace vardenix {

QByteArray encodeRecord(const QString &itemText)
{
    // UTF-8, with the bytes of a file name that were not UTF-8 written back
    // as they were, so that every saved path opens the file it names.
    QByteArray bytes = nativePath(itemText);
    bytes.append("\r\n", 2);
    return bytes;
}

} // namespace vardenix
