#include "app/AppFiles.h"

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
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    return ::stat(native.constData(), &st) == 0;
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
