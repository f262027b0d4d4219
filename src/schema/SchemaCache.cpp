#include "schema/SchemaCache.h"

#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "schema/LibxmlErrors.h"

#include <QHash>
#include <QRegularExpression>
#include <QUrl>

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlschemas.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <unordered_map>

namespace vardenix {

namespace {

// Whether a RELAX NG schema or a file it reached names the IDREF or IDREFS
// datatype: read as text, once a schema (libxml2 keeps no trace of the
// datatypes a compiled schema uses).
bool mentionsIdReferences(const QString &file, const ReadAttempts &reached)
{
    QStringList files{file};
    for (const ReadAttempt &attempt : reached) {
        if (attempt.allowed && !files.contains(attempt.file))
            files.append(attempt.file);
    }
    for (const QString &each : std::as_const(files)) {
        int error = 0;
        const std::optional<QByteArray> text = fileSystem().readWhole(FilePath::fromText(each), 64 << 20, error);
        if (text && text->contains("IDREF"))
            return true;
    }
    return false;
}

constexpr char kXsdNamespace[] = "http://www.w3.org/2001/XMLSchema";
constexpr char kRelaxNgNamespace[] = "http://relaxng.org/ns/structure/1.0";

// Read by the name's own bytes: a name that is not UTF-8 opens its file.
// Null when the file cannot be read.
QByteArray firstBytes(const QString &file, qint64 size)
{
    int error = 0;
    const std::optional<QByteArray> bytes = fileSystem().readStart(FilePath::fromText(file), size, error);
    if (!bytes)
        return {};
    return bytes->isNull() ? QByteArray("") : *bytes;
}

// XSD 1.1 marks what needs it with vc:minVersion="1.1".
bool asksForXsd11(const QString &file)
{
    const QByteArray head = firstBytes(file, 64 * 1024);
    return head.contains("http://www.w3.org/2007/XMLSchema-versioning")
           && QRegularExpression(QStringLiteral("minVersion\\s*=\\s*[\"']1\\.1")).match(QString::fromUtf8(head)).hasMatch();
}

QByteArray fileUri(const QString &file)
{
    return urlOfLocalPath(file).toEncoded();
}

// Collects the errors of a compile: the first error, said once.
struct CompileErrors
{
    QString first;
    void take(const xmlError *error)
    {
        if (error && error->level >= XML_ERR_ERROR && first.isEmpty())
            first = errorText(error);
    }
};

LIBXML_ERROR_HANDLER(onCompileError, CompileErrors, take)

QString compileProblem(SchemaKind kind, const QString &file, const QString &why)
{
    return QStringLiteral("The %1 %2 could not be used: %3").arg(kindName(kind), file, why);
}

// The rules a schema is compiled under: a document's, and the schema's own
// files and folder besides.
ReadingRules compileRules(const QString &file, const SchemaImports &imports, const ReadingRules &outer)
{
    // Every document validated against a schema asks for the same few
    // names: each is resolved once per thread (a resolution costs a look at
    // every folder on the way).
    thread_local QHash<QString, QString> resolved;
    const auto resolve = [](const QString &path) {
        if (const auto it = resolved.constFind(path); it != resolved.constEnd())
            return *it;
        if (resolved.size() >= 4096)
            resolved.clear();
        return *resolved.insert(path, resolvedPath(path));
    };
    ReadingRules rules = outer;
    const QString real = resolve(file);
    rules.files.append(real);
    for (const auto &import : imports)
        rules.files.append(resolve(import.second));
    rules.roots.append(FilePath::fromText(real).absolute().folder().text());
    return rules;
}

// Keeps the files a compile reached with what it made of them, whatever way
// the compile ends.
struct NoteAttempts
{
    const ReadingScope &scope;
    ReadAttempts &into;
    ~NoteAttempts() { into = scope.attempts(); }
};

std::shared_ptr<CompiledSchema> compile(SchemaKind kind, const QString &file, const SchemaImports &imports,
                                        const ReadingRules &rules)
{
    auto schema = std::make_shared<CompiledSchema>();
    schema->kind = kind;
    schema->file = file;
    ReadingScope scope(ReadingScope::Phase::Schema, rules);
    NoteAttempts noted{scope, schema->attempts};
    CompileErrors errors;
    ThreadErrors routed(onCompileError, &errors);
    const QString shown = imports.size() > 1 ? QStringLiteral("%1 (and %2 more)").arg(file).arg(imports.size() - 1) : file;

    switch (kind) {
    case SchemaKind::Xsd: {
        for (const auto &import : imports) {
            if (asksForXsd11(import.second)) {
                schema->problem = compileProblem(kind, import.second,
                                                 QStringLiteral("it is XSD 1.1 (vc:minVersion=\"1.1\"), and only "
                                                                "XSD 1.0 is supported"));
                return schema;
            }
        }
        xmlSchemaParserCtxtPtr parser = nullptr;
        QByteArray wrapper;
        if (imports.size() > 1) {
            // One schema that imports each namespace's own.
            wrapper = QByteArray("<xs:schema xmlns:xs=\"") + kXsdNamespace + "\">";
            for (const auto &[ns, location] : imports) {
                wrapper += "<xs:import";
                if (!ns.isEmpty())
                    wrapper += " namespace=\"" + QString::fromUtf8(ns).toHtmlEscaped().toUtf8() + '"';
                wrapper += " schemaLocation=\"" + QString::fromUtf8(fileUri(location)).toHtmlEscaped().toUtf8()
                           + "\"/>";
            }
            wrapper += "</xs:schema>";
            parser = xmlSchemaNewMemParserCtxt(wrapper.constData(), static_cast<int>(wrapper.size()));
        } else {
            parser = xmlSchemaNewParserCtxt(nativePath(file).constData());
        }
        if (!parser) {
            schema->problem = compileProblem(kind, shown, QStringLiteral("out of memory"));
            return schema;
        }
        xmlSchemaSetParserStructuredErrors(parser, structuredHandler(onCompileError), &errors);
        schema->xsd = xmlSchemaParse(parser);
        xmlSchemaFreeParserCtxt(parser);
        if (!schema->xsd || !errors.first.isEmpty()) {
            if (schema->xsd)
                xmlSchemaFree(schema->xsd);
            schema->xsd = nullptr;
            schema->problem = compileProblem(kind, shown, !scope.refusal().isEmpty() ? scope.refusal()
                                                          : !errors.first.isEmpty()
                                                              ? errors.first
                                                              : QStringLiteral("it is not an XML Schema"));
        }
        return schema;
    }
    case SchemaKind::RelaxNg: {
        xmlRelaxNGParserCtxtPtr parser = xmlRelaxNGNewParserCtxt(nativePath(file).constData());
        if (!parser) {
            schema->problem = compileProblem(kind, file, QStringLiteral("out of memory"));
            return schema;
        }
        xmlRelaxNGSetParserStructuredErrors(parser, structuredHandler(onCompileError), &errors);
        schema->relaxNg = xmlRelaxNGParse(parser);
        xmlRelaxNGFreeParserCtxt(parser);
        if (!schema->relaxNg || !errors.first.isEmpty()) {
            if (schema->relaxNg)
                xmlRelaxNGFree(schema->relaxNg);
            schema->relaxNg = nullptr;
            schema->problem = compileProblem(kind, file, !scope.refusal().isEmpty() ? scope.refusal()
                                                         : !errors.first.isEmpty()
                                                             ? errors.first
                                                             : QStringLiteral("it is not a RELAX NG schema"));
        } else {
            schema->relaxNgIdReferences = mentionsIdReferences(file, scope.attempts());
        }
        return schema;
    }
    case SchemaKind::Dtd:
        // Each thread parses its own copy, which tells whether it can be
        // used (see threadDtd); a DTD is never compiled here.
        break;
    }
    return schema;
}

void resetEntity(void *payload, void *, const xmlChar *)
{
    auto *entity = static_cast<xmlEntityPtr>(payload);
    if (!entity)
        return;
    if (entity->children) {
        xmlFreeNodeList(entity->children);
        entity->children = nullptr;
        entity->last = nullptr;
    }
#if LIBXML_VERSION >= 21100
    entity->flags = 0;
    entity->expandedSize = 0;
#else
    entity->checked = 0;
#endif
    entity->owner = 0;
    entity->doc = nullptr;
}

void adoptEntity(void *payload, void *document, const xmlChar *)
{
    if (auto *entity = static_cast<xmlEntityPtr>(payload))
        entity->doc = static_cast<xmlDocPtr>(document);
}

// Each thread's DTDs, freed when the thread ends; a DTD parsed under rules
// that let in other files than a document's is parsed again for it.
struct ThreadDtds
{
    struct Parsed
    {
        xmlDtdPtr dtd = nullptr;
        ReadAttempts attempts;
        QString refusal; // a file it refers to that was not read
        QString error;   // the first error in it (null dtd: why it could not be parsed)
    };
    std::unordered_map<std::string, std::vector<Parsed>> parsed;
    ~ThreadDtds()
    {
        for (auto &[file, variants] : parsed) {
            for (Parsed &variant : variants)
                xmlFreeDtd(variant.dtd);
        }
    }
};

} // namespace

QString kindName(SchemaKind kind)
{
    switch (kind) {
    case SchemaKind::Dtd:
        return QStringLiteral("DTD");
    case SchemaKind::Xsd:
        return QStringLiteral("XML Schema");
    case SchemaKind::RelaxNg:
        return QStringLiteral("RELAX NG schema");
    }
    return {};
}

std::optional<SchemaKind> schemaKindOf(const QString &file, QString &problem)
{
    const QString suffix = QString::fromUtf8(FilePath::fromText(file).suffix()).toLower();
    if (suffix == QLatin1String("dtd") || suffix == QLatin1String("ent") || suffix == QLatin1String("mod"))
        return SchemaKind::Dtd;
    if (suffix == QLatin1String("xsd"))
        return SchemaKind::Xsd;
    if (suffix == QLatin1String("rng"))
        return SchemaKind::RelaxNg;
    if (suffix == QLatin1String("rnc")) {
        problem = QStringLiteral("The schema %1 is RELAX NG in its compact syntax, which is not supported; use its XML "
                                 "syntax (.rng, made by trang)")
                      .arg(file);
        return std::nullopt;
    }
    const QByteArray head = firstBytes(file, 8192);
    if (head.isNull()) {
        problem = QStringLiteral("The schema %1 could not be read").arg(file);
        return std::nullopt;
    }
    // The root element: its name and the namespace its prefix stands for.
    const QRegularExpression root(QStringLiteral("<([A-Za-z_][\\w.-]*:)?([A-Za-z_][\\w.-]*)[\\s>/]"));
    QRegularExpressionMatchIterator it = root.globalMatch(QString::fromUtf8(head));
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const QString text = QString::fromUtf8(head);
        if (text.at(m.capturedStart() + 1) == QLatin1Char('!') || text.at(m.capturedStart() + 1) == QLatin1Char('?'))
            continue;
        const QString name = m.captured(2);
        if (text.contains(QLatin1String(kXsdNamespace)) && name == QLatin1String("schema"))
            return SchemaKind::Xsd;
        if (text.contains(QLatin1String(kRelaxNgNamespace))
            && (name == QLatin1String("grammar") || name == QLatin1String("element")))
            return SchemaKind::RelaxNg;
        break;
    }
    if (head.contains("<!ELEMENT") || head.contains("<!ENTITY") || head.contains("<!ATTLIST"))
        return SchemaKind::Dtd;
    problem = QStringLiteral("%1 is neither a DTD, an XML Schema nor a RELAX NG schema").arg(file);
    return std::nullopt;
}

