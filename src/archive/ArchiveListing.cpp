#include "archive/ArchiveListing.h"

#include "archive/ArchiveParts.h"
#include "archive/ArchiveReader.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "paths/XmlFamily.h"
#include "archive/ZipDirectory.h"

#include <QHash>
#include <QSet>
#include <QUrl>

#include <optional>

#include <sys/mman.h>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/tree.h>

namespace vardenix {

namespace {

// The most of a container's declaring file that is read (a manifest of a
// hundred thousand parts is a few megabytes).
constexpr quint64 kDeclarationBytes = 16 << 20;

constexpr char kOdfManifest[] = "META-INF/manifest.xml";
constexpr char kOoxmlTypes[] = "[Content_Types].xml";
constexpr char kEpubContainer[] = "META-INF/container.xml";

bool isDeclaringFile(const QByteArray &name)
{
    return name == kOdfManifest || name == kOoxmlTypes || name == kEpubContainer || name.toLower().endsWith(".opf");
}

QString shown(const QByteArray &name)
{
    return QLatin1Char('"') + pathFromNative(name) + QLatin1Char('"');
}

// A media type of the XML family: "text/xml", "application/xhtml+xml",
// "application/vnd...+xml", "image/svg+xml".
bool isXmlMediaType(const QByteArray &type)
{
    const QByteArray base = type.split(';').constFirst().trimmed().toLower();
    return base.endsWith("/xml") || base.endsWith("+xml");
}

QByteArray attribute(xmlNode *element, const char *localName)
{
    for (xmlAttr *a = element->properties; a; a = a->next) {
        if (qstrcmp(reinterpret_cast<const char *>(a->name), localName) == 0) {
            xmlChar *value = xmlNodeListGetString(element->doc, a->children, 1);
            QByteArray bytes(reinterpret_cast<const char *>(value));
            xmlFree(value);
            return bytes;
        }
    }
    return {};
}

// A reference inside a package (a URI, relative to `folder`) as an entry's
// name.
QByteArray entryOfReference(const QByteArray &folder, const QByteArray &reference)
{
    const QByteArray path = QByteArray::fromPercentEncoding(reference.split('#').constFirst());
    if (path.startsWith('/'))
        return normalEntryName(path.mid(1));
    // ".." steps inside a package go up its folders, never out of it.
    QList<QByteArray> steps = folder.isEmpty() ? QList<QByteArray>() : folder.split('/');
    for (const QByteArray &step : path.split('/')) {
        if (step == "..") {
            if (!steps.isEmpty())
                steps.removeLast();
        } else if (!step.isEmpty() && step != ".") {
            steps.append(step);
        }
    }
    return steps.join('/');
}

// The names a container declares XML, from its declaring files.
struct Declarations
{
    QSet<QByteArray> parts;
    QSet<QByteArray> extensions; // OOXML's defaults by name ending, lower case
    QList<QByteArray> packageFiles; // EPUB's, named by its container

