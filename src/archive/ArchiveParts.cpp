#include "archive/ArchiveParts.h"

#include "archive/ArchiveReader.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"

#include <QSet>

#include <cerrno>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace vardenix {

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

PartBytes problem(const QString &words, int code)
{
    return PartBytes{-1, words, code};
}

bool writeAll(int fd, const char *data, qsizetype size)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(size));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

QString limitWords(quint64 limit, const char *which)
{
    return QStringLiteral("more than %1 bytes (the limit for %2)").arg(limit).arg(QLatin1String(which));
}

} // namespace

PartBytes readArchivePart(const ArchivePart &part, const ArchiveLimits &limits, const std::atomic<bool> *stop)
{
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
        const int fd = ::memfd_create("vardenix-part", MFD_CLOEXEC);
        if (fd < 0)
            return problem(QStringLiteral("No memory to inflate the entry into (%1)").arg(systemReason(errno)), errno);
        quint64 count = 0;
        // The nearer of the two limits (0 is none).
        const quint64 entryLimit = limits.entryBytes ? limits.entryBytes : ~quint64(0);
        const quint64 archiveLeft = !limits.archiveBytes                ? ~quint64(0)
                                    : limits.archiveBytes > open.inflated ? limits.archiveBytes - open.inflated
                                                                          : 0;
        const bool archiveBinds = archiveLeft < entryLimit;
        const quint64 limit = archiveBinds ? archiveLeft : entryLimit;
        const ArchiveReader::Read read =
            reader.read([fd](const char *data, qsizetype n) { return writeAll(fd, data, n); }, limit, count, stop);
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
        return PartBytes{fd, {}, 0};
    }
}

} // namespace vardenix
