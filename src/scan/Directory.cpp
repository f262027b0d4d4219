/*
 * Wraps the file system layer for the folder walk. The constructor lists the folder once and keeps
 * each entry's name and kind, while the identity and kind queries look up a path only when asked.
 * Kinds are translated from the layer's FileKind, and identities come from the device and inode of
 * a status that exists.
 */
#include "scan/Directory.h"

#include "paths/NativePath.h"

#include <QHashFunctions>

namespace vardenix {

namespace {

EntryKind entryKind(FileKind kind)
{
    switch (kind) {
    case FileKind::File:
        return EntryKind::File;
    case FileKind::Folder:
        return EntryKind::Folder;
    case FileKind::Link:
        return EntryKind::Link;
    case FileKind::Unknown:
        return EntryKind::Unknown;
    case FileKind::Missing:
        return EntryKind::Missing;
    // Any FileKind not named above becomes Other.
    default:
        return EntryKind::Other;
    }
}

std::optional<FolderId> idOfStatus(const FileStatus &status)
{
    // A path that cannot be looked at gives no identity, so callers skip the visited test for it
    // rather than compare zeros.
    if (!status.exists())
        return std::nullopt;
    return FolderId{status.device, status.inode};
}

} // namespace

size_t qHash(const FolderId &id, size_t seed)
{
    // Hashes both fields, as operator== compares both.
    return ::qHash(id.device, seed) ^ ::qHash(id.inode, seed);
}

Directory::Directory(const QString &path) : m_path(FilePath::fromText(path))
{
    QList<FolderEntry> listed;
    const bool whole = fileSystem().listFolder(m_path, listed, m_error);
    // A listing that failed partway still counts as open when it returned entries, so the walk
    // uses them; m_error keeps the failure for the caller to report.
    m_open = whole || !listed.isEmpty();
    m_entries.reserve(listed.size());
    for (const FolderEntry &e : std::as_const(listed))
        m_entries.append({pathFromNative(e.name), entryKind(e.kind)});
}

std::optional<FolderId> Directory::id() const
{
    return idOfStatus(fileSystem().status(m_path));
}

EntryKind Directory::kindOf(const QString &name, bool followLinks) const
{
    return entryKind(fileSystem().status(m_path / nativePath(name), followLinks).kind);
}

std::optional<FolderId> Directory::idOf(const QString &name) const
{
    // Links are not followed, so a link to a folder gets the link's own identity, not its
    // target's.
    return idOfStatus(fileSystem().status(m_path / nativePath(name), false));
}

std::optional<FolderId> Directory::idAt(const QString &path)
{
    return idOfStatus(fileSystem().status(FilePath::fromText(path)));
}

EntryKind Directory::kindAt(const QString &path)
{
    const FileKind kind = fileSystem().status(FilePath::fromText(path)).kind;
    // Only Folder, File and Missing pass through; every other kind is reported as Other.
    return kind == FileKind::Folder || kind == FileKind::File || kind == FileKind::Missing ? entryKind(kind)
                                                                                          : EntryKind::Other;
}

} // namespace vardenix
