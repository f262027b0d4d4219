#include "export/ResultFile.h"

#include "paths/NameText.h"
#include "paths/NativePath.h"

#include <QRandomGenerator>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

// The save talks to the system directly: QSaveFile loses the error of its
// last buffered write on the way to the commit (a full disk then replaced the
// old file with a cut-off one and reported success), replaces a device or a
// FIFO with a regular file, cannot write in place when no temporary file can
// be made beside the target, and drops a file's access-control list.

namespace vardenix {

namespace {

// Records are written out in blocks of this size.
constexpr qsizetype kBlockBytes = 64 * 1024;
// The longest name a folder entry may have.
constexpr qsizetype kLongestName = 255;

// Temporary files that have a name, for the termination handler: a fixed
// table of plain strings, which a signal handler may read.
constexpr int kTemporarySlots = 32;
struct TemporarySlot
{
    std::atomic<bool> used{false};
    char path[PATH_MAX];
};
TemporarySlot g_temporaries[kTemporarySlots];
// While a file is overwritten in place, a termination waits for the end of it.
std::atomic<bool> g_holdTermination{false};
volatile std::sig_atomic_t g_heldSignal = 0;

int registerTemporary(const QByteArray &path)
{
    if (path.size() >= PATH_MAX)
        return -1;
    for (int i = 0; i < kTemporarySlots; ++i) {
        bool expected = false;
        TemporarySlot &slot = g_temporaries[i];
        if (slot.used.load() || !slot.used.compare_exchange_strong(expected, true))
            continue;
        std::memcpy(slot.path, path.constData(), static_cast<size_t>(path.size()) + 1);
        return i;
    }
    return -1;
}

void unregisterTemporary(int slot)
{
    if (slot >= 0)
        g_temporaries[slot].used.store(false);
}

void unregisterTemporary(const QByteArray &path)
{
    for (TemporarySlot &slot : g_temporaries) {
        if (slot.used.load() && path == slot.path)
            slot.used.store(false);
    }
}

// A named temporary file, removed with the object and, while it exists, when
// the program is ended by a signal.
class TemporaryName
{
public:
    void set(const QByteArray &path)
    {
        m_path = path;
        m_slot = registerTemporary(path);
    }
    void forget()
    {
        unregisterTemporary(m_slot);
        m_slot = -1;
        m_path.clear();
    }
    void remove()
    {
        if (!m_path.isEmpty())
            ::unlink(m_path.constData());
        forget();
    }
    const QByteArray &path() const { return m_path; }

private:
    QByteArray m_path;
    int m_slot = -1;
};

extern "C" void onTermination(int signalNumber)
{
    if (g_holdTermination.load()) {
        g_heldSignal = signalNumber;
        return;
    }
    for (TemporarySlot &slot : g_temporaries) {
        if (slot.used.load())
            ::unlink(slot.path);
    }
    std::signal(signalNumber, SIG_DFL);
    std::raise(signalNumber);
}

// Holds back the end of the program while a file is overwritten in place.
class HeldTermination
{
public:
    HeldTermination() { g_holdTermination.store(true); }
    ~HeldTermination()
    {
        g_holdTermination.store(false);
        if (const int held = g_heldSignal) {
            g_heldSignal = 0;
            std::raise(held);
        }
    }
    HeldTermination(const HeldTermination &) = delete;
    HeldTermination &operator=(const HeldTermination &) = delete;
};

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

QByteArray folderOf(const QByteArray &path)
{
    const qsizetype slash = path.lastIndexOf('/');
    return slash < 0 ? QByteArray("./") : path.left(slash + 1);
}

// The file a path leads to once every symbolic link on the way is followed,
// whether it exists or not (a link to a file not yet made leads to the name
// it will have). False, with `error`, when the links loop.
bool followLinks(QByteArray path, QByteArray &resolved, int &error)
{
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st {};
        if (::lstat(path.constData(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            resolved = path;
            return true;
        }
        char target[PATH_MAX];
        const ssize_t n = ::readlink(path.constData(), target, sizeof target - 1);
        if (n < 0) {
            error = errno;
            return false;
        }
        QByteArray next(target, n);
        path = next.startsWith('/') ? next : folderOf(path) + next;
    }
    error = ELOOP;
    return false;
}

bool sameFile(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether this program writes to the file already: its standard output or
// error, or another descriptor a shell opened for it, led there.
bool isOwnOutput(const struct stat &target)
{
    struct stat st {};
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (::fstat(fd, &st) == 0 && sameFile(st, target))
            return true;
    }
    DIR *fds = ::opendir("/proc/self/fd");
    if (!fds)
        return false;
    bool own = false;
    const int listing = ::dirfd(fds);
    while (const dirent *entry = ::readdir(fds)) {
        char *end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0' || fd == listing || fd <= STDERR_FILENO)
            continue;
        const int flags = ::fcntl(static_cast<int>(fd), F_GETFL);
        if (flags >= 0 && (flags & O_ACCMODE) != O_RDONLY && ::fstat(static_cast<int>(fd), &st) == 0
            && sameFile(st, target)) {
            own = true;
            break;
        }
    }
    ::closedir(fds);
    return own;
}

QByteArray randomSuffix()
{
    return QByteArray::number(QRandomGenerator::global()->generate64() & 0xFFFFFFFFFFFFull, 36);
}

} // namespace

QString systemErrorText(int errnoValue)
{
    char buffer[256];
    // GNU strerror_r: returns the message, thread-safe.
    return QString::fromLocal8Bit(strerror_r(errnoValue, buffer, sizeof buffer));
}

void removeTemporaryFilesOnTermination()
{
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        struct sigaction old {};
        // A signal the program was started to ignore stays ignored.
        if (::sigaction(signalNumber, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signalNumber, &action, nullptr);
    }
}

ResultFile::ResultFile(const QString &target, Audience audience)
    : m_target(target), m_audience(audience), m_shown(shownName(target))
{
}

QString ResultFile::shownName(const QString &name) const
{
    return m_audience == Audience::Lines ? messageName(name) : displayName(name);
}

ResultFile::~ResultFile()
{
    discard();
}

bool ResultFile::fail(int errnoValue)
{
    m_failed = true;
    m_error = QStringLiteral("%1 could not be written: %2.").arg(m_shown, systemErrorText(errnoValue));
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
    int error = 0;
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        error = errno;
        if (error != ENOENT) {
            m_error = QStringLiteral("%1 could not be written: %2.").arg(m_shown, systemErrorText(error));
            return false;
        }
        // A new file, or a link to a file not made yet, which is made.
        if (!followLinks(native, m_real, error))
            return fail(error);
        // Made absolute, and its folder looked at, by the name's own bytes:
        // a name that is not UTF-8 is found.
        if (!m_real.startsWith('/')) {
            char here[PATH_MAX];
            if (!::getcwd(here, sizeof here))
                return fail(errno);
            m_real = QByteArray(here) + '/' + m_real;
        }
        const qsizetype slash = m_real.lastIndexOf('/');
        const QByteArray folderBytes = slash > 0 ? m_real.left(slash) : QByteArray("/");
        const QString folder = pathFromNative(folderBytes);
        struct stat folderInfo {};
        if (::stat(folderBytes.constData(), &folderInfo) != 0 || !S_ISDIR(folderInfo.st_mode)) {
            m_error = QStringLiteral("The folder %1 does not exist.").arg(shownName(folder));
            return false;
        }
        return openReplacement(false);
    }
    if (S_ISDIR(st.st_mode)) {
        m_error = QStringLiteral("%1 is a folder, not a file.").arg(m_shown);
        return false;
    }
    if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))
        return openStream(native, S_ISFIFO(st.st_mode), false, waitForReader);
    if (!S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("%1 is %2, not a file that a list can be saved in.").arg(m_shown, describeKind(st.st_mode));
        return false;
    }
    // A file this program writes to already (a shell's redirection, reached
    // as /dev/stdout): written to as a stream, after what it holds.
    if (isOwnOutput(st))
        return openStream(native, false, true, waitForReader);
    // A file marked read-only is not replaced, whoever asks.
    if (!(st.st_mode & S_IWUSR)) {
        m_error = QStringLiteral("%1 is read-only.").arg(m_shown);
        return false;
    }
    m_oldMode = st.st_mode & 07777;
    m_oldUid = st.st_uid;
    m_oldGid = st.st_gid;
    m_keepOwner = true;
    // Through a link, the file it leads to is written and the link stays.
    if (!followLinks(native, m_real, error))
        return fail(error);
    // A file with other hard links stays the file they all name.
    if (st.st_nlink > 1)
        return openInPlace();
    return openReplacement(true);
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
            m_error = QStringLiteral("%1 is a pipe that no program is reading from.").arg(m_shown);
            return false;
        }
        m_error = QStringLiteral("%1 could not be written: %2.").arg(m_shown, systemErrorText(errno));
        return false;
    }
    if (flags & O_NONBLOCK)
        ::fcntl(m_fd, F_SETFL, ::fcntl(m_fd, F_GETFL) & ~O_NONBLOCK);
    m_open = true;
    return true;
}

