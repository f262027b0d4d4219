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

QString failureDescription(const ParseErrorRecord &record)
{
    return QStringLiteral("Your XML Document failed to load") + QStringLiteral("due the following error.")
           + QStringLiteral("\r\n") + QStringLiteral("Error #: ") + QString::number(record.errorCode)
           + QStringLiteral(": ") + record.reason + QStringLiteral("Line #: ") + QString::number(record.line)
           + QStringLiteral("\r\nLine Position: ") + QString::number(record.linepos)
           + QStringLiteral("\r\nPosition In File: ") + QString::number(record.filepos)
           + QStringLiteral("\r\nSource Text: ") + record.srcText + QStringLiteral("\r\nDocument URL: ")
           + record.url;
}

} // namespace vardenix
