#include "app/CursorFile.h"

#include <QFile>
#include <QImage>
#include <QPixmap>
#include <QtEndian>

namespace vardenix {

std::optional<QCursor> loadCursorFile(const QString &path)
{
    QFile file(path);
    constexpr qint64 kMaxCursorBytes = 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxCursorBytes)
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    QImage image;
    if (!image.loadFromData(bytes, "CUR") && !image.loadFromData(bytes, "ICO"))
        return std::nullopt;
    int hotX = 0;
    int hotY = 0;
    // ICONDIR (6 bytes: reserved, type 2 = cursor, count), then the first
    // 16-byte entry, whose bytes 4..7 hold the hot spot for cursors.
    if (bytes.size() >= 22 && qFromLittleEndian<quint16>(bytes.constData() + 2) == 2) {
        hotX = qFromLittleEndian<quint16>(bytes.constData() + 10);
        hotY = qFromLittleEndian<quint16>(bytes.constData() + 12);
    }
    hotX = qBound(0, hotX, image.width() - 1);
    hotY = qBound(0, hotY, image.height() - 1);
    return QCursor(QPixmap::fromImage(image), hotX, hotY);
}

} // namespace vardenix
