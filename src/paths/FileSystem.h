#pragma once

#include "paths/FilePath.h"

#include <QByteArray>
#include <QList>

#include <optional>

#include <fcntl.h>

namespace vardenix {

// What a path names. `Unknown` only in a folder's listing, when the file
// system does not say (the entry must then be looked at); `Missing` when
// looking failed (FileStatus::error says why).
enum class FileKind { Missing, File, Folder, Link, Fifo, Socket, Device, Other, Unknown };

struct FileStatus
{
    FileKind kind = FileKind::Missing;
    int error = 0;
    qint64 size = 0;
    // Which file it is, whatever path reaches it.
    quint64 device = 0;
    quint64 inode = 0;

    bool exists() const { return kind != FileKind::Missing; }
};

struct FolderEntry
{
    QByteArray name;
    FileKind kind;
};

// Every look at the disk that a product path takes: the one place that hands
// a file's name to the system, by its bytes. The program uses the system's
// files; a test puts a file system of its own in their place, as a build
// tool's tests give it a disk in memory.
class FileSystem
{
public:
    virtual ~FileSystem();

    // What the path is, following a link at its end unless told not to.
    virtual FileStatus status(const FilePath &path, bool followLinks = true) const = 0;
    // The path with every link and "." and ".." resolved; nothing (with
    // `error`) when some step of it does not exist.
    virtual std::optional<FilePath> realPath(const FilePath &path, int *error = nullptr) const = 0;
    // Every entry of a folder but "." and "..", in the order the system
    // lists them. False, with `error`, when the folder cannot be read
    // (`entries` then holds what was read before the failure).
    virtual bool listFolder(const FilePath &path, QList<FolderEntry> &entries, int &error) const = 0;
    // A descriptor of the file (open(2)'s flags and mode; O_CLOEXEC always),
    // which the caller closes; -1 with `error` on failure.
    virtual int open(const FilePath &path, int flags, int &error, mode_t mode = 0666) const = 0;
    virtual bool rename(const FilePath &from, const FilePath &to, int &error) const = 0;
    virtual bool remove(const FilePath &path, int &error) const = 0;

    // Up to `limit` bytes from the start of a regular file; nothing, with
    // `error`, when it is not one or cannot be read. Opened without
    // blocking, so a FIFO never hangs the caller.
    std::optional<QByteArray> readStart(const FilePath &path, qsizetype limit, int &error) const;
    // The whole of a regular file of at most `limit` bytes (EFBIG past it).
    std::optional<QByteArray> readWhole(const FilePath &path, qsizetype limit, int &error) const;
    bool isFolder(const FilePath &path) const { return status(path).kind == FileKind::Folder; }
    bool isFile(const FilePath &path) const { return status(path).kind == FileKind::File; }
};

// The file system the program looks at: the system's own unless a test has
// put another in its place.
const FileSystem &fileSystem();

// Puts `files` in the place of the system's files for as long as it lives
// (tests only).
class UseFileSystem
{
public:
    explicit UseFileSystem(const FileSystem &files);
    ~UseFileSystem();
    UseFileSystem(const UseFileSystem &) = delete;
    UseFileSystem &operator=(const UseFileSystem &) = delete;

private:
    const FileSystem *m_before;
};

// The system's own words for an error number.
QString systemReason(int errnoValue);

} // namespace vardenix
