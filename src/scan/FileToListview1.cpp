/*
 * Lists the matching regular files of one folder and sorts them by listing order. The names come
 * from a walk's saved listing when there is one, and otherwise from reading the folder. joinPath
 * turns each name into a full path.
 */
#include "scan/FileToListview1.h"

#include "scan/Directory.h"
#include "scan/ListingOrder.h"
#include "scan/Wildcard.h"

#include <algorithm>

namespace vardenix {

QStringList ListFiles(const QString &folder, const QString &pattern, ScanProblems *problems,
                      const FolderListings *listings)
{
    if (listings) {
        // The saved listing is keyed by the folder without its trailing "/". The walk already kept
        // only files there, so only the pattern is applied.
        const auto found = listings->constFind(folder);
        if (found != listings->constEnd()) {
            const WildcardMatcher matcher(pattern);
            QStringList names;
            names.reserve(found->size());
            for (const QString &name : *found) {
                if (matcher.matches(name))
                    names.append(name);
            }
            sortByListingOrder(names);
            return names;
        }
    }
    // The folder is read and reported in its "/"-ending form, as the walk names folders.
    const QString path = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
    Directory dir(path);
    if (!dir.isOpen()) {
        if (problems)
            problems->add(path, systemReason(dir.error()));
        return {};
    }
    const WildcardMatcher matcher(pattern);
    QStringList names;
    for (const DirectoryEntry &e : dir.entries()) {
        if (!matcher.matches(e.name))
            continue;
        bool isFile = e.kind == EntryKind::File;
        // Links, and entries whose kind the listing does not give, are looked at with links
        // followed, so a link to a regular file counts and a dangling link does not.
        if (e.kind == EntryKind::Link || e.kind == EntryKind::Unknown)
            isFile = dir.kindOf(e.name, true) == EntryKind::File;
        if (isFile)
            names.append(e.name);
    }
    sortByListingOrder(names);
    return names;
}

QString joinPath(const QString &folder, const QString &name)
{
    // The path is sized exactly and filled by copying, with no intermediate strings.
    QString path(folder.size() + 1 + name.size(), Qt::Uninitialized);
    QChar *out = path.data();
    std::copy(folder.cbegin(), folder.cend(), out);
    out[folder.size()] = QLatin1Char('/');
    std::copy(name.cbegin(), name.cend(), out + folder.size() + 1);
    // Only a folder on the root ("/", "//sub") can give a doubled separator.
    if (folder.endsWith(QLatin1Char('/')) || folder.startsWith(QLatin1String("//")))
        path.replace(QStringLiteral("//"), QStringLiteral("/"));
    // For example, "/" and "a" give "//a", returned as "/a"; "//sub" and "x" give "/sub/x".
    return path;
}

} // namespace vardenix