CompiledSchema::~CompiledSchema()
{
    if (xsd)
        xmlSchemaFree(xsd);
    if (relaxNg)
        xmlRelaxNGFree(relaxNg);
}

std::shared_ptr<const CompiledSchema> SchemaCache::get(SchemaKind kind, const QString &file,
                                                       const SchemaImports &imports, const ReadingRules &rules)
{
    // The catalogs decide what an import resolves to: a schema is compiled
    // once for each set of catalogs that reaches it.
    QString key = QString::number(static_cast<int>(kind)) + QLatin1Char('\n') + file + QLatin1Char('\n')
                  + QString::number(reinterpret_cast<quintptr>(rules.catalogs));
    for (const auto &[ns, location] : imports)
        key += QLatin1Char('\n') + QString::fromUtf8(ns) + QLatin1Char(' ') + location;
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(m_mutex);
        std::shared_ptr<Entry> &slot = m_entries[key];
        if (!slot)
            slot = std::make_shared<Entry>();
        entry = slot;
    }
    // A compile made under other rules serves where those rules and these
    // answer alike for every file it reached; otherwise it is compiled
    // again, under these. What a document is told never depends on which
    // document asked first.
    const ReadingRules effective = compileRules(file, imports, rules);
    std::lock_guard lock(entry->mutex);
    for (const std::shared_ptr<CompiledSchema> &variant : entry->variants) {
        if (answersAlike(variant->attempts, effective))
            return variant;
    }
    entry->variants.push_back(compile(kind, file, imports, effective));
    return entry->variants.back();
}

