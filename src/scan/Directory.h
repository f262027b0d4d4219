#pragma once

#include "paths/FileSystem.h"

#include <QList>
#include <QString>

#include <optional>


namespace vardenix {

// What a folder entry is. `Unknown` when the file system does not say in its
// listing (the entry must then be looked at); `Missing` when looking failed.
enum class EntryKind { File, Folder, Link, Other, Unknown, Missing };

struct DirectoryEntry
{
    QString name;
    EntryKind kind;
};

// A real folder, whichever path reaches it: two paths name the same folder
// when device and inode agree.
struct FolderId
{
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const FolderId &o) const { return device == o.device && inode == o.inode; }
};

size_t qHash(const FolderId &id, size_t seed = 0);

// One folder of the walk, listed when it is made. The walk takes each
// entry's kind from the listing and looks at an entry only when the listing
// does not say; QDir stats every entry and sorts in ways we do not want,
// which made a tree of 100,000 files several times slower than `find`.
class Directory
{
public:
    explicit Directory(const QString &path);

    bool isOpen() const { return m_open; }
    // The system's error number of the last failure (0 when none).
    int error() const { return m_error; }

    // Every entry but "." and "..", in the order the system lists them.
    QList<DirectoryEntry> entries() const { return m_entries; }
    // This folder's identity; nothing when it cannot be looked at.
    std::optional<FolderId> id() const;
    // What an entry of this folder is; with `followLinks`, what a link leads to.
    EntryKind kindOf(const QString &name, bool followLinks) const;
    // The identity of an entry of this folder (a link is not followed).
    std::optional<FolderId> idOf(const QString &name) const;

    // The identity of the folder at `path`, following links.
    static std::optional<FolderId> idAt(const QString &path);
    // What `path` is, following links; Missing when it cannot be looked at.
    static EntryKind kindAt(const QString &path);

private:
    FilePath m_path;
    QList<DirectoryEntry> m_entries;
    bool m_open = false;
    int m_error = 0;
};

} // namespace vardenix
