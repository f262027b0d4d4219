/*
 * Decides which paths name archives that are looked into, and builds and splits names of the form
 * ARCHIVE!/ENTRY for an entry inside one. normalEntryName tidies an entry's raw name.
 * unsafeEntryReason refuses names that could reach outside the archive or be mistaken for a nested
 * part. archivePartOf goes the other way, from such a name to the archive file on disk and the
 * entry within it.
 */
#include "archive/ArchiveNames.h"

#include "paths/FileSystem.h"
#include "paths/NativePath.h"

#include <QList>

namespace vardenix {

namespace {

// Name endings of the archives looked into, lower case. Two-part endings
// (".tar.gz") are matched as written.
const QList<QLatin1StringView> &archiveEndings()
{
    static const QList<QLatin1StringView> endings = {
        // zip and the formats built on it
        QLatin1StringView(".zip"), QLatin1StringView(".epub"), QLatin1StringView(".jar"), QLatin1StringView(".war"),
        QLatin1StringView(".ear"), QLatin1StringView(".odt"), QLatin1StringView(".ods"), QLatin1StringView(".odp"),
        QLatin1StringView(".odg"), QLatin1StringView(".odf"), QLatin1StringView(".odm"), QLatin1StringView(".odc"),
        QLatin1StringView(".odb"), QLatin1StringView(".ott"), QLatin1StringView(".ots"), QLatin1StringView(".otp"),
        QLatin1StringView(".otg"), QLatin1StringView(".oth"),
        QLatin1StringView(".docx"), QLatin1StringView(".docm"), QLatin1StringView(".dotx"),
        QLatin1StringView(".dotm"), QLatin1StringView(".xlsx"), QLatin1StringView(".xlsm"),
        QLatin1StringView(".xltx"), QLatin1StringView(".xltm"), QLatin1StringView(".pptx"),
        QLatin1StringView(".pptm"), QLatin1StringView(".potx"), QLatin1StringView(".potm"),
        QLatin1StringView(".ppsx"), QLatin1StringView(".vsdx"),
        // tar, with or without compression; 7z
        QLatin1StringView(".tar"), QLatin1StringView(".tar.gz"), QLatin1StringView(".tgz"),
        QLatin1StringView(".tar.bz2"), QLatin1StringView(".tbz2"), QLatin1StringView(".tbz"),
        QLatin1StringView(".tar.xz"), QLatin1StringView(".txz"), QLatin1StringView(".tar.zst"),
        QLatin1StringView(".tzst"), QLatin1StringView(".tar.lzma"), QLatin1StringView(".7z"),
    };
    return endings;
}

} // namespace

bool isArchiveName(QStringView path)
{
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    const QStringView name = path.mid(slash + 1);
    for (const QLatin1StringView ending : archiveEndings()) {
        // The name must be longer than the ending, so a file named just ".zip" is not an archive;
        // case is ignored, so "a.TAR.GZ" matches.
        if (name.size() > ending.size() && name.endsWith(ending, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString partName(const QString &archive, const QByteArray &entry)
{
    return archive + QLatin1String("!/") + pathFromNative(entry);
}

std::optional<ArchivePart> archivePartOf(const QString &name)
{
    // Each "!/" is tried from the left, so for "a.zip!/b.zip!/c" an existing file "a.zip" wins; a
    // name that starts with "!/" ends the loop at once.
    for (qsizetype mark = name.indexOf(QLatin1String("!/")); mark > 0;
         mark = name.indexOf(QLatin1String("!/"), mark + 2)) {
        const QString archive = name.left(mark);
        if (!isArchiveName(archive))
            continue;
        // Only an existing regular file counts; anything else moves the search to the next mark.
        const FileStatus status = fileSystem().status(FilePath::fromText(archive));
        if (status.kind != FileKind::File)
            continue;
        // A file really named so is itself, not a part.
        if (fileSystem().status(FilePath::fromText(name), false).exists())
            return std::nullopt;
        // The archive's device, inode and size are those its status gave here.
        return ArchivePart{archive, nativePath(name.mid(mark + 2)), status.device, status.inode, status.size};
    }
    return std::nullopt;
}

QByteArray normalEntryName(const QByteArray &raw)
{
    QByteArray name;
    name.reserve(raw.size());
    qsizetype start = 0;
    // A leading "/" is kept: it makes the name unsafe, and must show.
    if (raw.startsWith('/'))
        name.append('/');
    // Runs once past a trailing slash; empty and "." steps are dropped, so "./a//b/" becomes "a/b"
    // and "/a" stays "/a", while ".." steps are kept.
    while (start <= raw.size()) {
        qsizetype end = raw.indexOf('/', start);
        if (end < 0)
            end = raw.size();
        const QByteArrayView step = QByteArrayView(raw).sliced(start, end - start);
        if (!step.isEmpty() && step != ".") {
            if (!name.isEmpty() && !name.endsWith('/'))
                name.append('/');
            name.append(step);
        }
        start = end + 1;
    }
    return name;
}

QString unsafeEntryReason(const QByteArray &name)
{
    if (name.startsWith('/'))
        return QStringLiteral("an absolute path");
    // Or-ing with 0x20 folds an ASCII capital to lower case, so "C:x" and "c:x" both count.
    if (name.size() >= 2 && name.at(1) == ':' && ((name.at(0) | 0x20) >= 'a' && (name.at(0) | 0x20) <= 'z'))
        return QStringLiteral("a drive letter");
    if (name.contains('\\'))
        return QStringLiteral("a backslash");
    for (const QByteArray &step : name.split('/')) {
        if (step == "..")
            return QStringLiteral("a \"..\" step");
    }
    // archivePartOf would read "a.zip!/b" as an entry of a.zip, so such a name is refused.
    if (innerArchiveMark(name) >= 0)
        return QStringLiteral("\"!/\" after an archive's name");
    return {};
}

qsizetype innerArchiveMark(const QByteArray &entry)
{
    // Checks the entry's bytes alone, without the file system, and returns the first mark whose
    // left side ends like an archive, or -1.
    for (qsizetype mark = entry.indexOf("!/"); mark > 0; mark = entry.indexOf("!/", mark + 2)) {
        if (isArchiveName(QString::fromUtf8(entry.left(mark))))
            return mark;
    }
    return -1;
}

} // namespace vardenix
