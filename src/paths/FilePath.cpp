/*
 * Implements the lexical operations of FilePath on its raw bytes: turning lossless text into bytes
 * and back, reading the working folder, cleaning out ".", ".." and empty steps, joining, splitting
 * into folder and last step, and taking one path relative to another. Only workingFolder calls the
 * system; everything else works on bytes alone. cleaned is the core that absolute builds on, while
 * relativeTo compares bytes exactly, so its callers clean both paths first.
 */
#include "paths/FilePath.h"

#include "paths/NativePath.h"

#include <QList>

#include <climits>
#include <unistd.h>

namespace vardenix {

FilePath FilePath::fromText(const QString &text)
{
    return FilePath(nativePath(text));
}

FilePath FilePath::workingFolder()
{
    QByteArray buffer(PATH_MAX, '\0');
    // getcwd fails with ERANGE when the buffer is too small; the buffer then doubles from
    // PATH_MAX, and the loop gives up past 16 MiB (1 << 24) just as it does on any other error.
    while (!::getcwd(buffer.data(), static_cast<size_t>(buffer.size()))) {
        if (errno != ERANGE || buffer.size() > (1 << 24))
            return FilePath(QByteArrayLiteral("/")); // removed under us: the root is the only place left
        buffer.resize(buffer.size() * 2);
    }
    // getcwd writes a NUL-terminated string into the larger buffer; the zeros after it are cut off
    // here.
    buffer.truncate(static_cast<qsizetype>(qstrlen(buffer.constData())));
    return FilePath(buffer);
}

QString FilePath::text() const
{
    return pathFromNative(m_bytes);
}

// Whether the path is clean already: no empty, "." or ".." step and no
// trailing slash (the common case, which then costs one pass and no copy).
static bool isClean(const QByteArray &bytes)
{
    const qsizetype n = bytes.size();
    // "/" alone is clean, hence n > 1.
    if (n > 1 && bytes.endsWith('/'))
        return false;
    for (qsizetype stepStart = 0; stepStart < n;) {
        qsizetype end = bytes.indexOf('/', stepStart);
        if (end < 0)
            end = n;
        const qsizetype length = end - stepStart;
        // An empty step at position 0 is only the root's leading slash, so just later empty steps
        // ("a//b") make the path unclean.
        if ((length == 0 && stepStart > 0) || (length == 1 && bytes.at(stepStart) == '.')
            || (length == 2 && bytes.at(stepStart) == '.' && bytes.at(stepStart + 1) == '.'))
            return false;
        stepStart = end + 1;
    }
    return true;
}

FilePath FilePath::cleaned() const
{
    if (m_bytes.isEmpty())
        return {};
    if (isClean(m_bytes))
        return *this;
    const bool rooted = isAbsolute();
    QList<QByteArrayView> steps;
    qsizetype upsKept = 0; // ".." at the start of a relative path, which nothing takes away
    const QByteArrayView all(m_bytes);
    // Going up to and including all.size() lets a trailing slash yield a final empty step, which
    // the check below drops.
    for (qsizetype from = 0; from <= all.size();) {
        qsizetype to = all.indexOf('/', from);
        if (to < 0)
            to = all.size();
        const QByteArrayView step = all.sliced(from, to - from);
        from = to + 1;
        if (step.isEmpty() || step == ".")
            continue;
        if (step == "..") {
            // A ".." that was kept at the start is never taken away by a later one. For
            // "a/../../b", the first ".." removes "a", the second is kept (upsKept 1), and the
            // result is "../b"; for "/..", nothing is kept and the result is "/".
            if (steps.size() > upsKept)
                steps.removeLast();
            else if (!rooted) {
                steps.append(step);
                ++upsKept;
            }
            continue;
        }
        steps.append(step);
    }
    QByteArray out;
    out.reserve(m_bytes.size());
    if (rooted)
        out += '/';
    for (qsizetype i = 0; i < steps.size(); ++i) {
        if (i > 0)
            out += '/';
        out += steps.at(i);
    }
    // A relative path that cancels out entirely, such as "a/..", becomes "." rather than empty.
    if (out.isEmpty())
        out = QByteArrayLiteral(".");
    return FilePath(out);
}

FilePath FilePath::absolute(const FilePath &base) const
{
    // An empty path stands for the base itself.
    if (isAbsolute() || m_bytes.isEmpty())
        return isAbsolute() ? cleaned() : base.cleaned();
    return FilePath(base.m_bytes + '/' + m_bytes).cleaned();
}

FilePath FilePath::folder() const
{
    QByteArray bytes = m_bytes;
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    const qsizetype slash = bytes.lastIndexOf('/');
    if (slash < 0)
        return FilePath(QByteArrayLiteral("."));
    return FilePath(slash == 0 ? QByteArrayLiteral("/") : bytes.left(slash));
}

QByteArray FilePath::fileName() const
{
    QByteArrayView bytes(m_bytes);
    while (bytes.size() > 1 && bytes.endsWith('/'))
        bytes.chop(1);
    // With no slash, lastIndexOf gives -1 and the whole step is returned; "/" gives an empty name.
    return bytes.sliced(bytes.lastIndexOf('/') + 1).toByteArray();
}

QByteArray FilePath::suffix() const
{
    const QByteArray name = fileName();
    // The last dot counts: "a.tar.gz" gives "gz" and ".profile" gives "profile".
    const qsizetype dot = name.lastIndexOf('.');
    return dot < 0 ? QByteArray() : name.mid(dot + 1);
}

FilePath FilePath::operator/(QByteArrayView name) const
{
    if (m_bytes.isEmpty())
        return FilePath(name.toByteArray());
    QByteArray out = m_bytes;
    // This avoids a doubled slash when the path already ends in one, as "/" does.
    if (!out.endsWith('/'))
        out += '/';
    out += name;
    return FilePath(out);
}

std::optional<FilePath> FilePath::relativeTo(const FilePath &folder) const
{
    if (m_bytes == folder.m_bytes)
        return FilePath(QByteArrayLiteral("."));
    if (folder.m_bytes == "/")
        return isAbsolute() && m_bytes.size() > 1 ? std::optional(FilePath(m_bytes.mid(1))) : std::nullopt;
    if (folder.m_bytes == ".")
        return isAbsolute() ? std::nullopt : std::optional(*this);
    // The byte after the prefix must be a slash, so "/ab" is not taken as below "/a".
    if (m_bytes.size() > folder.m_bytes.size() + 1 && m_bytes.startsWith(folder.m_bytes)
        && m_bytes.at(folder.m_bytes.size()) == '/')
        return FilePath(m_bytes.mid(folder.m_bytes.size() + 1));
    return std::nullopt;
}

} // namespace vardenix
