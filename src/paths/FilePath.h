#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHashFunctions>
#include <QString>

#include <optional>

namespace vardenix {

// A file's name as the system knows it: bytes, which need not be UTF-8.
// Paths are made from what the user gave (the command line, a list, a drop,
// a folder walk) and go to the system as these same bytes; they become text
// only where they are written for someone to read (see NameText.h), or kept
// in a result as the lossless text of NativePath.h.
//
// Everything here is lexical: nothing looks at the disk (FileSystem.h does).
class FilePath
{
public:
    FilePath() = default;
    explicit FilePath(QByteArray bytes) : m_bytes(std::move(bytes)) {}
    // From the lossless text a path travels in (bytes that were not UTF-8
    // kept as lone surrogates).
    static FilePath fromText(const QString &text);
    // The working folder, as the system gives it.
    static FilePath workingFolder();

    const QByteArray &bytes() const { return m_bytes; }
    const char *c_str() const { return m_bytes.constData(); }
    QString text() const;
    bool isEmpty() const { return m_bytes.isEmpty(); }
    bool isAbsolute() const { return m_bytes.startsWith('/'); }

    // The same path with "." and empty steps taken out and each ".." taking
    // the step before it away ("/.." is "/"; a relative path keeps the ".."
    // it cannot take away). A trailing slash goes too.
    FilePath cleaned() const;
    // Cleaned and absolute, relative paths taken from `base`.
    FilePath absolute(const FilePath &base) const;
    FilePath absolute() const { return absolute(workingFolder()); }
    // The folder part ("a/b" for "a/b/c", "/" for "/c", "." for "c").
    FilePath folder() const;
    // The last step ("c" for "a/b/c").
    QByteArray fileName() const;
    // What follows the last dot of the last step, without it; empty when none.
    QByteArray suffix() const;
    // `name` joined below this path.
    FilePath operator/(QByteArrayView name) const;
    // This path below `folder`, relative to it (both taken as given, so clean
    // both first); nothing when it is not below. The folder itself is ".".
    std::optional<FilePath> relativeTo(const FilePath &folder) const;

    bool operator==(const FilePath &other) const { return m_bytes == other.m_bytes; }
    bool operator<(const FilePath &other) const { return m_bytes < other.m_bytes; }

private:
    QByteArray m_bytes;
};

inline size_t qHash(const FilePath &path, size_t seed = 0)
{
    return qHash(path.bytes(), seed);
}

} // namespace vardenix
