#include "paths/WorkTree.h"

#include "paths/FileSystem.h"

#include <QList>

namespace vardenix {

FilePath WorkTrees::topOf(const FilePath &folder)
{
    std::lock_guard lock(m_mutex);
    // Upwards until a folder whose top is known or that holds ".git"; every
    // folder passed on the way gets the same answer. A loop, not recursion:
    // a folder may lie thousands of levels deep.
    QList<QByteArray> passed;
    QByteArray top;
    for (FilePath at = folder;; at = at.folder()) {
        if (const auto it = m_tops.constFind(at.bytes()); it != m_tops.constEnd()) {
            top = *it;
            break;
        }
        passed.append(at.bytes());
        if (fileSystem().status(at / ".git", false).exists()) {
            top = at.bytes();
            break;
        }
        if (at.bytes() == "/" || !at.isAbsolute())
            break;
    }
    for (const QByteArray &f : std::as_const(passed))
        m_tops.insert(f, top);
    return FilePath(top);
}

FilePath projectName(const FilePath &path, WorkTrees &trees, const FilePath &workingFolder)
{
    const FilePath absolute = path.absolute(workingFolder);
    if (const FilePath top = trees.topOf(absolute.folder()); !top.isEmpty()) {
        if (const auto below = absolute.relativeTo(top))
            return *below;
    }
    if (const auto below = absolute.relativeTo(workingFolder.cleaned()); below && !below->bytes().startsWith(".."))
        return *below;
    return absolute;
}

} // namespace vardenix
