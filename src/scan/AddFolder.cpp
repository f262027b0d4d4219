#include "scan/AddFolder.h"

#include "scan/Directory.h"
#include "scan/FileToListview1.h"
#include "scan/ListingOrder.h"

#include <QElapsedTimer>
#include <QSet>

namespace vardenix {

namespace {

// Asks whether to go on at the scan's yield points, but lets events run no
// more often than about once a frame: a tree of 100,000 entries would
// otherwise spend more time handling an empty event queue than listing
// folders. Between two yields the answer cannot change (the application
// ends only while events run), so the last one stands.
class Yielder
{
public:
    explicit Yielder(const KeepGoing &keepGoing) : m_keepGoing(keepGoing) {}
    bool operator()()
    {
        if (!m_timer.isValid() || m_timer.elapsed() >= kIntervalMs) {
            m_goOn = m_keepGoing();
            m_timer.start();
        }
        return m_goOn;
    }
    bool goingOn() const { return m_goOn; }

private:
    static constexpr qint64 kIntervalMs = 8;
    const KeepGoing &m_keepGoing;
    QElapsedTimer m_timer;
    bool m_goOn = true;
};

// Sorted sub-folders of one folder. The walk yields before each entry is
// looked at, so the window stays responsive on huge folders.
QStringList subfoldersOf(Yielder &yield, const QString &folder, QSet<FolderId> &visited, ScanProblems &problems,
                         FolderListings *listings, const WalkRules &rules)
{
    Directory dir(folder);
    if (!yield())
        return {};
    if (!dir.isOpen()) {
        problems.add(folder, systemReason(dir.error()));
        return {};
    }
    if (const auto self = dir.id())
        visited.insert(*self);

    const QList<DirectoryEntry> entries = dir.entries();
    if (dir.error() != 0)
        problems.add(folder, systemReason(dir.error()));
    QStringList names;
    QStringList files;
    for (const DirectoryEntry &e : entries) {
        if (!yield())
            return {};
        bool isFolder = e.kind == EntryKind::Folder;
        bool isFile = e.kind == EntryKind::File;
        if (e.kind == EntryKind::Unknown || e.kind == EntryKind::Link) {
            // Links are followed to see whether they name a file; links to
            // folders are not searched.
            if (e.kind == EntryKind::Unknown)
                isFolder = dir.kindOf(e.name, false) == EntryKind::Folder;
            isFile = !isFolder && dir.kindOf(e.name, true) == EntryKind::File;
        }
        if (isFile) {
            files.append(e.name);
            continue;
        }
        // Hidden folders are not searched (unless asked); a name with "?" is no folder to search.
        if (!isFolder || (!rules.hiddenFolders && e.name.startsWith(QLatin1Char('.'))) || e.name.contains(QLatin1Char('?')))
            continue;
        if (rules.skipFolder && rules.skipFolder(folder + e.name + QLatin1Char('/')))
            continue;
        if (const auto id = dir.idOf(e.name)) {
            if (visited.contains(*id))
                continue; // the same real folder twice (a bind mount): searched once
            visited.insert(*id);
        }
        names.append(e.name);
    }
    if (listings)
        listings->insert(folder.left(folder.size() - 1), files);
    sortByListingOrder(names);
    for (QString &n : names)
        n = folder + n + QLatin1Char('/');
    return names;
}

} // namespace

void AppendSubfolders(const KeepGoing &keepGoing, QStringList &collection, bool recurse,
                      ScanProblems &problems, FolderListings *listings, const WalkRules &rules)
{
    QSet<FolderId> visited;
    for (const QString &start : std::as_const(collection)) {
        if (const auto id = Directory::idAt(start))
            visited.insert(*id);
    }
    // Level by level: the folders one level below the current level, then
    // the next level below those, until a level has no folders.
    Yielder yield(keepGoing);
    QStringList level = collection;
    QStringList found;
    do {
        QStringList next;
        for (const QString &folder : std::as_const(level)) {
            next += subfoldersOf(yield, folder, visited, problems, listings, rules);
            if (!yield.goingOn())
                return;
        }
        for (const QString &f : std::as_const(next)) {
            if (!yield())
                return;
            found.append(f);
        }
        level = std::move(next);
    } while (recurse && !level.isEmpty());
    collection += found;
}

void addFolderTree(const KeepGoing &keepGoing, const QString &folder, const QString &pattern,
                   ScanProblems &problems, const std::function<void(const QString &)> &append,
                   const WalkRules &rules)
{
    // Folder by folder, in the order AppendSubfolders lists them (level by
    // level, grouped by parent, sorted): a folder's files are handed over as
    // soon as it has been read, so that checking starts while the walk goes
    // on, and its listing is let go at once.
    const QString root = folder + QLatin1Char('/');
    QSet<FolderId> visited;
    if (const auto id = Directory::idAt(root))
        visited.insert(*id);
    Yielder yield(keepGoing);
    QStringList queue{root};
    for (qsizetype next = 0; next < queue.size(); ++next) {
        const QString current = queue.at(next);
        FolderListings listings;
        const QStringList subfolders = subfoldersOf(yield, current, visited, problems, &listings, rules);
        if (!yield.goingOn())
            return;
        const QString entry = current.chopped(1);
        for (const QString &name : ListFiles(entry, pattern, &problems, &listings)) {
            if (!name.startsWith(QLatin1Char('~')))
                append(joinPath(entry, name));
        }
        queue += subfolders;
    }
}

} // namespace vardenix