    // Calls `visit` for every element of the document, without recursion.
    template <typename Visit>
    static void eachElement(const QByteArray &bytes, Visit visit)
    {
        xmlDoc *doc = xmlReadMemory(bytes.constData(), static_cast<int>(bytes.size()), "declaration.xml", nullptr,
                                    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        if (!doc)
            return;
        for (xmlNode *node = xmlDocGetRootElement(doc); node;) {
            if (node->type == XML_ELEMENT_NODE)
                visit(node);
            if (node->children && node->type == XML_ELEMENT_NODE) {
                node = node->children;
                continue;
            }
            while (node && !node->next)
                node = node->parent && node->parent->type == XML_ELEMENT_NODE ? node->parent : nullptr;
            if (node)
                node = node->next;
        }
        xmlFreeDoc(doc);
    }

    void read(const QByteArray &name, const QByteArray &bytes)
    {
        const auto local = [](xmlNode *e, const char *n) { return qstrcmp(reinterpret_cast<const char *>(e->name), n) == 0; };
        if (name == kOdfManifest) {
            eachElement(bytes, [&](xmlNode *e) {
                if (local(e, "file-entry") && isXmlMediaType(attribute(e, "media-type")))
                    parts.insert(entryOfReference({}, attribute(e, "full-path")));
            });
        } else if (name == kOoxmlTypes) {
            eachElement(bytes, [&](xmlNode *e) {
                if (local(e, "Override") && isXmlMediaType(attribute(e, "ContentType")))
                    parts.insert(entryOfReference({}, attribute(e, "PartName")));
                else if (local(e, "Default") && isXmlMediaType(attribute(e, "ContentType")))
                    extensions.insert(attribute(e, "Extension").toLower());
            });
        } else if (name == kEpubContainer) {
            eachElement(bytes, [&](xmlNode *e) {
                if (local(e, "rootfile") && isXmlMediaType(attribute(e, "media-type"))) {
                    const QByteArray file = entryOfReference({}, attribute(e, "full-path"));
                    parts.insert(file);
                    packageFiles.append(file);
                }
            });
        }
    }

    // An EPUB package file's manifest, whose references are relative to
    // the package file's folder.
    void readPackage(const QByteArray &name, const QByteArray &bytes)
    {
        const qsizetype slash = name.lastIndexOf('/');
        const QByteArray folder = slash < 0 ? QByteArray() : name.left(slash);
        eachElement(bytes, [&](xmlNode *e) {
            if (qstrcmp(reinterpret_cast<const char *>(e->name), "item") == 0
                && isXmlMediaType(attribute(e, "media-type")))
                parts.insert(entryOfReference(folder, attribute(e, "href")));
        });
    }

    bool declares(const QByteArray &name) const
    {
        if (parts.contains(name))
            return true;
        const qsizetype dot = name.lastIndexOf('.');
        return dot > name.lastIndexOf('/') && extensions.contains(name.mid(dot + 1).toLower());
    }
};

// Whether an entry's name tells what it holds: the XML family, or an ending
// of a kind that is never XML (pictures, fonts, sounds, styles, scripts).
// Only an archive with an entry whose name does not tell needs its
// container's declarations read.
bool nameTells(const QByteArray &name, bool xmlByName)
{
    if (xmlByName || name == "mimetype")
        return true;
    static const QSet<QByteArray> notXml = {
        "png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff", "webp", "ico", "svm", "wmf", "emf", "pdf",
        "css", "js", "txt", "ttf", "otf", "woff", "woff2", "eot", "mp3", "mp4", "m4a", "wav", "ogg",
        "oga", "ogv", "webm", "class", "properties", "mf", "so", "dll", "pyc"};
    const qsizetype dot = name.lastIndexOf('.');
    return dot > name.lastIndexOf('/') && notXml.contains(name.mid(dot + 1).toLower());
}

// A declaring file's bytes, when they are whole within the limit.
std::optional<QByteArray> readDeclaration(ArchiveReader &reader)
{
    QByteArray bytes;
    quint64 count = 0;
    const auto keep = [&](const char *data, qsizetype n) {
        bytes.append(data, n);
        return true;
    };
    if (reader.isEncrypted() || reader.read(keep, kDeclarationBytes, count) != ArchiveReader::Read::Done)
        return std::nullopt;
    return bytes;
}

// A Mac's resource fork, which zip tools there add beside each file
// ("__MACOSX/a/._b.xml"): never the file's content.
bool isResourceFork(const QByteArray &name)
{
    return name.startsWith("__MACOSX/") || name.startsWith("._") || name.contains("/._");
}

// An archive inside the archive, inflated whole into a memory file (whose
// descriptor the caller closes), or why it was not.
struct InnerArchive
{
    int fd = -1;
    quint64 bytes = 0;
    QString problem;
};

InnerArchive inflateInner(ArchiveReader &reader, quint64 limit)
{
    InnerArchive inner;
    inner.fd = ::memfd_create("vardenix-inner", MFD_CLOEXEC);
    if (inner.fd < 0) {
        inner.problem = QStringLiteral("there was no memory to inflate it into (%1)").arg(systemReason(errno));
        return inner;
    }
    const auto keep = [&](const char *data, qsizetype n) { return writeAllBytes(inner.fd, data, n); };
    const ArchiveReader::Read read = reader.read(keep, limit, inner.bytes);
    if (read == ArchiveReader::Read::Done)
        return inner;
    ::close(inner.fd);
    inner.fd = -1;
    inner.problem = read == ArchiveReader::Read::TooLarge
                        ? QStringLiteral("it inflates to more than %1 bytes (what is left of the limits for one entry "
                                         "and one archive)")
                              .arg(limit)
                        : QStringLiteral("it could not be inflated (%1)").arg(reader.error());
    return inner;
}

class Problems
{
public:
    explicit Problems(ArchiveListing &listing) : m_listing(listing) {}
    void add(const QString &problem)
    {
        if (m_listing.problems.size() < kMaxArchiveProblems)
            m_listing.problems.append(problem);
        else
            ++m_listing.moreProblems;
    }

private:
    ArchiveListing &m_listing;
};

} // namespace

namespace {

// The listing of an archive `level` levels inside the one named.
ArchiveListing listArchiveAt(const QString &path, const ArchiveLimits &limits, const std::function<bool()> &keepGoing,
                             int level)
{
    ArchiveListing listing;
    Problems problems(listing);
    ArchiveReader reader;
    reader.setKeepGoing(keepGoing);
    if (!reader.open(path)) {
        problems.add(QStringLiteral("The file could not be read as an archive (%1)").arg(reader.error()));
        return listing;
    }
    struct Entry
    {
        QByteArray name;
        bool xmlByName;
    };
    QList<Entry> entries;
    QSet<QByteArray> seen;
    QSet<QByteArray> doubled;
    QHash<QByteArray, QByteArray> declaring; // declaring file -> its bytes
    QSet<QByteArray> declaringNames;          // declaring files not read yet
    bool declarationsNeeded = false;
    // What keeps an entry from being checked is said only for an entry that
    // would be a part (XML by its name or by the container's word): a jar's
    // two copies of a class, or a tar's names with backslashes that hold no
    // XML, are nothing to the check.
    struct EntryProblem
    {
        QByteArray name;
        bool xmlByName;
        QString words;
    };
    QList<EntryProblem> entryProblems;
    QStringList archiveProblems;
    // What is not checked and is no fault of the archive: a package's
    // thousands of links are one sentence.
    struct Unchecked
    {
        int number = 0;
        QByteArray first;
        void count(const QByteArray &name)
        {
            if (number++ == 0)
                first = name;
        }
        QString said(const QString &one, const QString &many) const
        {
            return number == 0 ? QString()
                               : QStringLiteral("%1 (%2%3)")
                                     .arg(number == 1 ? one : many.arg(number),
                                          number == 1 ? QString() : QStringLiteral("the first "), shown(first));
        }
    };
    Unchecked links;
    Unchecked specials;
    // What the archives inside it inflated to, and their notices.
    quint64 insideBytes = 0;
    QStringList insideNotices;
    for (;;) {
        // What an entry holds is passed within the archive's limit: a
        // compressed tar would otherwise inflate a huge entry in full just
        // to reach the next name.
        if (reader.entriesRead() > 0 && !reader.readsByDirectory()
            && reader.pass(limits.archiveBytes) == ArchiveReader::Read::TooLarge) {
            archiveProblems.append(QStringLiteral("The archive inflates to more than %1 bytes (the limit for one "
                                                  "archive); what follows was not read")
                                       .arg(limits.archiveBytes));
            break;
        }
        const ArchiveReader::Next next = reader.next();
        if (next == ArchiveReader::Next::End)
            break;
        if (next == ArchiveReader::Next::Failed) {
            archiveProblems.append(
                reader.entriesRead() == 0
                    ? QStringLiteral("The file could not be read as an archive (%1)").arg(reader.error())
                    : QStringLiteral("The archive is damaged or cut off after %1 entries (%2); what follows was not "
                                     "read")
                          .arg(reader.entriesRead())
                          .arg(reader.error()));
            break;
        }
        if (limits.archiveBytes && reader.streamBytes() + insideBytes > limits.archiveBytes) {
            archiveProblems.append(QStringLiteral("The archive inflates to more than %1 bytes (the limit for one "
                                                  "archive); what follows was not read")
                                       .arg(limits.archiveBytes));
            break;
        }
        const QByteArray name = reader.name();
        if (reader.isFolder() || name.isEmpty() || isResourceFork(name))
            continue;
        const bool xmlByName = hasXmlOnlyEnding(name) || name.toLower().endsWith(".rels");
        if (const QString reason = unsafeEntryReason(name); !reason.isEmpty()) {
            entryProblems.append({name, xmlByName,
                                  QStringLiteral("The entry %1 was refused by its name (%2): it was not checked")
                                      .arg(shown(name), reason)});
            continue;
        }
        if (seen.contains(name)) {
            if (!doubled.contains(name)) {
                doubled.insert(name);
                entryProblems.append({name, xmlByName,
                                      QStringLiteral("The archive holds more than one entry named %1: only the first "
                                                     "was checked")
                                          .arg(shown(name))});
            }
            continue;
        }
        seen.insert(name);
        if (reader.isLink()) {
            links.count(name);
            continue;
        }
        if (!reader.isFile()) {
            specials.count(name);
            continue;
        }
        // An archive inside the archive is looked into where it is: its
        // parts are named ARCHIVE!/INNER!/ENTRY, its problems are this
        // archive's, and what it inflates to counts against this archive's
        // limit.
        if (isArchiveName(QString::fromUtf8(name))) {
            if (reader.isEncrypted()) {
                archiveProblems.append(QStringLiteral("The entry %1 is encrypted: it was not checked").arg(shown(name)));
                continue;
            }
            if (level >= kMostArchiveLevels) {
                archiveProblems.append(QStringLiteral("The entry %1 is an archive %2 levels inside the one named, "
                                                      "past the %3 levels that are looked into: it was not checked")
                                           .arg(shown(name))
                                           .arg(level + 1)
                                           .arg(kMostArchiveLevels));
                continue;
            }
            const quint64 used = reader.streamBytes() + insideBytes;
            const quint64 archiveLeft = !limits.archiveBytes                ? ~quint64(0)
                                        : limits.archiveBytes > used ? limits.archiveBytes - used
                                                                     : 0;
            const quint64 limit = std::min(limits.entryBytes ? limits.entryBytes : ~quint64(0), archiveLeft);
            const InnerArchive inner = inflateInner(reader, limit);
            insideBytes += inner.bytes;
            if (inner.fd < 0) {
                archiveProblems.append(
                    QStringLiteral("The archive %1 inside it was not looked into: %2").arg(shown(name), inner.problem));
                continue;
            }
            ArchiveLimits innerLimits = limits;
            if (limits.archiveBytes)
                innerLimits.archiveBytes = std::max<quint64>(1, archiveLeft - inner.bytes);
            const ArchiveListing inside = listArchiveAt(memoryFilePath(inner.fd), innerLimits, keepGoing, level + 1);
            ::close(inner.fd);
            for (const QByteArray &part : inside.parts)
                entries.append({name + "!/" + part, true});
            for (const QString &problem : inside.problems)
                archiveProblems.append(QStringLiteral("In %1: %2").arg(shown(name), problem));
            listing.moreProblems += inside.moreProblems;
            if (!inside.notice.isEmpty())
                insideNotices.append(QStringLiteral("in %1, %2").arg(shown(name), inside.notice));
            continue;
        }
        if (reader.isEncrypted()) {
            entryProblems.append(
                {name, xmlByName, QStringLiteral("The entry %1 is encrypted: it was not checked").arg(shown(name))});
            continue;
        }
        // A stream is read once: its declaring files as they pass. A zip's
        // only when they are needed, after its names are known.
        if (isDeclaringFile(name)) {
            if (reader.readsByDirectory())
                declaringNames.insert(name);
            else if (const std::optional<QByteArray> bytes = readDeclaration(reader))
                declaring.insert(name, *bytes);
        }
        // An ending other formats share (.ts, .sch, .owl, .plist) is looked
        // at as a folder search looks at such a file: by its first bytes,
        // the only ones inflated.
        bool xmlInside = xmlByName;
        if (!xmlByName && hasSharedFamilyEnding(name)) {
            const std::optional<QByteArray> start = reader.head(kXmlStartBytes);
            xmlInside = start && startsAsXml(*start);
        }
        declarationsNeeded = declarationsNeeded || !nameTells(name, xmlInside);
        entries.append({name, xmlInside});
    }

    // What libarchive cannot tell of a zip: a name with a backslash (given
    // with a slash, a file the archive does not hold), names its local
    // headers give otherwise, a second directory in its comment.
    if (reader.isZip()) {
        const ZipDirectory zip = readZipDirectory(reader.descriptor());
        if (zip.hiddenDirectory)
            archiveProblems.append(QStringLiteral("The archive's comment holds the directory of a second archive: "
                                                  "another tool may take other files from it"));
        for (const auto &[listed, headed] : zip.renamed)
            archiveProblems.append(QStringLiteral("The entry %1 is named %2 in its own header: the archive's two "
                                                  "lists of names disagree, and another tool may take another file "
                                                  "for it")
                                       .arg(shown(listed), shown(headed)));
        if (!zip.backslashNames.isEmpty()) {
            entries.removeIf([&](const Entry &entry) {
                const auto raw = zip.backslashNames.constFind(entry.name);
                if (raw == zip.backslashNames.constEnd())
                    return false;
                entryProblems.append({entry.name, entry.xmlByName,
                                      QStringLiteral("The entry %1 was refused by its name (%2): it was not checked")
                                          .arg(shown(*raw), unsafeEntryReason(*raw))});
                return true;
            });
        }
    }

    if ((declarationsNeeded || !entryProblems.isEmpty()) && !declaringNames.isEmpty()) {
        ArchiveReader again;
        if (again.open(path)) {
            while (declaring.size() < declaringNames.size() && again.next() == ArchiveReader::Next::Entry) {
                if (!declaringNames.contains(again.name()) || declaring.contains(again.name()) || !again.isFile())
                    continue;
                if (const std::optional<QByteArray> bytes = readDeclaration(again))
                    declaring.insert(again.name(), *bytes);
            }
        }
    }
    Declarations declarations;
    for (auto it = declaring.cbegin(); it != declaring.cend(); ++it)
        declarations.read(it.key(), it.value());
    for (const QByteArray &package : std::as_const(declarations.packageFiles)) {
        if (const auto it = declaring.constFind(package); it != declaring.cend())
            declarations.readPackage(package, *it);
    }
    for (const Entry &entry : std::as_const(entries)) {
        if (entry.xmlByName || declarations.declares(entry.name))
            listing.parts.append(entry.name);
    }
    for (const EntryProblem &problem : std::as_const(entryProblems)) {
        if (problem.xmlByName || declarations.declares(problem.name))
            problems.add(problem.words);
    }
    for (const QString &problem : std::as_const(archiveProblems))
        problems.add(problem);
    QStringList unchecked;
    for (const QString &said : {links.said(QStringLiteral("a link"), QStringLiteral("%1 links")),
                                specials.said(QStringLiteral("a device or pipe"), QStringLiteral("%1 devices or pipes"))}) {
        if (!said.isEmpty())
            unchecked.append(said);
    }
    if (!unchecked.isEmpty())
        insideNotices.prepend(QStringLiteral("it holds %1, which %2 not followed: links, devices and pipes inside an "
                                             "archive are not checked")
                                  .arg(unchecked.join(QLatin1String(" and ")),
                                       links.number + specials.number == 1 ? QStringLiteral("was")
                                                                           : QStringLiteral("were")));
    listing.notice = insideNotices.join(QLatin1String("; "));
    return listing;
}

} // namespace

ArchiveListing listArchive(const QString &path, const ArchiveLimits &limits, const std::function<bool()> &keepGoing)
{
    return listArchiveAt(path, limits, keepGoing, 0);
}

} // namespace vardenix
