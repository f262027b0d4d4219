#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace vardenix {

// How much of an archive is inflated, counted in the bytes actually
// inflated, never in the sizes the archive declares (which a hostile
// archive chooses).
struct ArchiveLimits
{
    // One entry's content; an entry is held in memory while it is checked.
    quint64 entryBytes = quint64(256) << 20;
    // All that is inflated of one archive by one reader: its entries, and
    // for a compressed tar every byte of the stream passed on the way.
    quint64 archiveBytes = quint64(2) << 30;
};

// Whether the name is one of an archive Vardenix looks into: zip and the
// formats built on it (.epub, ODF documents and templates, OOXML, .jar),
// tar with or without compression, 7z.
bool isArchiveName(QStringView path);

// An XML part of an archive, named ARCHIVE!/ENTRY.
struct ArchivePart
{
    QString archive;  // the archive's path, as given
    QByteArray entry; // the entry's name in the archive, as its bytes
    // Which file the archive was when the name was looked at.
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = 0;
};

// The name a part gets in every list and report: the archive's path, "!/",
// and the entry's name bytes in the product's form of file names.
QString partName(const QString &archive, const QByteArray &entry);
// The part a name such as "book.epub!/OEBPS/ch1.xhtml" stands for: the
// first "!/" that follows a regular file with an archive's name. Nothing
// for the name of a file or folder that is really there.
std::optional<ArchivePart> archivePartOf(const QString &name);

// An entry's name as parts are named: "." steps and repeated slashes left
// out ("./a//b.xml" is "a/b.xml"), a folder's trailing slash dropped.
QByteArray normalEntryName(const QByteArray &raw);
// Why an entry's name may not be used as a part's name: it would lead out
// of the archive where an unpacking tool wrote it (absolute, "..", a drive
// letter, a backslash, which Windows tools take for a folder step), or it
// would read as a part of an archive inside the archive ("a.jar!/b.xml");
// empty when it is safe.
QString unsafeEntryReason(const QByteArray &name);

// Archives inside an archive are looked into, down to this many levels
// below the archive named (a fat jar's jars, a tarball's EPUBs); one deeper
// is a limit passed.
inline constexpr int kMostArchiveLevels = 3;

// Where an entry's name leaves an archive inside the archive: the "!/"
// after the first step that has an archive's name ("lib/a.jar!/x.xml" is
// x.xml of lib/a.jar); -1 when it names an entry of the archive itself.
qsizetype innerArchiveMark(const QByteArray &entry);

} // namespace vardenix
