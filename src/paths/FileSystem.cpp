/*
 * Implements FileSystem on the POSIX calls, together with the switch that lets a test put another
 * file system in its place. SystemFileSystem maps each virtual call onto stat or lstat, realpath,
 * opendir and readdir, open, rename and unlink, handing errno back through the error argument.
 * readStart and readWhole sit in the base class: they open through the virtual open and then use
 * fstat and read on the descriptor it returns. fileSystem() reads an atomic pointer, which
 * UseFileSystem swaps in and puts back when it is destroyed, so nested uses must end in reverse
 * order.
 */
#include "paths/FileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

namespace {

FileKind kindOfMode(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::File;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISLNK(mode))
        return FileKind::Link;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return FileKind::Device;
    return FileKind::Other;
}

// Maps readdir's d_type onto FileKind; DT_UNKNOWN is reported when the file system does not fill
// the type in, and the entry then has to be looked at with status.
FileKind kindOfType(unsigned char type)
{
    switch (type) {
    case DT_REG:
        return FileKind::File;
    case DT_DIR:
        return FileKind::Folder;
    case DT_LNK:
        return FileKind::Link;
    case DT_FIFO:
        return FileKind::Fifo;
    case DT_SOCK:
        return FileKind::Socket;
    case DT_CHR:
    case DT_BLK:
        return FileKind::Device;
    case DT_UNKNOWN:
        return FileKind::Unknown;
    default:
        return FileKind::Other;
    }
}

// The system's files, through the POSIX calls.
class SystemFileSystem final : public FileSystem
{
public:
    FileStatus status(const FilePath &path, bool followLinks) const override
    {
        struct stat st {};
        FileStatus status;
        // lstat describes a link itself, so a link at the end of the path comes back as Link
        // rather than as what it points to.
        if ((followLinks ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st)) != 0) {
            status.error = errno;
            return status;
        }
        status.kind = kindOfMode(st.st_mode);
        status.size = static_cast<qint64>(st.st_size);
        status.device = static_cast<quint64>(st.st_dev);
        status.inode = static_cast<quint64>(st.st_ino);
        return status;
    }

    std::optional<FilePath> realPath(const FilePath &path, int *error) const override
    {
        // Given nullptr, realpath allocates the result with malloc, which is why it is copied and
        // then freed.
        char *resolved = ::realpath(path.c_str(), nullptr);
        if (!resolved) {
            if (error)
                *error = errno;
            return std::nullopt;
        }
        FilePath real{QByteArray(resolved)};
        std::free(resolved);
        return real;
    }

    bool listFolder(const FilePath &path, QList<FolderEntry> &entries, int &error) const override
    {
        DIR *dir = ::opendir(path.c_str());
        if (!dir) {
            error = errno;
            return false;
        }
        // readdir returns null both at the end of the folder and on an error; only errno set
        // during the loop tells the two apart, so it is cleared first.
        errno = 0;
        while (const dirent *e = ::readdir(dir)) {
            if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                continue;
            entries.append({QByteArray(e->d_name), kindOfType(e->d_type)});
        }
        // errno is read before closedir, which could overwrite it.
        error = errno;
        ::closedir(dir);
        return error == 0;
    }

    int open(const FilePath &path, int flags, int &error, mode_t mode) const override
    {
        const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
        if (fd < 0)
            error = errno;
        return fd;
    }

    bool rename(const FilePath &from, const FilePath &to, int &error) const override
    {
        if (::rename(from.c_str(), to.c_str()) == 0)
            return true;
        error = errno;
        return false;
    }

    bool remove(const FilePath &path, int &error) const override
    {
        if (::unlink(path.c_str()) == 0)
            return true;
        error = errno;
        return false;
    }
};

const SystemFileSystem systemFiles;
// Atomic so that any thread can read the current file system without a lock while a test swaps it.
std::atomic<const FileSystem *> current{&systemFiles};

} // namespace

FileSystem::~FileSystem() = default;

std::optional<QByteArray> FileSystem::readStart(const FilePath &path, qsizetype limit, int &error) const
{
    const int fd = open(path, O_RDONLY | O_NOCTTY | O_NONBLOCK, error);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    // A folder gives EISDIR; any other kind of file that is not regular gives EINVAL.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
        ::close(fd);
        return std::nullopt;
    }
    // Room for what the file holds now; it grows if the file does, up to the limit.
    QByteArray bytes(std::clamp<qint64>(static_cast<qint64>(st.st_size) + 1, 1, limit), Qt::Uninitialized);
    qsizetype got = 0;
    while (got < limit) {
        // If the file grew since fstat, the buffer doubles, capped at the limit.
        if (got == bytes.size())
            bytes.resize(std::min<qsizetype>(limit, bytes.size() * 2));
        const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = errno;
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    ::close(fd);
    bytes.truncate(got);
    return bytes;
}

std::optional<QByteArray> FileSystem::readWhole(const FilePath &path, qsizetype limit, int &error) const
{
    // Reading one byte past the limit tells a file of exactly `limit` bytes from a longer one:
    // with a limit of 10, getting 11 bytes means EFBIG.
    std::optional<QByteArray> bytes = readStart(path, limit + 1, error);
    if (bytes && bytes->size() > limit) {
        error = EFBIG;
        return std::nullopt;
    }
    return bytes;
}

const FileSystem &fileSystem()
{
    return *current.load(std::memory_order_acquire);
}

// exchange returns the file system that was in place, which the destructor restores.
UseFileSystem::UseFileSystem(const FileSystem &files) : m_before(current.exchange(&files)) {}

UseFileSystem::~UseFileSystem()
{
    current.store(m_before);
}

QString systemReason(int errnoValue)
{
    char buffer[256];
    // GNU strerror_r: returns the message, thread-safe.
    return QString::fromLocal8Bit(strerror_r(errnoValue, buffer, sizeof buffer));
}

} // namespace vardenix
