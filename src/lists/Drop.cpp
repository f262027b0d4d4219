/*
 * Turns the URL list of dragged data into local paths, all or nothing: one non-local or empty
 * entry rejects the whole drop.
 */
#include "lists/Drop.h"

#include "paths/NativePath.h"

#include <QMimeData>
#include <QUrl>

namespace vardenix {

std::optional<QStringList> localFilePaths(const QMimeData *data)
{
    // Data without URLs, or with an empty URL list, is not a file drop.
    if (!data || !data->hasUrls())
        return std::nullopt;
    const QList<QUrl> urls = data->urls();
    if (urls.isEmpty())
        return std::nullopt;
    QStringList paths;
    for (const QUrl &url : urls) {
        if (!url.isLocalFile())
            return std::nullopt;
        QString path = localPathOfUrl(url);
        if (path.isEmpty())
            return std::nullopt;
        // A folder given as "/data/" is the folder "/data".
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        paths.append(path);
    }
    return paths;
}

} // namespace vardenix