// A temporary file in `folder`: without a name where the system allows it
// (no folder listing ever shows it, and it vanishes with the program), else
// a hidden name that fits the folder's limit whatever the target's length.
bool ResultFile::makeTemporary(const QByteArray &folder, int &error)
{
#ifdef O_TMPFILE
    if (::access("/proc/self/fd", X_OK) == 0) {
        m_fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
        if (m_fd >= 0) {
            m_unnamed = true;
            return true;
        }
        error = errno;
        if (error == EACCES || error == EPERM || error == EROFS)
            return false;
    }
#endif
    const QByteArray name = m_real.mid(m_real.lastIndexOf('/') + 1);
    for (int attempt = 0; attempt < 100 && m_fd < 0; ++attempt) {
        QByteArray temporary = '.' + name + ".vardenix-" + randomSuffix();
        if (temporary.size() > kLongestName)
            temporary = ".vardenix-" + randomSuffix();
        const QByteArray path = folder + temporary;
        m_fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        error = m_fd < 0 ? errno : 0;
        if (m_fd >= 0) {
            m_temporary = path;
            registerTemporary(path);
            return true;
        }
        if (error != EEXIST && error != EINTR)
            return false;
    }
    return false;
}

bool ResultFile::openReplacement(bool exists)
{
    m_mode = Mode::Replace;
    int error = 0;
    if (!makeTemporary(folderOf(m_real), error)) {
        // No temporary file can be made here, but the file itself may be
        // writable: it is then overwritten in place, once the whole list is
        // prepared and room for it is reserved.
        if (exists && (error == EACCES || error == EPERM || error == EROFS))
            return openInPlace();
        m_error = QStringLiteral("%1 could not be written: %2.").arg(m_shown, systemErrorText(error));
        return false;
    }
    m_open = true;
    // What cannot be carried over to a new file is kept by writing the old
    // one in place.
    if (exists && !copyAttributes()) {
        discard();
        m_failed = false;
        m_error.clear();
        return openInPlace();
    }
    return true;
}

