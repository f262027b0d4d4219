#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>

struct stat;

namespace vardenix {
enum class FileKind;
}

namespace vardenix {

// The file being checked, read straight from its descriptor, opened through
// the file system (paths/FileSystem.h). QFile cannot open without
// blocking (a FIFO with no writer would hang the window for ever), cannot
// tell a FIFO from a device on the open descriptor, and copies every chunk
// once more on the way to the parser.
class FileInput
{
public:
    enum class Kind { Regular, Folder, Fifo, Socket, Device, Other };

    FileInput() = default;
    ~FileInput();
    FileInput(const FileInput &) = delete;
    FileInput &operator=(const FileInput &) = delete;

    // Looks at the path, and opens it (without blocking) only when it names
    // a regular file; then looks at what was opened. False, with error(),
    // when either fails. With `listedAsFile` (a folder walk found a regular
    // file there), the path is opened at once and only what was opened is
    // looked at: the one look spared is a tenth of a small file's check.
    bool open(const QByteArray &nativePath, bool listedAsFile = false);
    // Reads from a descriptor that is already open (standard input), which
    // stays open afterwards.
    bool adopt(int fd);
    Kind kind() const { return m_kind; }
    qint64 size() const { return m_size; }

    // Reads up to `size` bytes: the count read, 0 at the end, -1 on failure
    // (with error()).
    qint64 read(char *buffer, std::size_t size);
    // Reads from `offset` without moving on: a regular file only, -1 otherwise.
    qint64 readAt(qint64 offset, char *buffer, qint64 size) const;

    // The system's error number of the last failure.
    int error() const { return m_error; }

    // The system's own words for an error number, ending in CR LF as the
    // parser's reasons end in a line break.
    static QString reasonFor(int errnoValue);

private:
    bool classify();
    static Kind kindOf(FileKind kind);
    void setKind(const struct stat &st);

    int m_fd = -1;
    bool m_owned = true;
    int m_error = 0;
    Kind m_kind = Kind::Other;
    qint64 m_size = 0;
};

} // namespace vardenix
