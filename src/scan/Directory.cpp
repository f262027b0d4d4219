#include "scan/Directory.h"

#include "paths/NativePath.h"

#include <QFile>
#include <QHashFunctions>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace vardenix {

namespace {

QString decodeName(const char *name)
{
    return pathFromNative(QByteArrayView(name, static_cast<qsizetype>(std::strlen(name))));
}

EntryKind kindOfType(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return EntryKind::File;
    case DT_DIR:
        return EntryKind::Folder;
    case DT_LNK:
        return EntryKind::Link;
    case DT_UNKNOWN:
        return EntryKind::Unknown;
    default:
        return EntryKind::Other;
    }
}

EntryKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return EntryKind::File;
    if (S_ISDIR(mode))
        return EntryKind::Folder;
    if (S_ISLNK(mode))
        return EntryKind::Link;
    return EntryKind::Other;
}

FolderId idOfStat(const struct stat &st)
{
    return {static_cast<quint64>(st.st_dev), static_cast<quint64>(st.st_ino)};
}

} // namespace

size_t qHash(const FolderId &id, size_t seed)
{
    return ::qHash(id.device, seed) ^ ::qHash(id.inode, seed);
}

Directory::Directory(const QString &path) : m_dir(::opendir(nativePath(path).constData()))
{
    if (!m_dir)
        m_error = errno;
}

Directory::~Directory()
{
    if (m_dir)
        ::closedir(m_dir);
}

QList<DirectoryEntry> Directory::entries()
{
    QList<DirectoryEntry> all;
    errno = 0;
    while (dirent *e = ::readdir(m_dir)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
            continue;
        all.append({decodeName(e->d_name), kindOfType(e->d_type)});
    }
    if (errno != 0)
        m_error = errno;
    return all;
}

std::optional<FolderId> Directory::id() const
{
    struct stat st {};
    if (::fstat(::dirfd(m_dir), &st) != 0)
        return std::nullopt;
    return idOfStat(st);
}

EntryKind Directory::kindOf(const QString &name, bool followLinks) const
{
    struct stat st {};
    if (::fstatat(::dirfd(m_dir), nativePath(name).constData(), &st,
                  followLinks ? 0 : AT_SYMLINK_NOFOLLOW)
        != 0)
        return EntryKind::Missing;
    return kindOfMode(st.st_mode);
}

std::optional<FolderId> Directory::idOf(const QString &name) const
{
    struct stat st {};
    if (::fstatat(::dirfd(m_dir), nativePath(name).constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return std::nullopt;
    return idOfStat(st);
}

std::optional<FolderId> Directory::idAt(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).constData(), &st) != 0)
        return std::nullopt;
    return idOfStat(st);
}

EntryKind Directory::kindAt(const QString &path)
{
    struct stat st {};
    if (::stat(nativePath(path).constData(), &st) != 0)
        return EntryKind::Missing;
    if (S_ISDIR(st.st_mode))
        return EntryKind::Folder;
    return S_ISREG(st.st_mode) ? EntryKind::File : EntryKind::Other;
}

QString systemReason(int errnoValue)
{
    char buffer[256];
    // GNU strerror_r: returns the message, thread-safe.
    return QString::fromLocal8Bit(strerror_r(errnoValue, buffer, sizeof buffer));
}

} // namespace vardenix