bool ResultFile::openInPlace()
{
    m_mode = Mode::InPlace;
    m_fd = ::open(m_real.constData(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        m_error = QStringLiteral("%1 could not be written: %2.").arg(m_shown, systemErrorText(errno));
        return false;
    }
    m_open = true;
    return true;
}

// The old file's extended attributes (its access-control list among them)
// on the new file. False when any cannot be read or set.
bool ResultFile::copyAttributes()
{
    ssize_t size = ::listxattr(m_real.constData(), nullptr, 0);
    if (size < 0)
        return errno == ENOTSUP;
    if (size == 0)
        return true;
    QByteArray names(size, '\0');
    size = ::listxattr(m_real.constData(), names.data(), static_cast<size_t>(names.size()));
    if (size < 0)
        return false;
    for (const QByteArray &name : names.left(size).split('\0')) {
        if (name.isEmpty())
            continue;
        const ssize_t length = ::getxattr(m_real.constData(), name.constData(), nullptr, 0);
        if (length < 0)
            return false;
        QByteArray value(length, '\0');
        const ssize_t read = ::getxattr(m_real.constData(), name.constData(), value.data(), static_cast<size_t>(length));
        if (read < 0 || ::fsetxattr(m_fd, name.constData(), value.constData(), static_cast<size_t>(read), 0) != 0)
            return false;
    }
    return true;
}

bool ResultFile::write(const QString &itemText)
{
    return writeBytes(encodeRecord(itemText));
}

bool ResultFile::writeBytes(const QByteArray &bytes)
{
    if (!m_open) {
        if (!m_failed)
            m_error = QStringLiteral("%1 is not open for writing.").arg(m_shown);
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
            m_error = QStringLiteral("%1 is not open for writing.").arg(m_shown);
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
        // A signal that would end the program waits until the whole list is
        // written: the file holds the old list or the new one, never a mix.
        const HeldTermination held;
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
    if ((now.st_mode & 07777) != mode && ::fchmod(m_fd, mode) != 0)
        return fail(errno);
    return true;
}

// The temporary file takes the target's place in one step.
bool ResultFile::putInPlace()
{
    if (!m_unnamed) {
        if (::rename(m_temporary.constData(), m_real.constData()) != 0)
            return fail(errno);
        unregisterTemporary(m_temporary);
        m_temporary.clear();
        return true;
    }
    // A file without a name gets one beside the target, then the target's.
    const QByteArray self = "/proc/self/fd/" + QByteArray::number(m_fd);
    const QByteArray folder = folderOf(m_real);
    TemporaryName name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = folder + ".vardenix-" + randomSuffix();
        if (::linkat(AT_FDCWD, self.constData(), AT_FDCWD, path.constData(), AT_SYMLINK_FOLLOW) == 0) {
            name.set(path);
            break;
        }
        if (errno != EEXIST)
            return fail(errno);
    }
    if (name.path().isEmpty())
        return fail(EEXIST);
    if (::rename(name.path().constData(), m_real.constData()) != 0) {
        const int error = errno;
        name.remove();
        return fail(error);
    }
    name.forget();
    return true;
}

bool ResultFile::commit()
{
    if (!flush())
        return false;
    if (m_mode == Mode::Replace && m_keepOwner && !keepOwnerAndMode())
        return false;
    if (m_mode == Mode::Replace && !putInPlace())
        return false;
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0 && errno != EINTR)
        return fail(errno);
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
        unregisterTemporary(m_temporary);
        m_temporary.clear();
    }
    m_unnamed = false;
    m_pending.clear();
    m_open = false;
}

} // namespace vardenix
