#include "check/FileInput.h"

#include "paths/FileSystem.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

FileInput::~FileInput()
{
    if (m_fd >= 0 && m_owned)
        ::close(m_fd);
}

bool FileInput::adopt(int fd)
{
    m_fd = fd;
    m_owned = false;
    return classify();
}

bool FileInput::open(const QByteArray &nativePath, bool listedAsFile)
{
    // The path is looked at before anything is opened: opening a FIFO, even
    // without blocking, would release a writer waiting on it and lose what it
    // writes; opening a device can have effects of its own. A path the walk
    // has just listed as a regular file needs no second look (a file swapped
    // for a pipe in between is no likelier than between a look and the open).
    const FilePath path(nativePath);
    if (!listedAsFile) {
        const FileStatus status = fileSystem().status(path);
        if (!status.exists()) {
            m_error = status.error;
            return false;
        }
        m_size = status.size;
        m_kind = kindOf(status.kind);
        if (m_kind != Kind::Regular)
            return true;
    }
    m_fd = fileSystem().open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, m_error);
    if (m_fd < 0)
        return false;
    // The path may have been replaced in between: what was opened decides.
    return classify();
}

FileInput::Kind FileInput::kindOf(FileKind kind)
{
    switch (kind) {
    case FileKind::File:
        return Kind::Regular;
    case FileKind::Folder:
        return Kind::Folder;
    case FileKind::Fifo:
        return Kind::Fifo;
    case FileKind::Socket:
        return Kind::Socket;
    case FileKind::Device:
        return Kind::Device;
    default:
        return Kind::Other;
    }
}

bool FileInput::classify()
{
    struct stat st {};
    if (::fstat(m_fd, &st) != 0) {
        m_error = errno;
        return false;
    }
    setKind(st);
    return true;
}

void FileInput::setKind(const struct stat &st)
{
    m_size = static_cast<qint64>(st.st_size);
    if (S_ISREG(st.st_mode))
        m_kind = Kind::Regular;
    else if (S_ISDIR(st.st_mode))
        m_kind = Kind::Folder;
    else if (S_ISFIFO(st.st_mode))
        m_kind = Kind::Fifo;
    else if (S_ISSOCK(st.st_mode))
        m_kind = Kind::Socket;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        m_kind = Kind::Device;
    else
        m_kind = Kind::Other;
}

qint64 FileInput::read(char *buffer, std::size_t size)
{
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, size);
        if (n >= 0)
            return static_cast<qint64>(n);
        if (errno != EINTR) {
            m_error = errno;
            return -1;
        }
    }
}

qint64 FileInput::readAt(qint64 offset, char *buffer, qint64 size) const
{
    if (m_kind != Kind::Regular || m_fd < 0)
        return -1;
    for (;;) {
        const ssize_t n = ::pread(m_fd, buffer, static_cast<size_t>(size), static_cast<off_t>(offset));
        if (n >= 0 || errno != EINTR)
            return static_cast<qint64>(n);
    }
}

QString FileInput::reasonFor(int errnoValue)
{
    char buffer[256];
    // GNU strerror_r: returns the message, thread-safe.
    const char *text = strerror_r(errnoValue, buffer, sizeof buffer);
    return QString::fromLocal8Bit(text) + QStringLiteral("\r\n");
}

} // namespace vardenix