_xmlDtd *SchemaCache::threadDtd(const QString &file, const ReadingRules &outer, QString &problem)
{
    thread_local ThreadDtds dtds;
    const std::string key = nativePath(file).toStdString() + '\n'
                            + std::to_string(reinterpret_cast<quintptr>(outer.catalogs));
    const ReadingRules rules = compileRules(file, {}, outer);
    std::vector<ThreadDtds::Parsed> &variants = dtds.parsed[key];
    // A parameter entity the rules refused leaves declarations out: the DTD
    // cannot be used, and the record says which file was not read.
    const auto usable = [&](const ThreadDtds::Parsed &variant) -> xmlDtdPtr {
        if (variant.dtd && variant.refusal.isEmpty() && variant.error.isEmpty())
            return variant.dtd;
        problem = compileProblem(SchemaKind::Dtd, file, !variant.refusal.isEmpty() ? variant.refusal : variant.error);
        return nullptr;
    };
    for (const ThreadDtds::Parsed &variant : variants) {
        if (answersAlike(variant.attempts, rules))
            return usable(variant);
    }
    ReadingScope scope(ReadingScope::Phase::Schema, rules);
    CompileErrors errors;
    ThreadErrors routed(onCompileError, &errors);
    xmlDtdPtr dtd = xmlParseDTD(nullptr, reinterpret_cast<const xmlChar *>(fileUri(file).constData()));
    // A DTD that cannot be used is remembered as such too: it is not parsed
    // again for every document.
    variants.push_back({dtd, scope.attempts(), scope.refusal(),
                        !dtd && errors.first.isEmpty() ? QStringLiteral("it is not a DTD") : errors.first});
    return usable(variants.back());
}

namespace {

// The DTD lent on this thread, and the entities of it that the document has
// looked up so far. A DTD such as DocBook's declares thousands of entities
// and a document uses a few: only those are lent and given back.
struct LentDtd
{
    xmlDtdPtr dtd = nullptr;
    xmlDocPtr document = nullptr;
    std::vector<xmlEntityPtr> adopted;
};
thread_local LentDtd t_lent;

} // namespace

void SchemaCache::lendDtd(_xmlDtd *dtd, _xmlDoc *document)
{
    t_lent.dtd = dtd;
    t_lent.document = document;
    t_lent.adopted.clear();
}

void SchemaCache::lendEntity(_xmlEntity *entity)
{
    if (!entity || !t_lent.dtd || entity->parent != t_lent.dtd || entity->doc == t_lent.document)
        return;
    adoptEntity(entity, t_lent.document, nullptr);
    t_lent.adopted.push_back(entity);
}

void SchemaCache::releaseDtdUse(_xmlDtd *dtd)
{
    if (!dtd || t_lent.dtd != dtd)
        return;
    for (xmlEntityPtr entity : t_lent.adopted)
        resetEntity(entity, nullptr, nullptr);
    t_lent = LentDtd();
}

} // namespace vardenix
