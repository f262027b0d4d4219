/*
 * Wraps a libarchive read handle around a descriptor opened through the file system and walks it
 * forward only: next() moves to an entry, then read() or head() inflates its content, or pass()
 * gets past it. Failures are sticky: once m_failed is set, next() gives Failed and head() gives
 * nothing, and pass() returns Done without reading. Two counters bound what a hostile archive can
 * make the reader inflate. For a 7z, m_sevenZipBytes sums the entries read or passed. For a
 * compressed tar, streamBytes() reads the uncompressed stream's running total from libarchive.
 * stillGoing() asks the caller's callback only on every 64th step.
 */
#include "archive/ArchiveReader.h"

#include "archive/ArchiveNames.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"

#include <archive.h>
#include <archive_entry.h>

#include <unistd.h>

namespace vardenix {

ArchiveReader::~ArchiveReader()
{
    // The handle is freed before the descriptor it reads from is closed; the reader owns both.
    if (m_archive)
        archive_read_free(m_archive);
    if (m_fd >= 0)
        ::close(m_fd);
}

bool ArchiveReader::open(const QString &path)
{
    int failure = 0;
    // O_NONBLOCK keeps the open from waiting when the path is a FIFO.
    m_fd = fileSystem().open(FilePath::fromText(path), O_RDONLY | O_NOCTTY | O_NONBLOCK, failure);
    if (m_fd < 0) {
        m_error = systemReason(failure);
        return false;
    }
    m_archive = archive_read_new();
    if (!m_archive) {
        m_error = systemReason(ENOMEM);
        return false;
    }
    // Only these formats and built-in filters are enabled, and zip only in its seekable mode.
    archive_read_support_format_zip_seekable(m_archive);
    archive_read_support_format_tar(m_archive);
    archive_read_support_format_7zip(m_archive);
    archive_read_support_filter_none(m_archive);
    archive_read_support_filter_gzip(m_archive);
    archive_read_support_filter_bzip2(m_archive);
    archive_read_support_filter_xz(m_archive);
    archive_read_support_filter_lzma(m_archive);
    archive_read_support_filter_zstd(m_archive);
    if (archive_read_open_fd(m_archive, m_fd, 1 << 16) != ARCHIVE_OK) {
        m_error = error();
        // Marked failed so that next(), head() and pass() refuse from here on.
        m_failed = true;
        return false;
    }
    return true;
}

ArchiveReader::Next ArchiveReader::next()
{
    // stillGoing() may itself set m_failed, so a stop from the callback also ends the walk.
    if (m_failed || !m_archive || !stillGoing())
        return Next::Failed;
    const int r = archive_read_next_header(m_archive, &m_entry);
    if (r == ARCHIVE_EOF)
        return Next::End;
    // A warning still yields an entry; only worse results fail the reader.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) {
        m_error = error();
        m_failed = true;
        return Next::Failed;
    }
    ++m_entries;
    // Cleared so countSevenZipEntry() counts this entry's declared size if it is passed unread.
    m_readCurrent = false;
    const char *name = archive_entry_pathname(m_entry);
    // Falls back to the UTF-8 form when no plain name is given.
    if (!name)
        name = archive_entry_pathname_utf8(m_entry);
    m_rawName = name ? QByteArray(name) : QByteArray();
    m_name = normalEntryName(m_rawName);
    return Next::Entry;
}

bool ArchiveReader::isFile() const
{
    // A hard link's entry is not taken as a file, whatever its type says.
    return m_entry && archive_entry_filetype(m_entry) == AE_IFREG && !archive_entry_hardlink(m_entry);
}

bool ArchiveReader::isFolder() const
{
    return m_entry && archive_entry_filetype(m_entry) == AE_IFDIR;
}

bool ArchiveReader::isLink() const
{
    return m_entry && (archive_entry_filetype(m_entry) == AE_IFLNK || archive_entry_hardlink(m_entry));
}

bool ArchiveReader::isEncrypted() const
{
    return m_entry && archive_entry_is_encrypted(m_entry);
}

