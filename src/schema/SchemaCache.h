#pragma once

#include "check/CheckResult.h"
#include "schema/ResourceGate.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

struct _xmlSchema;
struct _xmlRelaxNG;
struct _xmlDtd;
struct _xmlEntity;
struct _xmlDoc;

namespace vardenix {

enum class SchemaKind { Dtd, Xsd, RelaxNg };

// The words for a kind ("DTD", "XML Schema", "RELAX NG schema").
QString kindName(SchemaKind kind);

// What a file holds, by its name ending (.dtd, .xsd, .rng) or else its
// first bytes; nothing, with `problem`, when it is none of the three or a
// kind that is not supported (RELAX NG's compact syntax, XSD 1.1).
std::optional<SchemaKind> schemaKindOf(const QString &file, QString &problem);

// A schema, compiled once for every file that uses it. A schema that could
// not be compiled keeps the words why, which every such file's record
// repeats; it is not compiled again.
struct CompiledSchema
{
    SchemaKind kind = SchemaKind::Xsd;
    QString file;  // the schema's file (for XSD with several namespaces, the first)
    _xmlSchema *xsd = nullptr;
    _xmlRelaxNG *relaxNg = nullptr;
    QString problem;  // why it cannot be used; empty when it can
    ReadAttempts attempts; // the files the compile reached, let in or not
    // A RELAX NG schema that gives documents references to IDs (xsd:IDREF):
    // libxml2's streaming reader never checks that each names an ID.
    bool relaxNgIdReferences = false;
    ~CompiledSchema();
};

// XSD documents name one schema per namespace; they are compiled together.
using SchemaImports = QList<std::pair<QByteArray, QString>>; // namespace name, file

class SchemaCache
{
public:
    // The schema of `kind` in `file` (for XSD, or the files of `imports`),
    // as compiled under `rules`: compiled on first use, and again for rules
    // that let in other files it reaches. Thread-safe.
    std::shared_ptr<const CompiledSchema> get(SchemaKind kind, const QString &file, const SchemaImports &imports,
                                              const ReadingRules &rules);

    // This thread's own copy of a DTD, parsed once per thread (documents
    // that use it change what its entities hold while they are parsed; see
    // releaseDtdUse). Null, with `problem`, when it cannot be parsed.
    static _xmlDtd *threadDtd(const QString &file, const ReadingRules &rules, QString &problem);
    // Lends a thread's DTD to a document about to use it as its external
    // subset: the content its entities get while the document is parsed is
    // made of the document's nodes, with names from the document's
    // dictionary. Before libxml2 2.13 that content is moved to the entity's
    // own document, which for a DTD parsed on its own is none; freeing it
    // later then freed names the dictionary owns (a crash on the first
    // entity holding markup).
    static void lendDtd(_xmlDtd *dtd, _xmlDoc *document);
    // Lends one entity of the DTD lent on this thread as the document looks
    // it up, before libxml2 parses its content.
    static void lendEntity(_xmlEntity *entity);
    // Undoes what a document's parse left in a thread's DTD (the parsed
    // content of its entities), while that document still lives.
    static void releaseDtdUse(_xmlDtd *dtd);

private:
    struct Entry
    {
        std::mutex mutex;
        std::vector<std::shared_ptr<CompiledSchema>> variants; // one for each way the rules answered
    };
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

} // namespace vardenix
