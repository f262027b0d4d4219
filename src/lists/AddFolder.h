#pragma once

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace vardenix {

class Platform;

// What went wrong while a folder tree was searched: folders that could not
// be listed are passed over, and the scan reports them once at its end.
struct ScanProblems
{
    int count = 0;
    QString firstFolder;
    QString firstReason;
    // Every folder that could not be read, in the order met, with the
    // system's reason; each counts once, whether listing or searching it failed.
    QList<std::pair<QString, QString>> folders;
    QSet<QString> seen;

    void add(const QString &folder, const QString &reason);
    // One sentence for the error report, naming the first folder and the count.
    QString description() const;
};

// The file names found in each folder while a tree was searched, keyed by
// the folder (as in the collection, without its trailing "/"), so that
// listing the files afterwards needs no second pass over the disk.
using FolderListings = QHash<QString, QStringList>;

// Shows the folder chooser; the chosen folder's path, or an empty text when
// the user cancels.
QString PickFolder(Platform &platform, QWidget *owner, const QString &prompt);

// Extends `collection` (folder paths ending in "/") with every folder below
// them, level by level: all folders one level down (grouped by parent, sorted
// by name within a parent), then two levels down, and so on. Hidden folders
// (names beginning with ".") are not searched, links to folders are not
// followed and each real folder is visited once, so the search always ends.
// Pending events are handled after each folder is opened and before each of
// its entries is looked at; once the application has ended it stops.
// When `listings` is given, the files met on the way are kept there for ListFiles.
void AppendSubfolders(Platform &platform, QStringList &collection, bool recurse, ScanProblems &problems,
                      FolderListings *listings = nullptr);

// The names (without their folder) of the regular files in `folder` that
// match `pattern` ("*" and "?", case-insensitive; "*.*" matches every file),
// sorted by name. Links to regular files count as files; pipes, sockets,
// devices and links to nothing are left out. Hidden files are listed.
// With `listings`, a folder found there is not read again.
QStringList ListFiles(const QString &folder, const QString &pattern, ScanProblems *problems = nullptr,
                      const FolderListings *listings = nullptr);

// Sorts names as every folder listing is shown: by name without regard to
// case, ties broken by case, the same order every time.
void sortByListingOrder(QStringList &names);

// Does a file name match a wildcard pattern, as file names are matched.
bool matchesWildcard(const QString &name, const QString &pattern);

// Folder + "/" + name, with the "//" that joining onto the root gives made single.
QString joinPath(const QString &folder, const QString &name);

// The full scan shared by the folder button and drops: every matching file of
// the tree below `folder` whose name does not begin with "~", in order, handed
// to `append` one by one.
void addFolderTree(Platform &platform, const QString &folder, const QString &pattern, ScanProblems &problems,
                   const std::function<void(const QString &)> &append);

} // namespace vardenix
