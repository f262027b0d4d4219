#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>

namespace vardenix {

// What a zip's own records say about its names, read by hand from the
// file: libarchive reads a zip through its central directory and gives each
// name as it takes it (a backslash turned into a slash), and tells neither
// when an entry's local header names another file nor when a second
// directory hides in the archive's comment. Tools that read the other list
// see other files, so each is a record of the archive.
struct ZipDirectory
{
    // The names that hold a backslash, as the central directory holds
    // them, by the name libarchive gives (the backslash read as a slash).
    QHash<QByteArray, QByteArray> backslashNames;
    // Entries whose local header names another file: the central
    // directory's name and the header's.
    QList<QPair<QByteArray, QByteArray>> renamed;
    // Whether the comment of the archive's end holds the end of another
    // directory (a second archive hidden in the first).
    bool hiddenDirectory = false;
};

// Reads the directory of the zip open on `fd` (the central directory, and
// each entry's local header). Bounded: a directory larger than 64 MB, or of
// more than a million entries, is not read (nothing is said of it).
ZipDirectory readZipDirectory(int fd);

} // namespace vardenix