ArchiveReader::Read ArchiveReader::read(const std::function<bool(const char *, qsizetype)> &sink, quint64 limit,
                                        quint64 &count, const std::atomic<bool> *stop)
{
    m_readCurrent = true;
    const bool sevenZip = isSevenZip();
    char buffer[1 << 16];
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed))
            return Read::Stopped;
        const la_ssize_t n = archive_read_data(m_archive, buffer, sizeof buffer);
        if (n == 0)
            return Read::Done;
        // Counted as inflated here, so countSevenZipEntry() adds nothing more for this entry.
        if (n > 0 && sevenZip)
            m_sevenZipBytes += static_cast<quint64>(n);
        if (n < 0) {
            if (n == ARCHIVE_RETRY)
                continue;
            failedToRead(n);
            return Read::Failed;
        }
        count += static_cast<quint64>(n);
        // The count is checked before the sink sees the chunk. With limit 100000 and 65536-byte
        // chunks, the second chunk brings count to 131072 and TooLarge is returned, so the sink
        // has only 65536 bytes.
        if (count > limit)
            return Read::TooLarge;
        // A sink that declines a chunk ends the read as Failed, with errno's reason.
        if (!sink(buffer, n)) {
            m_error = systemReason(errno);
            return Read::Failed;
        }
    }
}

bool ArchiveReader::isSevenZip() const
{
    return m_archive && (archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_7ZIP;
}

void ArchiveReader::countSevenZipEntry()
{
    // Adds the declared size only for an entry not yet read; a size that is unset or 0 adds
    // nothing.
    if (isSevenZip() && !m_readCurrent && m_entry && archive_entry_size_is_set(m_entry) && archive_entry_size(m_entry) > 0)
        m_sevenZipBytes += static_cast<quint64>(archive_entry_size(m_entry));
    m_readCurrent = true;
}

void ArchiveReader::failedToRead(long result)
{
    m_error = error();
    // Only ARCHIVE_FATAL is sticky; a lesser error leaves the next entry readable.
    if (result == ARCHIVE_FATAL)
        m_failed = true;
}

bool ArchiveReader::isZip() const
{
    return m_archive && (archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK) == ARCHIVE_FORMAT_ZIP;
}

std::optional<QByteArray> ArchiveReader::head(qsizetype bytes)
{
    if (!m_archive || m_failed)
        return std::nullopt;
    // Counts the entry whole before the head is inflated, so later bytes are not counted twice.
    countSevenZipEntry();
    QByteArray start(bytes, Qt::Uninitialized);
    qsizetype got = 0;
    while (got < bytes) {
        const la_ssize_t n = archive_read_data(m_archive, start.data() + got, static_cast<size_t>(bytes - got));
        if (n == ARCHIVE_RETRY)
            continue;
        if (n < 0) {
            failedToRead(n);
            return std::nullopt;
        }
        if (n == 0)
            break;
        got += n;
    }
    start.truncate(got);
    return start;
}

ArchiveReader::Read ArchiveReader::pass(quint64 streamLimit, const std::atomic<bool> *stop)
{
    if (!m_archive || m_failed)
        return Read::Done;
    // A 7z's bytes are not inflated here; its counted sizes are only checked against the limit (0
    // is none).
    if (isSevenZip()) {
        countSevenZipEntry();
        return streamLimit && m_sevenZipBytes > streamLimit ? Read::TooLarge : Read::Done;
    }
    // With one filter the stream is uncompressed, and the next header gets past the data without
    // inflating it.
    if (archive_filter_count(m_archive) < 2)
        return Read::Done;
    char buffer[1 << 16];
    for (;;) {
        if ((stop && stop->load(std::memory_order_relaxed)) || !stillGoing())
            return Read::Stopped;
        // Checked before each chunk, against the total inflated of the whole stream and not only
        // this entry.
        if (streamLimit && streamBytes() > streamLimit)
            return Read::TooLarge;
        const la_ssize_t n = archive_read_data(m_archive, buffer, sizeof buffer);
        if (n == 0)
            return Read::Done;
        if (n == ARCHIVE_RETRY)
            continue;
        if (n < 0) {
            failedToRead(n);
            return Read::Failed;
        }
    }
}

bool ArchiveReader::readsByDirectory() const
{
    if (!m_archive)
        return false;
    const int format = archive_format(m_archive) & ARCHIVE_FORMAT_BASE_MASK;
    return format == ARCHIVE_FORMAT_ZIP || format == ARCHIVE_FORMAT_7ZIP;
}

quint64 ArchiveReader::streamBytes() const
{
    if (!m_archive)
        return 0;
    if (isSevenZip())
        return m_sevenZipBytes;
    if (archive_filter_count(m_archive) < 2)
        return 0;
    // Filter 0 is the last one applied, so its count is of uncompressed bytes.
    const la_int64_t bytes = archive_filter_bytes(m_archive, 0);
    return bytes > 0 ? static_cast<quint64>(bytes) : 0;
}

QString ArchiveReader::error() const
{
    if (m_archive) {
        if (const char *words = archive_error_string(m_archive))
            return QString::fromUtf8(words);
    }
    return m_error.isEmpty() ? QStringLiteral("unknown error") : m_error;
}

} // namespace vardenix
