#include "export/ResultFile.h"

#include "paths/NativePath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// The save talks to the system directly: QSaveFile loses the error of its
// last buffered write on the way to the commit (a full disk then replaced the
// old file with a cut-off one and reported success), replaces a device or a
// FIFO with a regular file, and cannot write in place when no temporary file
// can be made beside the target.

namespace vardenix {

namespace {

// Records are written out in blocks of this size.
constexpr qsizetype kBlockBytes = 64 * 1024;

// Writes every byte, at the descriptor's position or, with `offset` 0 or
// more, from that offset; a short write goes on where it stopped.
bool writeAll(int fd, const char *data, qsizetype size, int &error, off_t offset = -1)
{
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(fd, data, static_cast<size_t>(size))
                                     : ::pwrite(fd, data, static_cast<size_t>(size), offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        data += n;
        size -= n;
        if (offset >= 0)
            offset += n;
    }
    return true;
}

QString describeKind(mode_t mode)
{
    if (S_ISSOCK(mode))
        return QStringLiteral("a socket");
    if (S_ISBLK(mode))
        return QStringLiteral("a block device");
    return QStringLiteral("a special file");
}

// A path the system makes up for a program's own streams: written to as it
// is, never replaced by another file.
bool isSystemStreamPath(const QString &path)
{
    return path.startsWith(QLatin1String("/dev/")) || path.startsWith(QLatin1String("/proc/"));
}

} // namespace

QString systemErrorText(int errnoValue)
{
    char buffer[256];
    // GNU strerror_r: returns the message, thread-safe.
    return QString::fromLocal8Bit(strerror_r(errnoValue, buffer, sizeof buffer));
}

ResultFile::ResultFile(const QString &target) : m_target(target) {}

ResultFile::~ResultFile()
{
    discard();
}

bool ResultFile::fail(int errnoValue)
{
    m_failed = true;
    m_error = QStringLiteral("%1 could not be written: %2.").arg(m_target, systemErrorText(errnoValue));
    if (m_mode == Mode::Replace)
        m_error += QStringLiteral(" The file was left as it was.");
    discard();
    return false;
}

bool ResultFile::open(bool waitForReader)
{
    if (m_target.isEmpty() || m_target.contains(QChar(0))) {
        m_error = QStringLiteral("No file name was given.");
        return false;
    }
    const QByteArray native = nativePath(m_target);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        const int error = errno;
        const QFileInfo info(m_target);
        if (error == ENOENT && !info.absoluteDir().exists()) {
            m_error = QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(info.absolutePath()));
            return false;
        }
        if (error != ENOENT) {
            m_error = QStringLiteral("%1 could not be written: %2.").arg(m_target, systemErrorText(error));
            return false;
        }
        // A new file, in a folder that is there.
        return openReplacement(nativePath(info.absoluteFilePath()), false);
    }
    if (S_ISDIR(st.st_mode)) {
        m_error = QStringLiteral("%1 is a folder, not a file.").arg(m_target);
        return false;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return openStream(native, S_ISFIFO(st.st_mode), false, waitForReader);
    if (!S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("%1 is %2, not a file that a list can be saved in.").arg(m_target, describeKind(st.st_mode));
        return false;
    }
    // A file marked read-only is not replaced, whoever asks.
    if (!(st.st_mode & S_IWUSR)) {
        m_error = QStringLiteral("%1 is read-only.").arg(m_target);
        return false;
    }
    if (isSystemStreamPath(m_target))
        return openStream(native, false, true, waitForReader);

    m_oldMode = st.st_mode & 07777;
    m_oldUid = st.st_uid;
    m_oldGid = st.st_gid;
    m_keepOwner = true;
    // Through a link, the file it leads to is replaced and the link stays.
    char real[PATH_MAX];
    if (!::realpath(native.constData(), real))
        return fail(errno);
    return openReplacement(QByteArray(real), true);
}

bool ResultFile::openStream(const QByteArray &native, bool isPipe, bool append, bool waitForReader)
{
    m_mode = Mode::Stream;
    int flags = O_WRONLY | O_CLOEXEC | O_NOCTTY | (append ? O_APPEND : 0);
    // A pipe nobody reads would block the open; without waiting that is a failure.
    if (isPipe && !waitForReader)
        flags |= O_NONBLOCK;
    do {
        m_fd = ::open(native.constData(), flags);
    } while (m_fd < 0 && errno == EINTR);
    if (m_fd < 0) {
        if (errno == ENXIO && isPipe) {
            m_error = QStringLiteral("%1 is a pipe that no program is reading from.").arg(m_target);
            return false;
        }
        m_error = QStringLiteral("%1 could not be written: %2.").arg(m_target, systemErrorText(errno));
        return false;
    }
    if (flags & O_NONBLOCK)
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_open = true;
    return true;
}

