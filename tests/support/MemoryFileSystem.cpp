/*
 * Keeps the tree as a sorted map from cleaned absolute path bytes to nodes and answers the
 * FileSystem calls from it. add creates the folders above a path before the path itself. find
 * walks a path one name at a time, replacing each link it meets by its target, and status,
 * realPath, listFolder and open all resolve through it. status, listFolder and open record each
 * request in `asked`. rename and remove work on the map key as written, without following links.
 */
#include "MemoryFileSystem.h"

#include <cerrno>
#include <sys/mman.h>
#include <unistd.h>

namespace vardenix::test {

MemoryFileSystem::Node &MemoryFileSystem::add(const QByteArray &path, FileKind kind)
{
    const FilePath clean = FilePath(path).cleaned();
    // Recursion climbs one folder at a time until it reaches a folder that exists or the root:
    // addFile("/a/b/c.xml") on an empty map adds "/a/b", which adds "/a", which adds "/".
    if (clean.bytes() != "/" && !m_nodes.contains(clean.folder().bytes()))
        add(clean.folder().bytes(), FileKind::Folder);
    Node &node = m_nodes[clean.bytes()];
    node.kind = kind;
    // Re-adding an existing path keeps its content but gives it a fresh inode, so no two adds
    // share an inode.
    node.inode = m_nextInode++;
    return node;
}

MemoryFileSystem::Node &MemoryFileSystem::addFile(const QByteArray &path, const QByteArray &content)
{
    Node &node = add(path, FileKind::File);
    node.content = content;
    return node;
}

MemoryFileSystem::Node &MemoryFileSystem::addFolder(const QByteArray &path)
{
    return add(path, FileKind::Folder);
}

MemoryFileSystem::Node &MemoryFileSystem::addLink(const QByteArray &path, const QByteArray &target)
{
    Node &node = add(path, FileKind::Link);
    node.content = target;
    return node;
}

const MemoryFileSystem::Node *MemoryFileSystem::find(const QByteArray &path, bool followLast, QByteArray *resolved) const
{
    // Step by step, as the system resolves a path: a link met on the way is
    // replaced by its target.
    QByteArray done = "/";
    QList<QByteArray> rest = FilePath(path).absolute(FilePath("/")).bytes().split('/');
    // Empty pieces from the leading slash or a doubled "//" are dropped, so "/a//b" walks as ["a",
    // "b"].
    rest.removeAll(QByteArray());
    int hops = 0;
    const Node *node = &m_nodes[done];
    while (!rest.isEmpty()) {
        const QByteArray step = rest.takeFirst();
        if (step == "..") {
            // ".." climbs from what has been resolved so far (links already replaced), not from
            // the path as written.
            done = FilePath(done).folder().bytes();
            node = &m_nodes[done];
            continue;
        }
        const QByteArray next = done == "/" ? QByteArray("/" + step) : QByteArray(done + '/' + step);
        const auto it = m_nodes.constFind(next);
        if (it == m_nodes.constEnd())
            return nullptr;
        // A link in the middle of a path is always followed; the last name is followed only when
        // followLast is set, so status(path, false) reports the link itself.
        if (it->kind == FileKind::Link && (followLast || !rest.isEmpty())) {
            // More than 40 links in one walk ends it as not found, so a loop such as a → b → a
            // cannot run forever.
            if (++hops > 40)
                return nullptr;
            QList<QByteArray> target = it->content.split('/');
            target.removeAll(QByteArray());
            if (it->content.startsWith('/'))
                done = "/";
            // The target's names go in front of the remaining steps. A relative target resolves
            // from the link's folder, which `done` still holds: "/d/l" linking to "../x" continues
            // from "/d" with ["..", "x"] and ends at "/x".
            rest = target + rest;
            node = &m_nodes[done];
            continue;
        }
        done = next;
        node = &*it;
    }
    // `resolved` is the path with every link replaced, which realPath returns.
    if (resolved)
        *resolved = done;
    return node;
}

FileStatus MemoryFileSystem::status(const FilePath &path, bool followLinks) const
{
    asked.append("status " + path.bytes());
    FileStatus status;
    const Node *node = find(path.bytes(), followLinks);
    if (!node) {
        status.error = ENOENT;
        return status;
    }
    status.kind = node->kind;
    status.size = node->content.size();
    // The device is fixed at 1, so two statuses name the same node exactly when their inodes
    // match.
    status.device = 1;
    status.inode = node->inode;
    return status;
}

std::optional<FilePath> MemoryFileSystem::realPath(const FilePath &path, int *error) const
{
    QByteArray resolved;
    if (!find(path.bytes(), true, &resolved)) {
        if (error)
            *error = ENOENT;
        return std::nullopt;
    }
    return FilePath(resolved);
}

bool MemoryFileSystem::listFolder(const FilePath &path, QList<FolderEntry> &entries, int &error) const
{
    asked.append("list " + path.bytes());
    QByteArray folder;
    const Node *node = find(path.bytes(), true, &folder);
    if (!node || node->kind != FileKind::Folder) {
        error = node ? ENOTDIR : ENOENT;
        return false;
    }
    // An injected listing failure applies only after the path has resolved to a folder.
    if (node->listError) {
        error = node->listError;
        return false;
    }
    const QByteArray prefix = folder == "/" ? folder : folder + '/';
    // The map is sorted, so every key below the folder follows lowerBound(prefix) without a gap.
    // The name check then keeps only direct children: for "/a", "/a/b" is listed but "/a/b/c" is
    // not.
    for (auto it = m_nodes.lowerBound(prefix); it != m_nodes.constEnd() && it.key().startsWith(prefix); ++it) {
        const QByteArray name = it.key().mid(prefix.size());
        if (!name.isEmpty() && !name.contains('/'))
            entries.append({name, it->listsKind ? it->kind : FileKind::Unknown});
    }
    return true;
}

int MemoryFileSystem::open(const FilePath &path, int flags, int &error, mode_t) const
{
    asked.append("open " + path.bytes());
    const Node *node = find(path.bytes(), true);
    // Any open that asks to write fails with EROFS, so files cannot be changed through open.
    if (!node || (flags & O_ACCMODE) != O_RDONLY) {
        error = node ? EROFS : ENOENT;
        return -1;
    }
    if (node->kind != FileKind::File) {
        error = node->kind == FileKind::Folder ? EISDIR : ENXIO;
        return -1;
    }
    // The descriptor holds a copy of the bytes made now, so later changes to the node do not reach
    // it; the caller closes it. It is rewound so that reading starts at the first byte.
    const int fd = ::memfd_create("memory-file", MFD_CLOEXEC);
    if (fd < 0 || ::write(fd, node->content.constData(), size_t(node->content.size())) != node->content.size()
        || ::lseek(fd, 0, SEEK_SET) != 0) {
        error = errno;
        return -1;
    }
    return fd;
}

bool MemoryFileSystem::rename(const FilePath &from, const FilePath &to, int &error) const
{
    const auto it = m_nodes.find(from.cleaned().bytes());
    if (it == m_nodes.end()) {
        error = ENOENT;
        return false;
    }
    // Only this one key moves: entries whose keys lie below `from` keep them, and an entry already
    // at `to` is replaced.
    const Node node = *it;
    m_nodes.erase(it);
    m_nodes.insert(to.cleaned().bytes(), node);
    return true;
}

bool MemoryFileSystem::remove(const FilePath &path, int &error) const
{
    // Removal matches the cleaned path exactly; a link is removed itself, not its target.
    if (m_nodes.remove(path.cleaned().bytes()) == 0) {
        error = ENOENT;
        return false;
    }
    return true;
}

} // namespace vardenix::test
