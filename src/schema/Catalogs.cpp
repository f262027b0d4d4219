/*
 * Resolves identifiers through libxml2 local catalogs. The constructor loads a set's catalog files
 * into one libxml2 catalog list. Each lookup then runs under a mutex, with libxml2's errors routed
 * into the answer's problem, and is cached by a key naming its kind and identifiers. A project set
 * falls back to its system set only when its own catalogs give neither a file nor a problem.
 * Static helpers list the system catalog files from the environment and read which further
 * catalogs a catalog file names, without resolving anything.
 */
#include "schema/Catalogs.h"

#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "schema/LibxmlErrors.h"
#include "schema/ResourceGate.h"

#include <libxml/catalog.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlmemory.h>
#include <libxml/xmlreader.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace vardenix {

namespace {

// libxml2 says what is wrong with a catalog through the thread's error
// handler; the first message is kept while a question is answered. A loop
// of catalogs that name each other as the next one is not: libxml2 leaves
// the looping catalog out and goes on (from 2.13 on without a word; before,
// with a message that names no catalog), and an identifier no catalog maps
// is then resolved as a path, as without catalogs.
struct CatalogErrors
{
    QString &problem;
    void take(const xmlError *error)
    {
        // Only the first error-level message is kept, so an answer carries at most one problem;
        // warnings and recursion reports never set it.
        if (problem.isEmpty() && error && error->level >= XML_ERR_ERROR && error->code != XML_CATALOG_RECURSION)
            problem = errorText(error);
    }
};

LIBXML_ERROR_HANDLER(onCatalogError, CatalogErrors, take)

} // namespace

CatalogSet::CatalogSet(QStringList files, std::shared_ptr<const CatalogSet> system)
    : m_files(std::move(files)), m_system(std::move(system))
{
    ReadingScope::installLoader();
    // xmlCatalogAddLocal returns the list's head: the first call creates it from null, and later
    // files are appended, so m_files' order is the order of lookup.
    for (const QString &file : m_files)
        m_catalogs = xmlCatalogAddLocal(m_catalogs, reinterpret_cast<const xmlChar *>(nativePath(file).constData()));
}

CatalogSet::~CatalogSet()
{
    // Still null when m_files was empty.
    if (m_catalogs)
        xmlCatalogFreeLocal(m_catalogs);
}

QStringList CatalogSet::systemCatalogFiles(QStringList *leftOut)
{
    const QByteArray named = qgetenv("XML_CATALOG_FILES");
    // Null means unset, which gives the default file; a variable set to an empty value gives an
    // empty list, since its one empty entry is skipped.
    if (named.isNull())
        return {QStringLiteral("/etc/xml/catalog")};
    QStringList files;
    // simplified() collapses runs of whitespace, so "  a   b " splits into "a" and "b".
    for (const QByteArray &file : named.simplified().split(' ')) {
        if (file.isEmpty())
            continue;
        // libxml2 would fetch an http or ftp address itself, past the
        // reading rules: such a catalog is not used at all.
        const QString local = localFileOf(file, QString());
        if (local.isEmpty()) {
            if (leftOut)
                leftOut->append(QString::fromUtf8(file));
            continue;
        }
        // A file: URI becomes its local path; any other name is taken as a native path.
        files.append(file.startsWith("file:") ? local : pathFromNative(file));
    }
    return files;
}

