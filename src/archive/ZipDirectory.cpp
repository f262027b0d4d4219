#include "archive/ZipDirectory.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

namespace {

constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kEnd64Signature = 0x06064b50;
constexpr quint32 kEnd64LocatorSignature = 0x07064b50;
constexpr quint32 kCentralSignature = 0x02014b50;
constexpr quint32 kLocalSignature = 0x04034b50;
constexpr qint64 kEndBytes = 22;
constexpr qint64 kEnd64Bytes = 56;
constexpr qint64 kLocatorBytes = 20;
constexpr qint64 kCentralBytes = 46;
constexpr qint64 kLocalBytes = 30;
constexpr qint64 kMostCommentBytes = 0xFFFF;
constexpr quint64 kMostDirectoryBytes = 64ull << 20;
constexpr quint64 kMostEntries = 1000000;

quint16 le16(const char *p)
{
    return static_cast<quint16>(static_cast<quint8>(p[0]) | static_cast<quint8>(p[1]) << 8);
}

quint32 le32(const char *p)
{
    return static_cast<quint32>(le16(p)) | static_cast<quint32>(le16(p + 2)) << 16;
}

quint64 le64(const char *p)
{
    return static_cast<quint64>(le32(p)) | static_cast<quint64>(le32(p + 4)) << 32;
}

bool readAt(int fd, qint64 offset, char *into, qint64 size)
{
    while (size > 0) {
        const ssize_t n = ::pread(fd, into, static_cast<size_t>(size), offset);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        into += n;
        offset += n;
        size -= n;
    }
    return true;
}

// The end of a directory, where a reader looks for it: its place in the
// file, and what it says of the directory.
struct End
{
    qint64 at = 0;
    quint64 entries = 0;
    quint64 size = 0;
    quint64 offset = 0;
    qint64 commentEnd = 0; // where its comment ends
};

// The end record at `at` (within `tail`, which holds the file's last
// bytes from `tailStart`), when it could be one: on disk 0, whole, and its
// directory before it.
bool endAt(const QByteArray &tail, qint64 tailStart, qint64 at, End &end)
{
    const char *p = tail.constData() + (at - tailStart);
    if (le32(p) != kEndSignature || le16(p + 4) != 0 || le16(p + 6) != 0 || le16(p + 8) != le16(p + 10))
        return false;
    end.at = at;
    end.entries = le16(p + 10);
    end.size = le32(p + 12);
    end.offset = le32(p + 16);
    end.commentEnd = at + kEndBytes + le16(p + 20);
    return end.size <= static_cast<quint64>(at) && end.offset <= static_cast<quint64>(at) - end.size;
}

// A ZIP64 archive keeps the directory's place in a record of its own,
// which a locator just before the end names.
void readEnd64(int fd, End &end)
{
    if (end.at < kLocatorBytes)
        return;
    char locator[kLocatorBytes];
    if (!readAt(fd, end.at - kLocatorBytes, locator, kLocatorBytes) || le32(locator) != kEnd64LocatorSignature)
        return;
    const quint64 place = le64(locator + 8);
    char record[kEnd64Bytes];
    if (place > static_cast<quint64>(end.at) || !readAt(fd, static_cast<qint64>(place), record, kEnd64Bytes)
        || le32(record) != kEnd64Signature)
        return;
    end.entries = le64(record + 32);
    end.size = le64(record + 40);
    end.offset = le64(record + 48);
}

} // namespace

