#include "app/AppFiles.h"

#include "paths/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include <cmath>
#include <sys/stat.h>

namespace vardenix {

bool FileExists(const QString &path)
{
    if (path.isEmpty() || path.contains(QChar(0)))
        return false;
    return fileSystem().status(FilePath::fromText(path)).exists();
}

void CenterForm(QWidget *window)
{
    if (!window)
        return;
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const QSize outer = window->frameGeometry().size();
    // A window larger than the screen's room for windows (at a high scale
    // factor) is placed at that room's top left, so that its title bar, and
    // with it the means to move it, stays on the screen.
    const QRect room = screen->availableGeometry();
    if (outer.width() > room.width() || outer.height() > room.height()) {
        window->move(room.topLeft());
        return;
    }
    const double left = (area.width() - outer.width()) / 2.0;
    const double top = (area.height() - outer.height()) / 2.0;
    window->move(area.x() + static_cast<int>(std::floor(left)),
                 area.y() + static_cast<int>(std::floor(top)));
}

QString findAppFolder(const QString &executableFolder)
{
    for (const char *name : {"/Samples", "/Splash", "/HAND-M.CUR", "/x/o.cjs"}) {
        if (FileExists(appFilePath(executableFolder, QLatin1String(name))))
            return executableFolder;
    }
    const QString shared = QDir::cleanPath(executableFolder + QStringLiteral("/../share/vardenix"));
    if (QFileInfo(shared).isDir())
        return shared;
    return executableFolder;
}

QString appFilePath(const QString &appFolder, const QString &fixedName)
{
    QString path = appFolder + fixedName;
    path.replace(QStringLiteral("//"), QStringLiteral("/"));
    return path;
}

} // namespace vardenix
