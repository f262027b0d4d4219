#include "schema/ResourceGate.h"

#include "archive/ArchiveParts.h"
#include "check/XmlParser.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "schema/Catalogs.h"
#include "schema/LibxmlErrors.h"

#include <QUrl>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlreader.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

namespace {

thread_local ReadingScope *t_scope = nullptr;

bool isNetworkScheme(const QByteArray &identifier)
{
    const QByteArray lower = identifier.left(8).toLower();
    return lower.startsWith("http://") || lower.startsWith("https://") || lower.startsWith("ftp://");
}

QString shown(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

QString whyNotReadable(const QString &file, const QString &named, const ReadingRules &rules, bool fromCatalog)
{
    const QString real = resolvedPath(file);
    if (real.isEmpty())
        return QStringLiteral("The file %1 is not there").arg(named);
    // A part of an archive (whose entry is looked for when it is read).
    if (!fileSystem().isFile(FilePath::fromText(real)) && !archivePartOf(real))
        return QStringLiteral("%1 is not a regular file; it was not read").arg(named);
    if (fromCatalog || letIn(real, rules))
        return {};
    // A link is judged by where it leads: the record names that file, which
    // is the one refused, and the name the user knows it by.
    if (real != FilePath::fromText(file).absolute().cleaned().text())
        return outsideWords(QStringLiteral("%1 (the file %2 leads to)").arg(real, named));
    return outsideWords(named);
}

QString outsideWords(const QString &named)
{
    return QStringLiteral("%1 lies outside the checked files' folders, the project's folder and the system's XML "
                          "folders; it was not read")
        .arg(named);
}

QString placeOf(const QString &path)
{
    if (const QString real = resolvedPath(path); !real.isEmpty())
        return real;
    // Not there: a name that is there all the same is a link to nowhere,
    // which leads nowhere Vardenix may read.
    const FilePath file = FilePath::fromText(path);
    if (fileSystem().status(file, false).exists())
        return {};
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    if (slash < 0 || path == QLatin1String("/"))
        return {};
    const QString folder = placeOf(slash == 0 ? QStringLiteral("/") : path.left(slash));
    if (folder.isEmpty())
        return {};
    return (folder == QLatin1String("/") ? folder : folder + QLatin1Char('/')) + path.mid(slash + 1);
}

bool letIn(const QString &real, const ReadingRules &rules)
{
    return rules.files.contains(real) || isBelowAny(real, rules.roots) || isBelowAny(real, systemXmlFolders());
}

bool answersAlike(const ReadAttempts &attempts, const ReadingRules &rules)
{
    for (const ReadAttempt &attempt : attempts) {
        if (letIn(attempt.file, rules) != attempt.allowed)
            return false;
    }
    return true;
}

namespace {

// libxml2 compiles a schema by recursion over its elements: a hostile
// schema of 50,000 nested groups overflows the stack. Real schemas nest a
// few dozen levels; one that nests deeper than this is refused before
// libxml2 compiles it.
constexpr int kMaxSchemaDepth = 200;

// Whether a schema file's elements nest deeper than kMaxSchemaDepth, read
// through libxml2's reader (flat memory, no recursion, nothing loaded).
// A file that is not well-formed is left for the compile to report.
bool nestsTooDeep(xmlTextReaderPtr reader)
{
    bool deep = false;
    if (reader) {
        xmlTextReaderSetStructuredErrorHandler(reader, [](void *, LibxmlError) {}, nullptr);
        while (xmlTextReaderRead(reader) == 1) {
            if (xmlTextReaderDepth(reader) > kMaxSchemaDepth) {
                deep = true;
                break;
            }
        }
        xmlFreeTextReader(reader);
    }
    return deep;
}

bool nestsTooDeep(const QString &file)
{
    int error = 0;
    const int fd = fileSystem().open(FilePath::fromText(file), O_RDONLY | O_NOCTTY | O_NONBLOCK, error);
    if (fd < 0)
        return false;
    // What the reader finds wrong (a DTD is no document) is the compile's
    // to say, not this look's: from libxml2 2.13 on, a reader's errors also
    // reach the thread's handler, which a compile is listening to.
    ThreadErrors quiet([](void *, LibxmlError) {}, nullptr);
    const bool deep =
        nestsTooDeep(xmlReaderForFd(fd, nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    ::close(fd);
    return deep;
}

bool nestsTooDeep(const QByteArray &content)
{
    ThreadErrors quiet([](void *, LibxmlError) {}, nullptr);
    return nestsTooDeep(xmlReaderForMemory(content.constData(), static_cast<int>(content.size()), nullptr, nullptr,
                                           XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
}

// While a schema is compiled, a file of it that nests too deep is refused.
bool refusedAsTooDeep(ReadingScope &scope, const QString &file, const std::function<bool()> &nestsDeep)
{
    if (scope.phase() != ReadingScope::Phase::Schema || !nestsDeep())
        return false;
    scope.refuse(
        QStringLiteral("%1 nests elements more than %2 levels deep; it was not compiled").arg(file).arg(kMaxSchemaDepth));
    return true;
}

// A part of an archive that a hint names (a DTD or schema shipped in the
// same archive), inflated into memory under the default limits; its name
// stays the part's, so that what it refers to resolves inside the archive
// too.
xmlParserInputPtr openPart(const ArchivePart &part, const QString &file, xmlParserCtxtPtr ctxt, ReadingScope &scope)
{
    PartBytes bytes = readArchivePart(part, ArchiveLimits());
    if (bytes.fd < 0) {
        scope.refuse(QStringLiteral("%1 could not be read: %2").arg(file, bytes.problem));
        return nullptr;
    }
    QByteArray content;
    char block[1 << 16];
    for (ssize_t n; (n = ::read(bytes.fd, block, sizeof block)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            break;
        content.append(block, n);
    }
    bytes.release();
    if (refusedAsTooDeep(scope, file, [&] { return nestsTooDeep(content); }))
        return nullptr;
    if (scope.onRead)
        scope.onRead(file);
    // libxml2 copies the bytes into the buffer.
    xmlParserInputBufferPtr buffer =
        xmlParserInputBufferCreateMem(content.constData(), static_cast<int>(content.size()), XML_CHAR_ENCODING_NONE);
    if (!buffer)
        return nullptr;
    xmlParserInputPtr input = xmlNewIOInputStream(ctxt, buffer, XML_CHAR_ENCODING_NONE);
    if (!input) {
        xmlFreeParserInputBuffer(buffer);
        return nullptr;
    }
    input->filename = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(nativePath(file).constData())));
    return input;
}

xmlParserInputPtr openFile(const QString &file, xmlParserCtxtPtr ctxt, ReadingScope &scope)
{
    if (!ctxt)
        return nullptr;
    if (!fileSystem().isFile(FilePath::fromText(file))) {
        if (const std::optional<ArchivePart> part = archivePartOf(file))
            return openPart(*part, file, ctxt, scope);
    }
    if (refusedAsTooDeep(scope, file, [&] { return nestsTooDeep(file); }))
        return nullptr;
    if (scope.onRead)
        scope.onRead(file);
    return xmlNewInputFromFile(ctxt, nativePath(file).constData());
}

xmlParserInputPtr loadResource(const char *url, const char *id, xmlParserCtxtPtr ctxt);

// An included file: a local regular file the rules let in, read only while
// the book's budget of bytes lasts; never the network, never a device.
xmlParserInputPtr openInclude(const QByteArray &identifier, const QString &named, xmlParserCtxtPtr ctxt,
                              ReadingScope &scope)
{
    bool network = false;
    const QString file = localFileOf(identifier, QString(), &network);
    QString why;
    if (network || isNetworkScheme(identifier))
        why = QStringLiteral("%1 is on the network, which Vardenix never reads; it was not included").arg(named);
    else if (file.isEmpty())
        why = QStringLiteral("%1 names no local file; it was not included").arg(named);
    else
        why = whyNotReadable(file, named, scope.rules(), false);
    const QString real = why.isEmpty() ? resolvedPath(file) : QString();
    if (why.isEmpty() && !scope.takeIncludeBytes(fileSystem().status(FilePath::fromText(real)).size))
        why = QStringLiteral("%1 would take the included text past %2 MB; it was not included")
                  .arg(named)
                  .arg(scope.includeBudget() / (1024 * 1024));
    if (!why.isEmpty()) {
        scope.refuseInclude(named, why);
        return nullptr;
    }
    if (scope.onRead)
        scope.onRead(real);
    return xmlNewInputFromFile(ctxt, nativePath(real).constData());
}

void *loadThroughGate(const char *url, const char *id, void *ctxt)
{
    return loadResource(url, id, static_cast<xmlParserCtxtPtr>(ctxt));
}

xmlParserInputPtr loadResource(const char *url, const char *id, xmlParserCtxtPtr ctxt)
{
    ReadingScope *scope = t_scope;
    if (!scope)
        return nullptr; // the well-formedness check reads nothing outside the document
    const QByteArray identifier = url ? QByteArray(url) : QByteArray();
    const QString named = !identifier.isEmpty() ? shown(url) : shown(id);

    if (scope->phase() == ReadingScope::Phase::Catalog) {
        const QString file = localFileOf(identifier, QString());
        if (file.isEmpty() || !whyNotReadable(file, named, scope->rules(), true).isEmpty())
            return nullptr;
        return openFile(file, ctxt, *scope);
    }
    // A book's include: libxml2 asks for it with a parser of its own that
    // has read nothing yet.
    if (scope->phase() == ReadingScope::Phase::Book && (!ctxt || ctxt->inputNr == 0))
        return openInclude(identifier, named, ctxt, *scope);
    // A document's external entity (one referred to in its content, outside
    // the DTD): a validation reads its text as the DTD's files, under the
    // same rules. One that is refused spoils no DTD or schema: it is named
    // in the document's record, with why.
    const bool entity = (scope->phase() == ReadingScope::Phase::Document || scope->phase() == ReadingScope::Phase::Book)
                        && ctxt && ctxt->inSubset == 0;
    const auto refuse = [&](const QString &why) {
        if (!entity) {
            scope->refuse(why);
            return;
        }
        static const QLatin1String notRead("; it was not read");
        scope->refuseEntity(QStringLiteral("The external entity %1 was not read: %2")
                                .arg(named, why.endsWith(notRead) ? why.chopped(notRead.size()) : why));
    };
    const auto open = [&](const QString &file) {
        if (entity)
            scope->noteEntityFile(file);
        return openFile(file, ctxt, *scope);
    };

    const ReadingRules &rules = scope->rules();
    if (rules.catalogs) {
        const CatalogSet::Answer answer =
            rules.catalogs->resolve(id ? QByteArray(id) : QByteArray(), identifier);
        if (!answer.problem.isEmpty()) {
            refuse(QStringLiteral("An XML catalog could not resolve %1: %2").arg(named, answer.problem));
            return nullptr;
        }
        if (!answer.file.isEmpty()) {
            // What a project's catalog names is held to the rules before it
            // is looked at; a compile that reached it serves only where the
            // rules answer alike for it.
            QString why = answer.outside(rules);
            if (answer.fromProject)
                scope->noteAttempt(answer.place, why.isEmpty());
            if (why.isEmpty())
                why = whyNotReadable(answer.file, answer.file, rules, true);
            if (!why.isEmpty()) {
                refuse(why);
                return nullptr;
            }
            return open(answer.file);
        }
    }
    bool network = false;
    const QString file = localFileOf(identifier, QString(), &network);
    if (network || isNetworkScheme(identifier)) {
        refuse(entity ? QStringLiteral("it is not available offline; add it to an XML catalog")
                      : QStringLiteral("The schema %1 is not available offline; add it to an XML catalog").arg(named));
        return nullptr;
    }
    if (file.isEmpty()) {
        refuse(QStringLiteral("%1 names no local file").arg(named));
        return nullptr;
    }
    const QString why = whyNotReadable(file, named, rules, false);
    if (const QString real = resolvedPath(file); !real.isEmpty() && !entity)
        scope->noteAttempt(real, letIn(real, rules));
    if (!why.isEmpty()) {
        refuse(why);
        return nullptr;
    }
    return open(resolvedPath(file));
}

} // namespace

ReadingScope::ReadingScope(Phase phase, const ReadingRules &rules)
    : m_phase(phase), m_rules(rules), m_outer(t_scope)
{
    t_scope = this;
}

ReadingScope::~ReadingScope()
{
    t_scope = m_outer;
}

ReadingScope *ReadingScope::current()
{
    return t_scope;
}

bool ReadingScope::takeIncludeBytes(qint64 bytes)
{
    if (m_includedBytes + bytes > m_includeBudget)
        return false;
    m_includedBytes += bytes;
    return true;
}

void ReadingScope::refuse(const QString &why)
{
    if (m_refusal.isEmpty())
        m_refusal = why;
}

void ReadingScope::installLoader()
{
    static std::once_flag once;
    std::call_once(once, [] { setResourceLoader(loadThroughGate); });
}

QString localFileOf(const QByteArray &identifier, const QString &base, bool *network)
{
    if (network)
        *network = isNetworkScheme(identifier);
    if (identifier.isEmpty() || isNetworkScheme(identifier))
        return {};
    const qsizetype colon = identifier.indexOf(':');
    const qsizetype slash = identifier.indexOf('/');
    const bool hasScheme = colon > 1 && (slash < 0 || colon < slash);
    if (hasScheme) {
        if (!identifier.toLower().startsWith("file:"))
            return {};
        const QUrl url = QUrl::fromEncoded(identifier);
        if (!url.isValid() || (!url.host().isEmpty() && url.host() != QLatin1String("localhost")))
            return {};
        return FilePath::fromText(localPathOfUrl(url)).cleaned().text();
    }
    // A relative reference: percent-escapes are the URI's, the rest the name's bytes.
    const QString path = pathFromNative(QByteArray::fromPercentEncoding(identifier));
    if (path.startsWith(QLatin1Char('/')) || base.isEmpty())
        return FilePath::fromText(path).cleaned().text();
    return FilePath::fromText(path).absolute(FilePath::fromText(base).absolute().folder()).text();
}

bool isBelowAny(const QString &resolved, const QStringList &folders)
{
    for (const QString &folder : folders) {
        if (folder == QLatin1String("/"))
            return true;
        if (resolved.size() > folder.size() && resolved.startsWith(folder) && resolved.at(folder.size()) == QLatin1Char('/'))
            return true;
    }
    return false;
}

QString resolvedPath(const QString &path)
{
    if (const std::optional<FilePath> real = fileSystem().realPath(FilePath::fromText(path)))
        return real->text();
    // A part of an archive: the archive resolved, the entry as named.
    if (path.contains(QLatin1String("!/"))) {
        if (const std::optional<ArchivePart> part = archivePartOf(path)) {
            const std::optional<FilePath> archive = fileSystem().realPath(FilePath::fromText(part->archive));
            if (archive)
                return partName(archive->text(), part->entry);
        }
    }
    return {};
}

const QStringList &systemCatalogFolders()
{
    static const QStringList folders = [] {
        const QString real = resolvedPath(QStringLiteral("/etc/xml"));
        return QStringList{real.isEmpty() ? QStringLiteral("/etc/xml") : real};
    }();
    return folders;
}

const QStringList &systemXmlFolders()
{
    // Besides the shared folders, where the system's packages link files of
    // them to (Debian's docbook-xml links the entity files of DocBook 4.1 and
    // 4.1.2 into /etc/sgml, its catalogs live in /etc/xml).
    static const QStringList folders = [] {
        QStringList list;
        for (const QString &folder : {QStringLiteral("/usr/share/xml"), QStringLiteral("/usr/share/sgml"),
                                      QStringLiteral("/etc/xml"), QStringLiteral("/etc/sgml")}) {
            const QString real = resolvedPath(folder);
            list.append(real.isEmpty() ? folder : real);
        }
        return list;
    }();
    return folders;
}

} // namespace vardenix