ZipDirectory readZipDirectory(int fd)
{
    ZipDirectory directory;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || status.st_size < kEndBytes)
        return directory;
    const qint64 fileSize = status.st_size;
    const qint64 tailStart = std::max<qint64>(0, fileSize - kEndBytes - kMostCommentBytes);
    QByteArray tail(fileSize - tailStart, Qt::Uninitialized);
    if (!readAt(fd, tailStart, tail.data(), tail.size()))
        return directory;
    // Every place that could end a directory, the last first: a reader
    // takes the last. One inside the comment of another means two
    // directories, each naming its own files.
    QList<End> ends;
    for (qint64 at = fileSize - kEndBytes; at >= tailStart; --at) {
        End end;
        if (endAt(tail, tailStart, at, end))
            ends.append(end);
    }
    if (ends.isEmpty())
        return directory;
    for (const End &outer : std::as_const(ends)) {
        for (const End &inner : std::as_const(ends)) {
            if (inner.at > outer.at && inner.at < outer.commentEnd && outer.commentEnd <= fileSize)
                directory.hiddenDirectory = true;
        }
    }
    End end = ends.first();
    if (end.entries == 0xFFFF || end.size == 0xFFFFFFFF || end.offset == 0xFFFFFFFF)
        readEnd64(fd, end);
    if (end.size > kMostDirectoryBytes || end.entries > kMostEntries || end.size > static_cast<quint64>(end.at))
        return directory;
    // Bytes before the archive (a self-extracting program) move every
    // place the directory names by as much.
    const qint64 start = end.at - static_cast<qint64>(end.size);
    const qint64 shift = start - static_cast<qint64>(end.offset);
    if (shift < 0)
        return directory;
    QByteArray central(static_cast<qsizetype>(end.size), Qt::Uninitialized);
    if (!readAt(fd, start, central.data(), central.size()))
        return directory;
    qsizetype at = 0;
    for (quint64 entry = 0; entry < end.entries && at + kCentralBytes <= central.size(); ++entry) {
        const char *p = central.constData() + at;
        if (le32(p) != kCentralSignature)
            break;
        const quint16 nameBytes = le16(p + 28);
        const quint16 extraBytes = le16(p + 30);
        const quint16 commentBytes = le16(p + 32);
        if (at + kCentralBytes + nameBytes + extraBytes > central.size())
            break;
        const QByteArray name(p + kCentralBytes, nameBytes);
        quint64 localOffset = le32(p + 42);
        if (localOffset == 0xFFFFFFFF) {
            // In the ZIP64 field, after the sizes that are too large too.
            const char *extra = p + kCentralBytes + nameBytes;
            for (qsizetype e = 0; e + 4 <= extraBytes;) {
                const quint16 id = le16(extra + e);
                const quint16 length = le16(extra + e + 2);
                if (e + 4 + length > extraBytes)
                    break;
                if (id == 0x0001) {
                    qsizetype field = e + 4;
                    if (le32(p + 24) == 0xFFFFFFFF)
                        field += 8;
                    if (le32(p + 20) == 0xFFFFFFFF)
                        field += 8;
                    if (field + 8 <= e + 4 + length)
                        localOffset = le64(extra + field);
                }
                e += 4 + length;
            }
        }
        at += kCentralBytes + nameBytes + extraBytes + commentBytes;
        if (name.contains('\\')) {
            QByteArray given = name;
            directory.backslashNames.insert(given.replace('\\', '/'), name);
        }
        // The local header and, in the same read, as many bytes as the
        // directory's name has: the local name, where the two agree.
        const qint64 place = static_cast<qint64>(localOffset) + shift;
        if (place < 0 || place + kLocalBytes > fileSize)
            continue; // libarchive says what it cannot read
        QByteArray local(static_cast<qsizetype>(std::min<qint64>(kLocalBytes + nameBytes, fileSize - place)),
                         Qt::Uninitialized);
        if (!readAt(fd, place, local.data(), local.size()) || le32(local.constData()) != kLocalSignature)
            continue;
        const quint16 localNameBytes = le16(local.constData() + 26);
        QByteArray localName = local.mid(kLocalBytes, localNameBytes);
        if (localName.size() < localNameBytes) {
            const qsizetype had = localName.size();
            localName.resize(localNameBytes);
            if (!readAt(fd, place + kLocalBytes + had, localName.data() + had, localNameBytes - had))
                continue;
        }
        if (localName != name)
            directory.renamed.append({name, localName});
    }
    return directory;
}

} // namespace vardenix
