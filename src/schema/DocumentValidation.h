#pragma once

#include "check/CheckResult.h"
#include "check/DocumentCheck.h"
#include "schema/ResourceGate.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>

struct _xmlNode;

namespace vardenix {

// The node after `node` in document order below `top` (an element's first
// child, else the next sibling of it or of its nearest ancestor that has
// one): a walk of a tree without recursion, which ends (null) past `top`'s
// last descendant.
_xmlNode *nextBelow(_xmlNode *node, const _xmlNode *top);

struct CompiledSchema;

// A well-formed document to validate: its path, or an open descriptor to
// read it from (from its start) that `name` stands for.
struct DocumentSource
{
    QString name;
    int fd = -1; // borrowed; -1: open `name`
};

// What validating one document found.
struct ValidityOutcome
{
    // Validity errors, first met first (at most kMaxValidityErrors), each
    // with its line and, where known, column; `anchors` holds the name of
    // the element each error is about, to place it on its line. An error in
    // the text of an external entity has the entity's file as its url.
    QList<ParseErrorRecord> errors;
    QList<QByteArray> anchors;
    int moreErrors = 0;
    // Why the schema could not be used for this document; empty when it was.
    QString problem;
    // Against an XML Schema or RELAX NG: why the DOCTYPE's DTD, which is not
    // the schema, could not be read whole; the verdict is the schema's.
    QString unreadDtd;
    // The document's external entities that were refused, each in words
    // that name its file and say why.
    QStringList refusedEntities;
    // An external entity's text is not well-formed, and so neither is the
    // document it makes: the index of the error that says so, in `errors`
    // (placed in the entity's file); -1 when none is.
    qsizetype entityMalformedAt = -1;
    // The check was stopped, or the file could not be read again.
    QString failure;
    bool stopped = false;
};

// Validates against a compiled XML Schema, streaming: no tree is built.
ValidityOutcome validateWithXsd(const DocumentSource &document, const CompiledSchema &schema,
                                const ReadingRules &rules, const std::atomic<bool> *stop);
// Validates against a compiled XML Schema while the check itself parses
// the document (one parse for both). Its outcome holds only for a document
// with no DOCTYPE: one that has one may declare entities, whose text the
// schema must see expanded, and is validated on its own.
class XsdFollower : public ParseFollower
{
public:
    XsdFollower(std::shared_ptr<const CompiledSchema> schema, const QString &name);
    ~XsdFollower() override;
    void attach(void *parserContext) override;
    void detach() override;
    ValidityOutcome takeOutcome();

    struct Private;

private:
    std::unique_ptr<Private> d;
};

// Validates against a compiled RELAX NG schema, streaming (libxml2 builds
// the subtree of an element only where the schema needs it whole).
ValidityOutcome validateWithRelaxNg(const DocumentSource &document, const CompiledSchema &schema,
                                    const ReadingRules &rules, const std::atomic<bool> *stop);

// Which DTD a document is validated against.
struct DtdChoice
{
    // The DTD's file: the document's external subset as resolved, or the
    // one named by the command line or the project; empty for a document
    // whose DOCTYPE declares everything itself.
    QString file;
    // Named by the command line or the project rather than the document.
    bool forced = false;
    // The rules the DTD itself is read under, when they are not the
    // document's (one the command line names reads anywhere).
    const ReadingRules *rules = nullptr;
    // The DOCTYPE's DTD is read for the document rather than lent from the
    // thread's copy: it declares namespaces the document uses by default,
    // which the parser sees only in a DTD it reads itself.
    bool declaresNamespaces = false;
};
ValidityOutcome validateWithDtd(const DocumentSource &document, const DtdChoice &dtd, const ReadingRules &rules,
                                const std::atomic<bool> *stop);

// Documents up to this size are validated against a DTD on a tree of the
// document and this thread's parsed copy of the DTD; larger ones streaming,
// with the DTD read for the document.
inline constexpr qint64 kDtdTreeLimitBytes = 8 * 1024 * 1024;
// The largest document validated against a RELAX NG schema with IDs on a
// whole tree, for the check that every IDREF names an ID.
inline constexpr qint64 kRelaxNgTreeLimitBytes = 64 * 1024 * 1024;

} // namespace vardenix
