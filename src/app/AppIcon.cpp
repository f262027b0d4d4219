#include "app/AppIcon.h"

namespace vardenix {

QIcon appIcon()
{
    // The icon file rendered at build time at every size a desktop asks for,
    // the same pictures the hicolor icon theme installs.
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1.png").arg(size), QSize(size, size));
    return icon;
}

} // namespace vardenix