bool ResultFile::openReplacement(const QByteArray &real, bool exists)
{
    m_mode = Mode::Replace;
    m_real = real;
    const qsizetype slash = real.lastIndexOf('/');
    const QByteArray folder = real.left(slash + 1);
    const QByteArray name = real.mid(slash + 1);
    // A hidden name beside the target, made with the mode a new file gets
    // (the user's umask applies); a saved-over file's mode is put back later.
    int error = 0;
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        const QByteArray suffix = QByteArray::number(QRandomGenerator::global()->generate(), 36);
        m_temporary = folder + '.' + name + ".vardenix-" + suffix;
        m_fd = ::open(m_temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        error = m_fd < 0 ? errno : 0;
        if (m_fd < 0 && error != EEXIST && error != EINTR)
            break;
    }
    if (m_fd >= 0) {
        m_open = true;
        return true;
    }
    m_temporary.clear();
    // No temporary file can be made here, but the file itself may be
    // writable: it is then overwritten in place, once the whole list is
    // prepared and room for it is reserved.
    if (exists && (error == EACCES || error == EPERM || error == EROFS)) {
        m_fd = ::open(real.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (m_fd >= 0) {
            m_mode = Mode::InPlace;
            m_open = true;
            return true;
        }
        error = errno;
    }
    m_error = QStringLiteral("%1 could not be written: %2.").arg(m_target, systemErrorText(error));
    return false;
}

bool ResultFile::write(const QString &itemText)
{
    if (!m_open) {
        if (!m_failed)
            m_error = QStringLiteral("%1 is not open for writing.").arg(m_target);
        return false;
    }
    m_pending += encodeRecord(itemText);
    if (m_mode != Mode::InPlace && m_pending.size() >= kBlockBytes)
        return writeOut();
    return true;
}

bool ResultFile::writeBytes(const QByteArray &bytes)
{
    if (!m_open) {
        if (!m_failed)
            m_error = QStringLiteral("%1 is not open for writing.").arg(m_target);
        return false;
    }
    m_pending += bytes;
    if (m_mode != Mode::InPlace && m_pending.size() >= kBlockBytes)
        return writeOut();
    return true;
}

bool ResultFile::writeOut()
{
    int error = 0;
    if (!writeAll(m_fd, m_pending.constData(), m_pending.size(), error))
        return fail(error);
    m_pending.clear();
    return true;
}

bool ResultFile::flush()
{
    if (!m_open) {
        if (!m_failed)
            m_error = QStringLiteral("%1 is not open for writing.").arg(m_target);
        return false;
    }
    if (m_flushed)
        return true;
    switch (m_mode) {
    case Mode::Stream:
        if (!writeOut())
            return false;
        break;
    case Mode::Replace:
        if (!writeOut())
            return false;
        if (::fsync(m_fd) != 0)
            return fail(errno);
        break;
    case Mode::InPlace: {
        const qsizetype size = m_pending.size();
        // Room first: a disk that cannot hold the list fails here, before a
        // byte of the old file has changed.
        if (size > 0) {
            const int reserved = ::posix_fallocate(m_fd, 0, static_cast<off_t>(size));
            if (reserved != 0 && reserved != EOPNOTSUPP && reserved != EINVAL)
                return fail(reserved);
        }
        int error = 0;
        if (!writeAll(m_fd, m_pending.constData(), size, error, 0))
            return fail(error);
        if (::ftruncate(m_fd, static_cast<off_t>(size)) != 0 || ::fsync(m_fd) != 0)
            return fail(errno);
        m_pending.clear();
        break;
    }
    }
    m_flushed = true;
    return true;
}

// The saved-over file's owner and mode, on the new file. The owner first:
// changing it clears set-id bits, which the mode then puts back. A user who
// may not give a file away keeps the new one as an editor's save does, with
// the old group where allowed; a set-id bit is then not handed to the
// saving user. A mode that cannot be set fails the save: the new file would
// be open to readers the old one kept out.
bool ResultFile::keepOwnerAndMode()
{
    struct stat now {};
    if (::fstat(m_fd, &now) != 0)
        return fail(errno);
    mode_t mode = static_cast<mode_t>(m_oldMode);
    if (now.st_uid != m_oldUid || now.st_gid != m_oldGid) {
        // Not being allowed (EPERM) is the ordinary case; anything else is a failure.
        if (::fchown(m_fd, m_oldUid, m_oldGid) != 0) {
            if (errno != EPERM)
                return fail(errno);
            if (::fchown(m_fd, static_cast<uid_t>(-1), m_oldGid) != 0 && errno != EPERM)
                return fail(errno);
        }
        if (::fstat(m_fd, &now) != 0)
            return fail(errno);
        if (now.st_uid != m_oldUid)
            mode &= ~static_cast<mode_t>(S_ISUID);
        if (now.st_gid != m_oldGid)
            mode &= ~static_cast<mode_t>(S_ISGID);
    }
    if (::fchmod(m_fd, mode) != 0)
        return fail(errno);
    return true;
}

bool ResultFile::commit()
{
    if (!flush())
        return false;
    if (m_mode == Mode::Replace && m_keepOwner && !keepOwnerAndMode())
        return false;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errno);
    if (m_mode == Mode::Replace) {
        if (::rename(m_temporary.constData(), m_real.constData()) != 0)
            return fail(errno);
        m_temporary.clear();
    }
    m_open = false;
    return true;
}

void ResultFile::discard()
{
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_temporary.isEmpty()) {
        ::unlink(m_temporary.constData());
        m_temporary.clear();
    }
    m_pending.clear();
    m_open = false;
}

} // namespace vardenix