QList<CatalogSet::NamedCatalog> CatalogSet::catalogsNamedBy(const QString &catalogFile)
{
    QList<NamedCatalog> named;
    int error = 0;
    // O_NONBLOCK keeps the open from waiting on a FIFO; the fstat below then refuses anything but
    // a regular file.
    const int fd = fileSystem().open(FilePath::fromText(catalogFile), O_RDONLY | O_NOCTTY | O_NONBLOCK, error);
    if (fd < 0)
        return named;
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return named;
    }
    // What is wrong with the catalog is libxml2's to say when it reads it.
    ThreadErrors quiet([](void *, LibxmlError) {}, nullptr);
    const QByteArray url = nativePath(catalogFile);
    xmlTextReaderPtr reader =
        xmlReaderForFd(fd, url.constData(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (reader) {
        // The reader gets its own silent handler too, so no message escapes while the file is
        // scanned.
        xmlTextReaderSetStructuredErrorHandler(reader, [](void *, LibxmlError) {}, nullptr);
        static const QByteArray kNamespace = "urn:oasis:names:tc:entity:xmlns:xml:catalog";
        while (xmlTextReaderRead(reader) == 1) {
            if (xmlTextReaderNodeType(reader) != XML_READER_TYPE_ELEMENT)
                continue;
            const auto *ns = reinterpret_cast<const char *>(xmlTextReaderConstNamespaceUri(reader));
            const QByteArray local(reinterpret_cast<const char *>(xmlTextReaderConstLocalName(reader)));
            // Only the four entry kinds of the OASIS catalog namespace name another catalog;
            // elements without a catalog attribute are skipped below.
            if (!ns || kNamespace != ns
                || (local != "nextCatalog" && local != "delegatePublic" && local != "delegateSystem"
                    && local != "delegateURI"))
                continue;
            xmlChar *value = xmlTextReaderGetAttribute(reader, reinterpret_cast<const xmlChar *>("catalog"));
            if (!value)
                continue;
            // Against the element's base, as libxml2 resolves it.
            xmlChar *base = xmlTextReaderBaseUri(reader);
            xmlChar *built = xmlBuildURI(value, base);
            // When xmlBuildURI fails, the value as written is used unresolved.
            const QByteArray resolved(reinterpret_cast<const char *>(built ? built : value));
            named.append({QString::fromUtf8(reinterpret_cast<const char *>(value)), localFileOf(resolved, QString())});
            xmlFree(built);
            xmlFree(base);
            xmlFree(value);
        }
        xmlFreeTextReader(reader);
    }
    ::close(fd);
    return named;
}

QString CatalogSet::Answer::outside(const ReadingRules &rules) const
{
    // The system's answers have fromProject false and pass. A project's answer passes only when
    // its place is known and letIn admits it; an empty place is always outside.
    if (!fromProject || (!place.isEmpty() && letIn(place, rules)))
        return {};
    return outsideWords(file);
}

CatalogSet::Answer CatalogSet::ask(const QByteArray &key, bool uri, const QByteArray &publicId,
                                   const QByteArray &systemId) const
{
    Answer answer = askOwn(key, uri, publicId, systemId);
    // A problem stops the chain, so a broken project catalog is reported rather than hidden by a
    // system answer.
    if (m_system && answer.file.isEmpty() && answer.problem.isEmpty())
        return m_system->ask(key, uri, publicId, systemId);
    return answer;
}

CatalogSet::Answer CatalogSet::askOwn(const QByteArray &key, bool uri, const QByteArray &publicId,
                                      const QByteArray &systemId) const
{
    // The lock covers both the libxml2 list, which reads catalog files as it is asked, and the
    // cache; a cached miss is returned as readily as a hit.
    std::lock_guard lock(m_mutex);
    if (const auto it = m_answers.constFind(key); it != m_answers.constEnd())
        return *it;
    Answer answer;
    if (m_catalogs) {
        ReadingRules rules;
        ReadingScope scope(ReadingScope::Phase::Catalog, rules);
        CatalogErrors errors{answer.problem};
        ThreadErrors routed(onCatalogError, &errors);
        // An empty identifier is passed as null so libxml2 treats it as absent.
        const auto *pub = publicId.isEmpty() ? nullptr : reinterpret_cast<const xmlChar *>(publicId.constData());
        const auto *sys = systemId.isEmpty() ? nullptr : reinterpret_cast<const xmlChar *>(systemId.constData());
        xmlChar *found = uri ? xmlCatalogLocalResolveURI(m_catalogs, sys) : xmlCatalogLocalResolve(m_catalogs, pub, sys);
        if (found) {
            bool network = false;
            answer.file = localFileOf(QByteArray(reinterpret_cast<const char *>(found)), QString(), &network);
            // For example, an entry mapping to an http address gives no local file, and the
            // problem names that address unless libxml2 already reported one.
            if (answer.file.isEmpty() && answer.problem.isEmpty())
                answer.problem = QStringLiteral("the catalog maps it to %1, which is not a local file")
                                     .arg(QString::fromUtf8(reinterpret_cast<const char *>(found)));
            if (!answer.file.isEmpty()) {
                // Readability is judged once with default rules, since the cached answer serves
                // every document.
                answer.unreadable = whyNotReadable(answer.file, answer.file, ReadingRules(), true);
                answer.real = resolvedPath(answer.file);
                // Only a project set has m_system, and only its answers get a place for outside().
                answer.fromProject = m_system != nullptr;
                if (answer.fromProject)
                    answer.place = placeOf(answer.file);
            }
            xmlFree(found);
        }
    }
    // Misses are cached as well, so an unmapped identifier is looked up once.
    m_answers.insert(key, answer);
    return answer;
}

CatalogSet::Answer CatalogSet::resolve(const QByteArray &publicId, const QByteArray &systemId) const
{
    if (publicId.isEmpty() && systemId.isEmpty())
        return {};
    // The newline keeps the two identifiers apart in the key: public "a" with system "b" gives
    // "Pa\nb".
    return ask("P" + publicId + '\n' + systemId, false, publicId, systemId);
}

CatalogSet::Answer CatalogSet::resolveUri(const QByteArray &uri) const
{
    if (uri.isEmpty())
        return {};
    // URI entries are tried first, then system entries for the same string; the distinct prefixes
    // keep their cached answers apart.
    Answer answer = ask("U" + uri, true, {}, uri);
    // Catalogs often list a schema by its system identifier alone.
    if (answer.file.isEmpty() && answer.problem.isEmpty())
        answer = ask("S" + uri, false, {}, uri);
    return answer;
}

} // namespace vardenix
