#include "archive/ArchiveParts.h"

#include "archive/ArchiveReader.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"

#include <QSet>

#include <array>

#include <cerrno>
#include <memory>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

namespace vardenix {

// The inflating of a streamed part, on a thread of its own: what was held
// in memory first, then the rest as it is inflated, into a socket (a
// reader that stops early closes its end, and the next write fails without
// a signal).
struct PartFeed
{
    std::thread thread;
    int out = -1;
    ArchiveReader::Read outcome = ArchiveReader::Read::Done;
    QString error;
    bool archiveBinds = false;
    ArchiveLimits limits;

    // A stream given up without finish(): its end is shut, so that the
    // thread's next write fails, and the thread is waited for.
    ~PartFeed()
    {
        if (thread.joinable()) {
            ::shutdown(out, SHUT_RDWR);
            thread.join();
        }
        if (out >= 0)
            ::close(out);
    }
};

namespace {

// The archive a thread read last, open after the entry it read last.
struct OpenArchive
{
    QString path;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    std::unique_ptr<ArchiveReader> reader;
    QSet<QByteArray> passed; // names of the entries passed so far
    quint64 inflated = 0;    // the parts' bytes inflated so far
};

thread_local OpenArchive t_open;

// This thread's memory files, emptied, for the next parts.
constexpr size_t kPooledFiles = 4;
struct MemoryFiles
{
    std::vector<int> free;
    ~MemoryFiles()
    {
        for (const int fd : free)
            ::close(fd);
    }
};
thread_local MemoryFiles t_memoryFiles;

int takeMemoryFile()
{
    if (!t_memoryFiles.free.empty()) {
        const int fd = t_memoryFiles.free.back();
        t_memoryFiles.free.pop_back();
        return fd;
    }
    return ::memfd_create("vardenix-part", MFD_CLOEXEC);
}

// The archives inside archives a thread inflated last, one a level, kept
// in memory files: the parts of one inner archive, asked for in its order,
// inflate it once.
struct InnerFile
{
    QString archive;
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
    QByteArray entry;
    int fd = -1;
};

struct InnerFiles
{
    std::array<InnerFile, kMostArchiveLevels> levels;
    ~InnerFiles()
    {
        for (const InnerFile &inner : levels) {
            if (inner.fd >= 0)
                ::close(inner.fd);
        }
    }
};

thread_local InnerFiles t_inner;

PartBytes problem(const QString &words, int code)
{
    PartBytes bytes;
    bytes.problem = words;
    bytes.code = code;
    return bytes;
}

} // namespace

bool writeAllBytes(int fd, const char *data, qsizetype size, bool socket)
{
    while (size > 0) {
        const ssize_t n = socket ? ::send(fd, data, static_cast<size_t>(size), MSG_NOSIGNAL)
                                 : ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

QString memoryFilePath(int fd)
{
    return QStringLiteral("/proc/self/fd/%1").arg(fd);
}

namespace {

QString limitWords(quint64 limit, const char *which)
{
    return QStringLiteral("more than %1 bytes (the limit for %2)").arg(limit).arg(QLatin1String(which));
}

// Goes on with a part as a stream: `held` (a memory file) holds its first
// bytes, `crossing` the chunk read after them; a thread sends both, then
// inflates the rest straight into the socket, within `limit` (`count`
// bytes came so far). The caller's thread leaves the archive to it until
// PartBytes::finish().
PartBytes stream(OpenArchive &open, int held, const QByteArray &crossing, quint64 count, quint64 limit,
                 bool archiveBinds, const ArchiveLimits &limits, const std::atomic<bool> *stop)
{
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
        const int error = errno;
        ::close(held);
        open.reader.reset();
        return problem(QStringLiteral("No socket to stream the entry through (%1)").arg(systemReason(error)), error);
    }
    auto feed = std::make_shared<PartFeed>();
    feed->out = ends[1];
    feed->archiveBinds = archiveBinds;
    feed->limits = limits;
    PartFeed *f = feed.get();
    OpenArchive *o = &open;
    const auto feedThePart = [f, o, held, crossing, count, limit, stop]() mutable {
        bool consumerGone = false;
        const auto send = [&](const char *data, qsizetype n) {
            if (writeAllBytes(f->out, data, n, true))
                return true;
            consumerGone = true;
            return false;
        };
        ::lseek(held, 0, SEEK_SET);
        char block[1 << 16];
        bool sent = true;
        for (ssize_t n; sent && (n = ::read(held, block, sizeof block)) > 0;)
            sent = send(block, n);
        ::close(held);
        if (sent)
            sent = send(crossing.constData(), crossing.size());
        f->outcome = sent ? o->reader->read(send, limit, count, stop) : ArchiveReader::Read::Failed;
        // A reader that stopped early (at the first error) had all it wanted.
        if (consumerGone)
            f->outcome = ArchiveReader::Read::Done;
        if (f->outcome == ArchiveReader::Read::Failed)
            f->error = o->reader->error();
        o->inflated += count;
        if (f->outcome != ArchiveReader::Read::Done && f->outcome != ArchiveReader::Read::TooLarge)
            o->reader.reset();
        // The end of the part, for the reader.
        ::shutdown(f->out, SHUT_WR);
    };
    try {
        f->thread = std::thread(feedThePart);
    } catch (const std::system_error &e) {
        ::close(ends[0]);
        ::close(held);
        open.reader.reset();
        return problem(QStringLiteral("No thread to stream the entry with (%1)").arg(QString::fromLocal8Bit(e.what())),
                       EAGAIN);
    }
    PartBytes bytes;
    bytes.fd = ends[0];
    bytes.streamed = true;
    bytes.feed = std::move(feed);
    return bytes;
}

} // namespace

void PartBytes::release()
{
    if (fd < 0)
        return;
    if (pooled && t_memoryFiles.free.size() < kPooledFiles && ::ftruncate(fd, 0) == 0 && ::lseek(fd, 0, SEEK_SET) == 0)
        t_memoryFiles.free.push_back(fd);
    else
        ::close(fd);
    fd = -1;
}

int PartBytes::takeDescriptor()
{
    const int taken = fd;
    fd = -1;
    pooled = false;
    return taken;
}

void PartBytes::finish()
{
    if (!streamed || !feed)
        return;
    if (fd >= 0)
        ::close(fd);
    fd = -1;
    feed->thread.join();
    ::close(feed->out);
    feed->out = -1;
    switch (feed->outcome) {
    case ArchiveReader::Read::Done:
        break;
    case ArchiveReader::Read::TooLarge:
        problem = QStringLiteral("The entry inflates to %1; it was not checked")
                      .arg(feed->archiveBinds ? limitWords(feed->limits.archiveBytes, "one archive")
                                              : limitWords(feed->limits.entryBytes, "one entry"));
        code = EFBIG;
        break;
    case ArchiveReader::Read::Stopped:
        problem = QStringLiteral("The check was stopped before the end of the file.");
        code = ECANCELED;
        break;
    case ArchiveReader::Read::Failed:
        problem = QStringLiteral("The entry could not be inflated (%1)").arg(feed->error);
        code = EIO;
        break;
    }
    feed.reset();
}

namespace {

// A part of an archive inside the archive ("lib/a.jar!/x.xml"): the inner
// archive comes whole from a memory file, inflated once for all its parts.
PartBytes readInnerPart(const ArchivePart &part, qsizetype mark, const ArchiveLimits &limits,
                        const std::atomic<bool> *stop, quint64 heldBytes, int level)
{
    const QByteArray innerName = part.entry.left(mark);
    if (level >= kMostArchiveLevels)
        return problem(QStringLiteral("The archive \"%1\" lies past the %2 levels of archives inside archives that are "
                                      "looked into")
                           .arg(pathFromNative(innerName))
                           .arg(kMostArchiveLevels),
                       ELOOP);
    InnerFile &inner = t_inner.levels[static_cast<size_t>(level)];
    if (inner.fd < 0 || inner.archive != part.archive || inner.device != part.device || inner.inode != part.inode
        || inner.size != part.size || inner.entry != innerName) {
        if (inner.fd >= 0)
            ::close(inner.fd);
        inner = InnerFile{};
        PartBytes whole = readArchivePart(ArchivePart{part.archive, innerName, part.device, part.inode, part.size},
                                          limits, stop);
        if (whole.fd < 0) {
            whole.problem = QStringLiteral("The archive \"%1\" inside it could not be read: %2")
                                .arg(pathFromNative(innerName), whole.problem);
            return whole;
        }
        inner = InnerFile{part.archive, part.device, part.inode, part.size, innerName, whole.takeDescriptor()};
    }
    struct stat status;
    if (::fstat(inner.fd, &status) != 0)
        return problem(QStringLiteral("The archive \"%1\" inside it could not be read (%2)")
                           .arg(pathFromNative(innerName), systemReason(errno)),
                       EIO);
    const ArchivePart innerPart{memoryFilePath(inner.fd), part.entry.mid(mark + 2), quint64(status.st_dev),
                                quint64(status.st_ino), qint64(status.st_size)};
    if (const qsizetype next = innerArchiveMark(innerPart.entry); next > 0)
        return readInnerPart(innerPart, next, limits, stop, heldBytes, level + 1);
    return readArchivePart(innerPart, limits, stop, heldBytes);
}

} // namespace

PartBytes readArchivePart(const ArchivePart &part, const ArchiveLimits &limits, const std::atomic<bool> *stop,
                          quint64 heldBytes)
{
    if (const qsizetype mark = innerArchiveMark(part.entry); mark > 0)
        return readInnerPart(part, mark, limits, stop, heldBytes, 0);
    OpenArchive &open = t_open;
    // The same archive, unchanged, with the entry still ahead: go on from
    // where the last part was read. Anything else starts from the top.
    if (!open.reader || open.path != part.archive || open.device != part.device || open.inode != part.inode
        || open.size != part.size || open.passed.contains(part.entry)) {
        open = OpenArchive{part.archive, part.device, part.inode, part.size, std::make_unique<ArchiveReader>(), {}, 0};
        if (!open.reader->open(part.archive)) {
            const QString words = open.reader->error();
            open.reader.reset();
            return problem(QStringLiteral("The archive could not be read (%1)").arg(words), EIO);
        }
    }
    ArchiveReader &reader = *open.reader;
    const auto giveUp = [&](const QString &words, int code) {
        open.reader.reset();
        return problem(words, code);
    };
    for (;;) {
        if (reader.entriesRead() > 0) {
            const ArchiveReader::Read passed = reader.pass(limits.archiveBytes, stop);
            if (passed == ArchiveReader::Read::TooLarge)
                return giveUp(QStringLiteral("The archive inflates to %1 before this entry; it was not checked")
                                  .arg(limitWords(limits.archiveBytes, "one archive")),
                              EFBIG);
            if (passed == ArchiveReader::Read::Stopped)
                return giveUp(QStringLiteral("The check was stopped before the end of the file."), ECANCELED);
        }
        const ArchiveReader::Next next = reader.next();
        if (next == ArchiveReader::Next::End)
            return giveUp(QStringLiteral("The archive holds no entry named \"%1\"").arg(pathFromNative(part.entry)), ENOENT);
        if (next == ArchiveReader::Next::Failed)
            return giveUp(QStringLiteral("The archive is damaged or cut off before this entry (%1)").arg(reader.error()),
                          EIO);
        const QByteArray name = reader.name();
        const bool found = name == part.entry && reader.isFile();
        open.passed.insert(name);
        if (!found)
            continue;
        if (reader.isEncrypted())
            return problem(QStringLiteral("The entry is encrypted: it was not checked"), EACCES);
        const int fd = takeMemoryFile();
        if (fd < 0)
            return problem(QStringLiteral("No memory to inflate the entry into (%1)").arg(systemReason(errno)), errno);
        // The nearer of the two limits (0 is none).
        const quint64 entryLimit = limits.entryBytes ? limits.entryBytes : ~quint64(0);
        const quint64 archiveLeft = !limits.archiveBytes                ? ~quint64(0)
                                    : limits.archiveBytes > open.inflated ? limits.archiveBytes - open.inflated
                                                                          : 0;
        const bool archiveBinds = archiveLeft < entryLimit;
        const quint64 limit = archiveBinds ? archiveLeft : entryLimit;
        // Up to `heldBytes` into memory; the chunk that would go past them
        // is kept aside, and the part goes on as a stream.
        const quint64 hold = heldBytes > 0 ? heldBytes : ~quint64(0);
        quint64 held = 0;
        QByteArray crossing;
        const auto keep = [&](const char *data, qsizetype n) {
            if (held + static_cast<quint64>(n) > hold) {
                crossing = QByteArray(data, n);
                return false;
            }
            held += static_cast<quint64>(n);
            return writeAllBytes(fd, data, n);
        };
        quint64 count = 0;
        const ArchiveReader::Read read = reader.read(keep, limit, count, stop);
        if (read == ArchiveReader::Read::Failed && !crossing.isNull())
            return stream(open, fd, crossing, count, limit, archiveBinds, limits, stop);
        open.inflated += count;
        if (read != ArchiveReader::Read::Done) {
            ::close(fd);
            switch (read) {
            case ArchiveReader::Read::TooLarge:
                return problem(QStringLiteral("The entry inflates to %1; it was not checked")
                                   .arg(archiveBinds ? limitWords(limits.archiveBytes, "one archive")
                                                     : limitWords(limits.entryBytes, "one entry")),
                               EFBIG);
            case ArchiveReader::Read::Stopped:
                return giveUp(QStringLiteral("The check was stopped before the end of the file."), ECANCELED);
            default:
                return giveUp(QStringLiteral("The entry could not be inflated (%1)").arg(reader.error()), EIO);
            }
        }
        ::lseek(fd, 0, SEEK_SET);
        PartBytes bytes;
        bytes.fd = fd;
        bytes.pooled = true;
        return bytes;
    }
}

} // namespace vardenix
