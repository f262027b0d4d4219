#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <dirent.h>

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

// One open folder of the walk. The folder walk is the one place of the scan
// that talks to the system directly: QDir stats every entry and sorts in
// ways we do not want, which made a tree of 100,000 files several times
// slower than `find`; the listing's own entry types need no stat at all.
class Directory
{
public:
    explicit Directory(const QString &path);
    ~Directory();
    Directory(const Directory &) = delete;
    Directory &operator=(const Directory &) = delete;

    bool isOpen() const { return m_dir != nullptr; }
    // The system's error number of the last failure (0 when none).
    int error() const { return m_error; }

    // Every entry but "." and "..", in the order the system lists them.
    QList<DirectoryEntry> entries();
    // This folder's identity; nothing when it cannot be read.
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
    DIR *m_dir;
    int m_error = 0;
};

// The system's own words for an error number.
QString systemReason(int errnoValue);

} // namespace vardenix
