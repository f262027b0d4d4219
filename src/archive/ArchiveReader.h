#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <atomic>
#include <functional>
#include <optional>

struct archive;
struct archive_entry;

namespace vardenix {

// One pass through an archive with libarchive, entry after entry: zip in
// its seekable mode (the central directory decides), tar with gzip, bzip2,
// xz, lzma or zstd or none, 7z. Only libarchive's built-in decoders are
// enabled: a format it would hand to an outside program is not read.
class ArchiveReader
{
public:
    ArchiveReader() = default;
    ~ArchiveReader();
    ArchiveReader(const ArchiveReader &) = delete;
    ArchiveReader &operator=(const ArchiveReader &) = delete;

    // Opens the archive at `path` (through the file system); false, with
    // error(), when it cannot be opened or read as an archive.
    bool open(const QString &path);
    // Asked now and then (every few entries and chunks) whether to go on;
    // once it says no, the reader fails (a window lets events through
    // here while a large archive is listed).
    void setKeepGoing(std::function<bool()> keepGoing) { m_keepGoing = std::move(keepGoing); }

    enum class Next { Entry, End, Failed };
    // Moves to the next entry; Failed (with error()) for an archive that is
    // damaged or cut off there.
    Next next();
    int entriesRead() const { return m_entries; }

    // The entry moved to: its name as normalEntryName() gives it, and the
    // name's bytes as the archive holds them.
    QByteArray name() const { return m_name; }
    QByteArray rawName() const { return m_rawName; }
    bool isFile() const;
    bool isFolder() const;
    bool isLink() const;
    bool isEncrypted() const;

    enum class Read { Done, TooLarge, Failed, Stopped };
    // Inflates the entry's content into `sink`, chunk after chunk, as long
    // as the sink takes it: TooLarge once more than `limit` bytes came
    // (what came is counted in `count`), Stopped once `stop` is set.
    Read read(const std::function<bool(const char *, qsizetype)> &sink, quint64 limit, quint64 &count,
              const std::atomic<bool> *stop = nullptr);

    // The first `bytes` bytes of the entry's content (fewer when it is
    // shorter), for a look at what it holds: only those are inflated, and
    // pass() goes on from there. Nothing when it cannot be read.
    std::optional<QByteArray> head(qsizetype bytes);

    // Passes the rest of the entry's content. In a compressed tar that
    // means inflating it, which stops once streamBytes() passes
    // `streamLimit` (TooLarge); in a 7z, whose solid blocks are inflated
    // up to the entry read next, the entry's size counts as inflated;
    // elsewhere the next entry is sought.
    Read pass(quint64 streamLimit, const std::atomic<bool> *stop = nullptr);

    // The bytes inflated of the archive so far beyond the entries read: a
    // compressed tar's stream (every entry passed counts), a 7z's entries
    // passed; 0 for a zip, whose entries are inflated only when read.
    quint64 streamBytes() const;

    // Whether the archive can be read again from its top cheaply, entry by
    // entry (a zip or 7z, whose entries are found by their directory), as
    // a tar stream cannot.
    bool readsByDirectory() const;

    // Whether the archive is a zip (known once its first entry is read).
    bool isZip() const;
    // The descriptor the archive is read from.
    int descriptor() const { return m_fd; }

    // libarchive's words for the last failure.
    QString error() const;

private:
    struct archive *m_archive = nullptr;
    struct archive_entry *m_entry = nullptr;
    int m_fd = -1;
    int m_entries = 0;
    bool m_failed = false;
    bool m_readCurrent = false; // read() was called for the entry moved to
    quint64 m_sevenZipBytes = 0;
    QByteArray m_name;
    QByteArray m_rawName;
    QString m_error;
    std::function<bool()> m_keepGoing;
    unsigned m_steps = 0;

    bool isSevenZip() const;
    // A 7z's entry counts whole once it is read or passed: its solid block
    // is inflated up to the entry read next.
    void countSevenZipEntry();
    // What libarchive said when it could not give an entry's data.
    void failedToRead(long result);

    bool stillGoing()
    {
        if (!m_keepGoing || (++m_steps & 63) != 0 || m_keepGoing())
            return true;
        m_error = QStringLiteral("stopped");
        m_failed = true;
        return false;
    }
};

} // namespace vardenix
