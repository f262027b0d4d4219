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

struct _xmlSchema;
struct _xmlRelaxNG;
struct _xmlDtd;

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
    ~CompiledSchema();
};

// XSD documents name one schema per namespace; they are compiled together.
using SchemaImports = QList<std::pair<QByteArray, QString>>; // namespace name, file

class SchemaCache
{
public:
    // The schema of `kind` in `file` (for XSD, or the files of `imports`),
    // compiled on first use under `rules`. Thread-safe.
    std::shared_ptr<const CompiledSchema> get(SchemaKind kind, const QString &file, const SchemaImports &imports,
                                              const ReadingRules &rules);

    // This thread's own copy of a DTD, parsed once per thread (documents
    // that use it change what its entities hold while they are parsed; see
    // releaseDtdUse). Null, with `problem`, when it cannot be parsed.
    static _xmlDtd *threadDtd(const QString &file, const ReadingRules &rules, QString &problem);
    // Undoes what a document's parse left in a thread's DTD (the parsed
    // content of its entities), while that document still lives.
    static void releaseDtdUse(_xmlDtd *dtd);

private:
    struct Entry
    {
        std::once_flag once;
        std::shared_ptr<CompiledSchema> schema;
    };
    std::mutex m_mutex;
    QHash<QString, std::shared_ptr<Entry>> m_entries;
};

} // namespace vardenix
