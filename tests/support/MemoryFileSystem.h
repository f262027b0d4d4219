#pragma once

#include "paths/FileSystem.h"

#include <QMap>

namespace vardenix::test {

// A file system in memory, for tests of what the program decides from what
// it finds: files with their bytes, folders, links, entries whose kind the
// listing does not tell, folders that cannot be read. Paths are absolute and
// taken as written (the double resolves links and "..", as the system does,
// only in realPath). Files open as anonymous memory files holding their bytes.
class MemoryFileSystem : public FileSystem
{
public:
    struct Node
    {
        FileKind kind = FileKind::File;
        QByteArray content; // a file's bytes; a link's target
        bool listsKind = true; // false: a listing says Unknown for it
        int listError = 0;     // a folder whose listing fails so
        quint64 inode = 0;
    };

    // Adds a file, making the folders above it.
    Node &addFile(const QByteArray &path, const QByteArray &content);
    Node &addFolder(const QByteArray &path);
    Node &addLink(const QByteArray &path, const QByteArray &target);

    FileStatus status(const FilePath &path, bool followLinks = true) const override;
    std::optional<FilePath> realPath(const FilePath &path, int *error = nullptr) const override;
    bool listFolder(const FilePath &path, QList<FolderEntry> &entries, int &error) const override;
    int open(const FilePath &path, int flags, int &error, mode_t mode = 0666) const override;
    bool rename(const FilePath &from, const FilePath &to, int &error) const override;
    bool remove(const FilePath &path, int &error) const override;

    // What the program asked about, in order ("status PATH", "list PATH", ...).
    mutable QList<QByteArray> asked;

private:
    Node &add(const QByteArray &path, FileKind kind);
    // The node a path leads to, links followed (at most 40), or nothing.
    const Node *find(const QByteArray &path, bool followLast, QByteArray *resolved = nullptr) const;

    mutable QMap<QByteArray, Node> m_nodes;
    quint64 m_nextInode = 1;
};

} // namespace vardenix::test
