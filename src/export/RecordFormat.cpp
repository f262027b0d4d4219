#include "export/RecordFormat.h"

#include <QStringEncoder>

namespace vardenix {

QByteArray encodeRecord(const QString &itemText)
{
    QStringEncoder encoder(QStringEncoder::System);
    QByteArray bytes = encoder.encode(itemText);
    bytes.append("\r\n", 2);
    return bytes;
}

} // namespace vardenix
