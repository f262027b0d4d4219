#pragma once

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <utility>

namespace vardenix {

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

// Called at the walk's yield points: lets pending events run, then says
// whether to go on (false once the application has ended). A walk without
// a window passes one that always says yes.
using KeepGoing = std::function<bool()>;

// Which folders a walk searches beyond the window's rules (the window uses
// the defaults): hidden folders too, and folders a caller leaves out.
struct WalkRules
{
    // Search folders whose names begin with "." as well.
    bool hiddenFolders = false;
    // Called with a folder's path (ending in "/") before it is searched;
    // true leaves the folder and everything in it out.
    std::function<bool(const QString &folder)> skipFolder;
};

} // namespace vardenix
