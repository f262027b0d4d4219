#include "schema/DocumentValidation.h"

#include "check/DocumentHead.h"
#include "check/FileInput.h"
#include "check/InputFeed.h"
#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "schema/LibxmlErrors.h"
#include "schema/SchemaCache.h"

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlschemas.h>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace vardenix {

namespace {

constexpr size_t kChunkBytes = 256 * 1024;

// Where an error of a streaming validation is: the start tag of the element
// it is about.
struct Anchor
{
    qint32 line = 0;
    qint32 column = 0;
    QByteArray name;
    // Or the name's parts, made into the name only when an error needs it.
    const xmlChar *localname = nullptr;
    const xmlChar *prefix = nullptr;
};

QByteArray qualifiedName(const xmlChar *localname, const xmlChar *prefix)
{
    QByteArray name = reinterpret_cast<const char *>(localname);
    if (prefix)
        name.prepend(QByteArray(reinterpret_cast<const char *>(prefix)) + ':');
    return name;
}

// Turns libxml2's errors into the outcome's records.
class Collector
{
public:
    Collector(ValidityOutcome &outcome, QString name, QByteArray nativeName)
        : m_outcome(outcome), m_name(std::move(name)), m_nativeName(std::move(nativeName))
    {
    }

    // Set by a streaming validation: where the element being validated starts.
    const Anchor *current = nullptr;
    // The parser whose errors these are, when validation runs inside it.
    xmlParserCtxtPtr parser = nullptr;

    void take(const xmlError *error)
    {
        if (!error || error->level < XML_ERR_ERROR)
            return;
        keepParserReporting(error);
        // A load that was refused or an external entity left unread: the
        // reading scope says so in the record's own words.
        if (error->domain == XML_FROM_IO)
            return;
        auto *node = static_cast<xmlNodePtr>(error->node);
        if (node && node->type == XML_ATTRIBUTE_NODE)
            node = node->parent;
        // An error in the text of an external entity the document brought
        // in is the document's, placed in the entity's own file.
        const QString entityFile = entityFileOf(error, node);
        if (entityFile.isEmpty() && error->file && *error->file && QByteArray(error->file) != m_nativeName) {
            // An error in the DTD or schema rather than in the document.
            if (m_outcome.problem.isEmpty())
                m_outcome.problem = errorText(error);
            return;
        }
        if (!entityFile.isEmpty() && error->domain == XML_FROM_PARSER && m_outcome.entityMalformedAt < 0
            && m_outcome.errors.size() < kMaxValidityErrors)
            m_outcome.entityMalformedAt = m_outcome.errors.size();
        if (m_outcome.errors.size() >= kMaxValidityErrors) {
            ++m_outcome.moreErrors;
            return;
        }
        ParseErrorRecord record;
        record.errorCode = error->code;
        record.reason = QString::fromUtf8(error->message ? error->message : "The document is not valid");
        if (!record.reason.endsWith(QLatin1Char('\n')))
            record.reason += QLatin1Char('\n');
        record.url = m_name;
        record.line = error->line;
        record.linepos = error->domain == XML_FROM_PARSER ? error->int2 : 0;
        QByteArray anchor;
        if (!entityFile.isEmpty()) {
            // Lines in the entity's file: its node's, else the error's own
            // (the anchors below are the document's places).
            record.url = entityFile;
            if (node && node->type == XML_ELEMENT_NODE) {
                anchor = qualifiedName(node->name, node->ns ? node->ns->prefix : nullptr);
                if (const long line = xmlGetLineNo(node); line > 0)
                    record.line = static_cast<qint32>(line);
            }
            m_outcome.errors.append(record);
            m_outcome.anchors.append(anchor);
            return;
        }
        if (node && node->type == XML_ELEMENT_NODE) {
            anchor = qualifiedName(node->name, node->ns ? node->ns->prefix : nullptr);
            // A DTD's content check runs at the end tag; the error is about
            // the element, whose start tag it points at.
            const long line = xmlGetLineNo(node);
            if (line > 0 && (record.line <= 0 || error->domain == XML_FROM_VALID))
                record.line = static_cast<qint32>(line);
        }
        // A start tag the parse placed: its place was kept on the node.
        if (node && node->type == XML_ELEMENT_NODE && node->_private) {
            const auto kept = reinterpret_cast<quintptr>(node->_private);
            record.linepos = static_cast<qint32>(kept & 0xFFFFFFFFu);
            if constexpr (sizeof kept > 4) {
                if (const auto line = static_cast<qint32>(kept >> 32); line > 0)
                    record.line = line;
            }
        }
        if (current && current->line > 0) {
            record.line = current->line;
            record.linepos = current->column;
            anchor = current->localname && current->name.isEmpty() ? qualifiedName(current->localname, current->prefix)
                                                                    : current->name;
        }
        // An element's undeclared prefix is raised before the element is
        // made: its start tag is found on the line by its name.
        if (anchor.isEmpty() && error->domain == XML_FROM_NAMESPACE && error->code == XML_NS_ERR_UNDEFINED_NAMESPACE
            && error->str1 && error->str2 && !error->str3)
            anchor = QByteArray(error->str1) + ':' + error->str2;
        m_outcome.errors.append(record);
        m_outcome.anchors.append(anchor);
    }

    qsizetype recordCount() const { return m_outcome.errors.size(); }

    // Places a record taken without a line at `node`'s start tag.
    void placeAt(qsizetype index, xmlNodePtr node)
    {
        if (index >= m_outcome.errors.size() || index >= m_outcome.anchors.size())
            return;
        m_outcome.errors[index].line = static_cast<qint32>(xmlGetLineNo(node));
        m_outcome.anchors[index] = qualifiedName(node->name, node->ns ? node->ns->prefix : nullptr);
    }

private:
    // The file of the external entity whose text an error is in, or empty.
    // An error raised while an entity is read names its file, which the
    // reading scope let in as one; a node below an entity's declaration is
    // of that entity's text; a node below a root that is not its document's
    // is of the text of the entity being read (libxml2 before 2.13 reads it
    // below a stand-in root of its own).
    static QString entityFileOf(const xmlError *error, xmlNodePtr node)
    {
        const ReadingScope *scope = ReadingScope::current();
        if (!scope || scope->entityFiles().isEmpty())
            return {};
        if (error->file && *error->file) {
            if (const QString file = pathFromNative(error->file); scope->entityFiles().contains(file))
                return file;
        }
        xmlNodePtr top = node;
        for (xmlNodePtr up = node; up; up = up->parent) {
            if (up->type == XML_ENTITY_DECL) {
                const auto *entity = reinterpret_cast<xmlEntityPtr>(up);
                if (entity->etype == XML_EXTERNAL_GENERAL_PARSED_ENTITY && entity->URI)
                    return pathFromNative(reinterpret_cast<const char *>(entity->URI));
                return {};
            }
            top = up;
        }
        if (node && node->doc && top != reinterpret_cast<xmlNodePtr>(node->doc))
            return scope->entityFiles().constLast();
        return {};
    }

    // libxml2 from 2.13 on stops reporting a parser's errors after 100;
    // the count of those past the kept ones must go on.
    void keepParserReporting(const xmlError *error) const
    {
#if LIBXML_VERSION >= 21300
        if (parser && error->ctxt == parser) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
            parser->nbErrors = 0;
#pragma GCC diagnostic pop
        }
#else
        Q_UNUSED(error);
#endif
    }

    ValidityOutcome &m_outcome;
    QString m_name;
    QByteArray m_nativeName;
};

LIBXML_ERROR_HANDLER(onError, Collector, take)

// What each parse of a validation keeps in its parser's _private.
struct RunBase
{
    Collector *collector = nullptr;
};

// The parser's own errors, for libxml2 before 2.13, which hand them over
// with the parser as their data.
void onParserError(void *ctx, LibxmlError error)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (auto *run = ctxt ? static_cast<RunBase *>(ctxt->_private) : nullptr; run && run->collector)
        run->collector->take(error);
}

// The document, opened again and read as the check read it.
struct OpenedDocument
{
    FileInput file;
    std::unique_ptr<char[]> buffer{new char[kChunkBytes]};
    DocumentEncoding encoding;
    std::unique_ptr<InputFeed> feed;
    QByteArray native;

    bool open(const DocumentSource &source, const std::atomic<bool> *stop, ValidityOutcome &outcome)
    {
        native = nativePath(source.name);
        const bool opened = source.fd >= 0 ? (::lseek(source.fd, 0, SEEK_SET) == 0 && file.adopt(source.fd))
                                           : file.open(native);
        qint64 n = opened ? file.read(buffer.get(), kChunkBytes) : -1;
        if (n < 0) {
            outcome.failure = FileInput::reasonFor(opened ? file.error() : (file.error() ? file.error() : errno));
            return false;
        }
        encoding = detectEncoding(QByteArrayView(buffer.get(), n));
        feed = std::make_unique<InputFeed>(file, buffer.get(), kChunkBytes, n, stop);
        if (encoding.isUtf32())
            feed->decodeUtf32(encoding.markBytes, encoding.form == DocumentEncoding::Form::Utf32Be);
        return true;
    }

    // After the parse: whether it was stopped or the file failed.
    bool finished(ValidityOutcome &outcome) const
    {
        if (feed->stopped()) {
            outcome.stopped = true;
            return false;
        }
        if (feed->readError() != 0) {
            outcome.failure = FileInput::reasonFor(feed->readError());
            return false;
        }
        return true;
    }
};

// A parser context on the document, for the document parser; it keeps the
// document it builds (if any) for the caller to free.
struct Parse
{
    xmlParserCtxtPtr ctxt = nullptr;
    ~Parse()
    {
        if (!ctxt)
            return;
        if (ctxt->myDoc) {
            xmlFreeDoc(ctxt->myDoc);
            ctxt->myDoc = nullptr;
        }
        xmlFreeParserCtxt(ctxt);
    }

    bool create(const xmlSAXHandler &handler, OpenedDocument &document, int options, RunBase &run)
    {
#if LIBXML_VERSION >= 21300
        ctxt = xmlNewSAXParserCtxt(&handler, nullptr);
        if (!ctxt)
            return false;
        xmlCtxtResetPush(ctxt, nullptr, 0, document.native.constData(), nullptr);
#else
        ctxt = xmlCreateIOParserCtxt(const_cast<xmlSAXHandler *>(&handler), nullptr, InputFeed::read, nullptr,
                                     document.feed.get(), XML_CHAR_ENCODING_NONE);
        if (!ctxt || !ctxt->input)
            return false;
        if (!ctxt->input->filename)
            ctxt->input->filename = reinterpret_cast<char *>(xmlStrdup(
                reinterpret_cast<const xmlChar *>(document.native.constData())));
#endif
        ctxt->_private = &run;
        if (run.collector)
            run.collector->parser = ctxt;
#if LIBXML_VERSION >= 21300
        xmlCtxtSetErrorHandler(ctxt, onError, run.collector);
#endif
        xmlCtxtUseOptions(ctxt, options);
        return true;
    }

    // Streams the document through; from 2.13 on through the push parser,
    // before it through the document parser that pulls its input (see the
    // check itself for why).
    void run(OpenedDocument &document)
    {
#if LIBXML_VERSION >= 21300
        thread_local std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
        for (;;) {
            const int got = InputFeed::read(document.feed.get(), chunk.get(), static_cast<int>(kChunkBytes));
            if (got < 0)
                return;
            xmlParseChunk(ctxt, chunk.get(), got, got == 0);
            if (got == 0 || !ctxt->wellFormed)
                return;
        }
#else
        Q_UNUSED(document);
        xmlParseDocument(ctxt);
#endif
    }
};

// ---- XML Schema, plugged into the SAX stream ------------------------------

struct XsdRun : RunBase
{
    std::vector<Anchor> open;
    Anchor current;
    startElementNsSAX2Func plugged = nullptr; // the schema's own start handler
};

XsdRun *xsdRunOf(void *ctx)
{
    return static_cast<XsdRun *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

qsizetype charsIn(const xmlChar *from, const xmlChar *to)
{
    qsizetype n = 0;
    for (const xmlChar *at = from; at < to; ++at)
        n += (*at & 0xC0) != 0x80;
    return n;
}

// The start tag just read: where its "<" is.
Anchor anchorAtTag(xmlParserCtxtPtr ctxt, QByteArray name, const Anchor &enclosing)
{
    Anchor anchor{enclosing.line, enclosing.column, std::move(name)};
    xmlParserInputPtr in = ctxt->input;
    if (ctxt->inputNr != 1 || !in || !in->base || !in->cur || in->cur <= in->base || in->cur >= in->end || (*in->cur != '>' && *in->cur != '/'))
        return anchor; // inside an entity's text: the place of the reference's element
    // One pass back to the "<", counting the characters and line breaks
    // on the way.
    const xmlChar *cur = in->cur;
    const xmlChar *tag = cur - 1;
    qint32 lines = 0;
    qsizetype chars = 1;
    for (; tag > in->base && *tag != '<'; --tag) {
        lines += *tag == '\n';
        chars += (*tag & 0xC0) != 0x80;
    }
    if (*tag != '<')
        return anchor;
    anchor.line = in->line - lines;
    if (lines == 0) {
        anchor.column = std::max<qint32>(1, in->col - static_cast<qint32>(chars));
    } else {
        const xmlChar *lineStart = tag;
        while (lineStart > in->base && lineStart[-1] != '\n')
            --lineStart;
        anchor.column = lineStart > in->base ? static_cast<qint32>(charsIn(lineStart, tag)) + 1 : 0;
    }
    return anchor;
}

// The prefix "xml" is bound by definition and never declared, and
// libxml2's streaming schema validation resolves a QName value ("xml:lang"
// in a schema's ref, an xsi:type) only through the bindings the parser
// handed it: the root element hands it this one as well. The handlers
// after it (the check's, the anchors') ignore bindings without references.
void startWithXmlBinding(startElementNsSAX2Func next, void *ctx, const xmlChar *localname, const xmlChar *prefix,
                         const xmlChar *uri, int nbNamespaces, const xmlChar **namespaces, int nbAttributes,
                         int nbDefaulted, const xmlChar **attributes)
{
    static const xmlChar kXml[] = "xml";
    std::vector<const xmlChar *> bindings(namespaces, namespaces + 2 * nbNamespaces);
    bindings.push_back(kXml);
    bindings.push_back(XML_XML_NAMESPACE);
    next(ctx, localname, prefix, uri, nbNamespaces + 1, bindings.data(), nbAttributes, nbDefaulted, attributes);
}

void xsdStart(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *, int, const xmlChar **, int,
              int, const xmlChar **)
{
    XsdRun *run = xsdRunOf(ctx);
    run->open.push_back(anchorAtTag(static_cast<xmlParserCtxtPtr>(ctx), qualifiedName(localname, prefix), run->current));
    run->current = run->open.back();
}

// The streaming validation under way on this thread (the schema's handlers
// get the plug, not the parser, as their context).
thread_local XsdRun *t_xsdRun = nullptr;

// Before the schema's handler: the root element's bindings get "xml".
void xsdRootStart(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri, int nbNamespaces,
                  const xmlChar **namespaces, int nbAttributes, int nbDefaulted, const xmlChar **attributes)
{
    XsdRun *run = t_xsdRun;
    if (run->open.empty())
        startWithXmlBinding(run->plugged, ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                            nbDefaulted, attributes);
    else
        run->plugged(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

void xsdEnd(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
    XsdRun *run = xsdRunOf(ctx);
    if (!run->open.empty()) {
        // The schema's end-of-element checks come next: they are about this element.
        run->current = run->open.back();
        run->open.pop_back();
    }
}

void ignoreText(void *, const xmlChar *, int) {}
void ignoreName(void *, const xmlChar *) {}
void ignorePi(void *, const xmlChar *, const xmlChar *) {}

// Keeps the internal subset (entities are expanded for the schema) and
// builds nothing else.
const xmlSAXHandler &streamHandler()
{
    static const xmlSAXHandler handler = [] {
        xmlSAXHandler h;
        std::memset(&h, 0, sizeof h);
        xmlSAXVersion(&h, 2);
        h.startElementNs = xsdStart;
        h.endElementNs = xsdEnd;
        h.characters = ignoreText;
        h.ignorableWhitespace = ignoreText;
        h.cdataBlock = ignoreText;
        h.comment = ignoreName;
        h.processingInstruction = ignorePi;
        h.reference = ignoreName;
        h.warning = nullptr;
        h.error = nullptr;
        h.fatalError = nullptr;
        // Once the schema is plugged in, the parser's errors reach the
        // thread's handler (see ThreadErrors).
        h.serror = nullptr;
        return h;
    }();
    return handler;
}

// ---- DTD on a tree, with this thread's copy of the DTD ---------------------

struct DtdRun : RunBase
{
    xmlDtdPtr dtd = nullptr; // attached as the external subset when the DOCTYPE names one
    bool attached = false;
    bool declaresNamespaces = false; // read the DOCTYPE's DTD for the document (DtdChoice)
};

// Each element keeps the line and column of its start tag (in its _private, which
// nothing else uses here), for the errors found about it later; errors found
// while its start tag is taken in are placed by the collector's anchor.
void placedStartElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                        int nbNamespaces, const xmlChar **namespaces, int nbAttributes, int nbDefaulted,
                        const xmlChar **attributes)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *run = static_cast<RunBase *>(ctxt->_private);
    Anchor anchor = anchorAtTag(ctxt, QByteArray(), Anchor());
    anchor.localname = localname;
    anchor.prefix = prefix;
    if (run && run->collector && anchor.line > 0)
        run->collector->current = &anchor;
    xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                          attributes);
    if (run && run->collector)
        run->collector->current = nullptr;
    // The line too where a pointer holds both: libxml2's own line of an
    // element stops at 65,535 when its neighbours are already freed.
    if (ctxt->node && anchor.column > 0 && ctxt->inputNr == 1) {
        quintptr kept = static_cast<quintptr>(anchor.column);
        if constexpr (sizeof kept > 4)
            kept |= static_cast<quintptr>(static_cast<quint32>(anchor.line)) << 32;
        ctxt->node->_private = reinterpret_cast<void *>(kept);
    }
}

// Whether the internal subset holds an attribute list for an element it
// does not declare. libxml2 keeps a stand-in for such an element there, and
// hands the element's declaration over to it only while it reads the
// external subset for this very document: the thread's copy, read for no
// document, would leave the stand-in to answer "No declaration for element".
bool attributesAwaitTheirElement(xmlDtdPtr internal)
{
    if (!internal || !internal->elements)
        return false;
    bool awaiting = false;
    xmlHashScan(
        static_cast<xmlHashTablePtr>(internal->elements),
        [](void *payload, void *data, const xmlChar *) {
            if (static_cast<xmlElementPtr>(payload)->etype == XML_ELEMENT_TYPE_UNDEFINED)
                *static_cast<bool *>(data) = true;
        },
        &awaiting);
    return awaiting;
}

// Whether the internal subset declares a parameter entity that the
// external subset declares too: the internal one comes first and is the
// one that counts, so the external subset means something else for this
// document (DocBook's customisation: <!ENTITY % local.common.attrib ...>).
bool overridesParameterEntities(xmlDtdPtr internal, xmlDtdPtr external)
{
    if (!internal || !internal->pentities || !external || !external->pentities)
        return false;
    struct Scan
    {
        xmlHashTablePtr external;
        bool found = false;
    } scan{static_cast<xmlHashTablePtr>(external->pentities)};
    xmlHashScan(
        static_cast<xmlHashTablePtr>(internal->pentities),
        [](void *, void *data, const xmlChar *name) {
            auto *s = static_cast<Scan *>(data);
            s->found = s->found || xmlHashLookup(s->external, name);
        },
        &scan);
    return scan.found;
}

// The DOCTYPE's external subset is this thread's parsed copy, not read
// again; but read for the document, by libxml2 under the same rules, when
// the internal subset changes what it means (adds attributes to its
// elements, as DocBook books declare xmlns:xi; declares its parameter
// entities first), or when the document uses a namespace it declares by
// default.
void attachExternalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId, const xmlChar *systemId)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *run = static_cast<DtdRun *>(ctxt->_private);
    if (!run || !run->dtd || !ctxt->myDoc || ctxt->myDoc->extSubset || (!externalId && !systemId))
        return;
    if (attributesAwaitTheirElement(ctxt->myDoc->intSubset)
        || overridesParameterEntities(ctxt->myDoc->intSubset, run->dtd) || run->declaresNamespaces) {
        xmlSAX2ExternalSubset(ctx, name, externalId, systemId);
        return;
    }
    SchemaCache::lendDtd(run->dtd, ctxt->myDoc);
    ctxt->myDoc->extSubset = run->dtd;
    run->attached = true;
}

// An entity of the lent DTD is lent to the document as it is looked up,
// before libxml2 parses its content (see SchemaCache::lendDtd).
xmlEntityPtr lookUpEntity(void *ctx, const xmlChar *name)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->myDoc && ctxt->myDoc->extSubset)
        SchemaCache::lendEntity(xmlGetDocEntity(ctxt->myDoc, name));
    return xmlSAX2GetEntity(ctx, name);
}

const xmlSAXHandler &treeHandler()
{
    static const xmlSAXHandler handler = [] {
        xmlSAXHandler h;
        std::memset(&h, 0, sizeof h);
        xmlSAXVersion(&h, 2);
        h.externalSubset = attachExternalSubset;
        h.getEntity = lookUpEntity;
        h.startElementNs = placedStartElement;
        h.warning = nullptr;
        h.error = nullptr;
        h.fatalError = nullptr;
        h.serror = onParserError;
        return h;
    }();
    return handler;
}

// Gives the thread's DTD back before the document that used it is freed.
void detachDtd(xmlParserCtxtPtr ctxt, DtdRun &run)
{
    if (!run.dtd)
        return;
    SchemaCache::releaseDtdUse(run.dtd);
    if (ctxt && ctxt->myDoc && ctxt->myDoc->extSubset == run.dtd)
        ctxt->myDoc->extSubset = nullptr;
    run.attached = false;
}

// ---- a DTD named from outside, streaming -----------------------------------
//
// A large document checked against a DTD the command line or the project
// names is validated as it is parsed, and each element is freed once it has
// ended, so memory stays flat: libxml2's reader does this for a document's
// own DTD, but it cannot be handed a DTD of our choosing. Each element's
// content goes through libxml2's push validation (as the reader's does), its
// attributes and, at the end, references to IDs are validated by libxml2 as
// the parse goes, and the required attributes, which libxml2 checks only on
// the whole element, are checked here. The document's own DOCTYPE is ignored, as on a tree; a
// document that declares anything itself is validated on a tree instead.

// libxml2 marks its push validation, which its own reader is built on, as
// for its internal use from 2.14 on; it is the one way to validate against a
// DTD of our choosing as the document streams.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

struct ForcedDtdRun : RunBase
{
    xmlDtdPtr dtd = nullptr;
    bool lent = false;
    bool declares = false;
};

ForcedDtdRun *forcedRunOf(void *ctx)
{
    return static_cast<ForcedDtdRun *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

QByteArray qualifiedNameOf(xmlNodePtr node)
{
    return qualifiedName(node->name, node->ns ? node->ns->prefix : nullptr);
}

// An error of our own making, in libxml2's words, through the collector.
void raiseValidityError(Collector &collector, xmlNodePtr node, int code, const QByteArray &message)
{
    xmlError error;
    std::memset(&error, 0, sizeof error);
    error.domain = XML_FROM_VALID;
    error.code = code;
    error.level = XML_ERR_ERROR;
    error.message = const_cast<char *>(message.constData());
    error.node = node;
    error.line = static_cast<int>(xmlGetLineNo(node));
    collector.take(&error);
}

// Every attribute the DTD requires of the element is there (the tree
// check's rule, namespace declarations included).
void checkRequiredAttributes(Collector &collector, xmlDtdPtr dtd, xmlNodePtr element)
{
    xmlElementPtr declared = nullptr;
    if (element->ns && element->ns->prefix)
        declared = xmlGetDtdQElementDesc(dtd, element->name, element->ns->prefix);
    if (!declared)
        declared = xmlGetDtdElementDesc(dtd, element->name);
    if (!declared)
        return;
    for (xmlAttributePtr required = declared->attributes; required; required = required->nexth) {
        if (required->def != XML_ATTRIBUTE_REQUIRED)
            continue;
        bool found = false;
        if (!required->prefix && xmlStrEqual(required->name, BAD_CAST "xmlns")) {
            for (xmlNsPtr ns = element->nsDef; ns && !found; ns = ns->next)
                found = !ns->prefix;
        } else if (xmlStrEqual(required->prefix, BAD_CAST "xmlns")) {
            for (xmlNsPtr ns = element->nsDef; ns && !found; ns = ns->next)
                found = xmlStrEqual(required->name, ns->prefix);
        } else {
            // A prefixed requirement met under another prefix, or none, is
            // only a warning to libxml2: the attribute counts as there.
            for (xmlAttrPtr a = element->properties; a && !found; a = a->next)
                found = xmlStrEqual(a->name, required->name);
        }
        if (found)
            continue;
        const QByteArray attribute = required->prefix
            ? QByteArray(reinterpret_cast<const char *>(required->prefix)) + ':'
                + reinterpret_cast<const char *>(required->name)
            : QByteArray(reinterpret_cast<const char *>(required->name));
        raiseValidityError(collector, element, XML_DTD_MISSING_ATTRIBUTE,
                           "Element " + QByteArray(reinterpret_cast<const char *>(element->name))
                               + " does not carry attribute " + attribute + '\n');
    }
}

void forcedStart(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri, int nbNamespaces,
                 const xmlChar **namespaces, int nbAttributes, int nbDefaulted, const xmlChar **attributes)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    ForcedDtdRun *run = forcedRunOf(ctx);
    if (!run->lent && ctxt->myDoc) {
        SchemaCache::lendDtd(run->dtd, ctxt->myDoc);
        ctxt->myDoc->extSubset = run->dtd;
        run->lent = true;
        // An empty, unnamed internal subset: libxml2 validates attributes
        // and, at the end, references to IDs only where there is one, and
        // checks no root name against it.
        xmlCreateIntSubset(ctxt->myDoc, nullptr, nullptr, nullptr);
    }
    placedStartElement(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
    xmlNodePtr element = ctxt->node;
    if (!element || ctxt->inputNr != 1 || !ctxt->validate)
        return;
    const QByteArray name = qualifiedNameOf(element);
    xmlValidatePushElement(&ctxt->vctxt, ctxt->myDoc, element, BAD_CAST name.constData());
    checkRequiredAttributes(*run->collector, run->dtd, element);
}

// Gives up an ID's hold on the attribute that is about to be freed; the ID
// itself stays, for duplicates and references later in the document.
void releaseIds(xmlNodePtr node)
{
#if LIBXML_VERSION >= 21300
    for (xmlNodePtr n = node; n;) {
        if (n->type == XML_ELEMENT_NODE) {
            for (xmlAttrPtr a = n->properties; a; a = a->next) {
                if (a->id) {
                    a->id->attr = nullptr;
                    a->id = nullptr;
                }
            }
        }
        if (n->children && n->type == XML_ELEMENT_NODE) {
            n = n->children;
            continue;
        }
        while (n != node && !n->next)
            n = n->parent;
        if (n == node)
            break;
        n = n->next;
    }
#else
    // Before 2.13 an ID made while streaming keeps no hold on its attribute.
    Q_UNUSED(node);
#endif
}

void forcedEnd(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    xmlNodePtr element = ctxt->node;
    if (element && ctxt->validate && ctxt->inputNr == 1) {
        const QByteArray name = qualifiedNameOf(element);
        xmlValidatePopElement(&ctxt->vctxt, ctxt->myDoc, element, BAD_CAST name.constData());
    }
    // Its content was validated as it came; libxml2's check of the whole
    // element, which runs where there is an internal subset, would see
    // only what has not been freed.
    xmlDtdPtr subset = ctxt->myDoc ? ctxt->myDoc->intSubset : nullptr;
    if (subset)
        ctxt->myDoc->intSubset = nullptr;
    xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    if (subset)
        ctxt->myDoc->intSubset = subset;
    // The element has been validated: it and whatever came before it in its
    // parent are freed.
    xmlNodePtr parent = element ? element->parent : nullptr;
    if (!parent || parent->type != XML_ELEMENT_NODE || ctxt->inputNr != 1)
        return;
    while (xmlNodePtr child = parent->children) {
        xmlUnlinkNode(child);
        releaseIds(child);
        xmlFreeNode(child);
    }
}

void forcedCharacters(void *ctx, const xmlChar *text, int length)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->validate && ctxt->node && ctxt->inputNr == 1)
        xmlValidatePushCData(&ctxt->vctxt, text, length);
    xmlSAX2Characters(ctx, text, length);
}

void forcedCdata(void *ctx, const xmlChar *text, int length)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    if (ctxt->validate && ctxt->node && ctxt->inputNr == 1)
        xmlValidatePushCData(&ctxt->vctxt, text, length);
    xmlSAX2CDataBlock(ctx, text, length);
}

// A declaration of the document's own: it is validated on a tree instead.
void declaresItself(void *ctx)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    forcedRunOf(ctx)->declares = true;
    xmlStopParser(ctxt);
}
void forcedEntityDecl(void *ctx, const xmlChar *, int, const xmlChar *, const xmlChar *, xmlChar *)
{
    declaresItself(ctx);
}
void forcedAttributeDecl(void *ctx, const xmlChar *, const xmlChar *, int, int, const xmlChar *,
                         xmlEnumerationPtr tree)
{
    xmlFreeEnumeration(tree);
    declaresItself(ctx);
}
void forcedElementDecl(void *ctx, const xmlChar *, int, xmlElementContentPtr)
{
    declaresItself(ctx);
}
void forcedNotationDecl(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *)
{
    declaresItself(ctx);
}
void forcedUnparsedEntityDecl(void *ctx, const xmlChar *, const xmlChar *, const xmlChar *, const xmlChar *)
{
    declaresItself(ctx);
}
void ignoreSubset(void *, const xmlChar *, const xmlChar *, const xmlChar *) {}

const xmlSAXHandler &forcedHandler()
{
    static const xmlSAXHandler handler = [] {
        xmlSAXHandler h = treeHandler();
        h.internalSubset = ignoreSubset;
        h.externalSubset = nullptr;
        h.entityDecl = forcedEntityDecl;
        h.attributeDecl = forcedAttributeDecl;
        h.elementDecl = forcedElementDecl;
        h.notationDecl = forcedNotationDecl;
        h.unparsedEntityDecl = forcedUnparsedEntityDecl;
        h.startElementNs = forcedStart;
        h.endElementNs = forcedEnd;
        h.characters = forcedCharacters;
        h.ignorableWhitespace = forcedCharacters;
        h.cdataBlock = forcedCdata;
        return h;
    }();
    return handler;
}

#pragma GCC diagnostic pop

// Before 2.12, libxml2's dictionary stops growing at a few thousand
// buckets, and a document's table of IDs keys each ID through it: a
// million IDs then cost minutes. Without the dictionary the table grows as
// it fills.
#if LIBXML_VERSION < 21200
constexpr int kIdsWithoutDictionary = XML_PARSE_NODICT;
#else
constexpr int kIdsWithoutDictionary = 0;
#endif

// ---- streaming through libxml2's reader (RELAX NG, large documents' DTDs) --

void readThrough(xmlTextReaderPtr reader, const std::atomic<bool> *stop)
{
    int n = 0;
    while (xmlTextReaderRead(reader) == 1) {
        if ((++n & 0xFFF) == 0 && stop && stop->load(std::memory_order_relaxed))
            return;
    }
}

void readerError(void *data, LibxmlError error)
{
    static_cast<Collector *>(data)->take(error);
}

// RELAX NG's reader gives some errors without a place: they are about the
// element the reader is on, and are placed at its start tag.
struct ReaderErrors
{
    Collector *collector = nullptr;
    xmlTextReaderPtr reader = nullptr;
    // An interleave's refusal of an element not yet placed: its record, and
    // the element's name.
    qsizetype unplaced = -1;
    QByteArray unplacedName;
};

// The most nodes looked at to find the element an interleave refused.
constexpr int kMostNodesSearched = 1 << 20;

// "Extra element NAME in interleave" comes from validating the reader's
// element whole, and may be about any element below it: the one element of
// that name below it, or none when there are more (the line is then not
// known, rather than the line of an element that is not the one).
xmlNodePtr onlyElementNamed(xmlNodePtr top, const char *name)
{
    xmlNodePtr found = nullptr;
    int visited = 0;
    for (xmlNodePtr node = nextBelow(top, top); node && ++visited < kMostNodesSearched; node = nextBelow(node, top)) {
        if (node->type == XML_ELEMENT_NODE && qstrcmp(reinterpret_cast<const char *>(node->name), name) == 0) {
            if (found)
                return nullptr;
            found = node;
        }
    }
    return visited < kMostNodesSearched ? found : nullptr;
}

void placedReaderError(void *data, LibxmlError error)
{
    auto *errors = static_cast<ReaderErrors *>(data);
    xmlNodePtr node = errors->reader ? xmlTextReaderCurrentNode(errors->reader) : nullptr;
    // The failure of the element's content that follows the refusal is
    // raised at the element the interleave stopped at: the refused one.
    if (auto *at = error ? static_cast<xmlNodePtr>(error->node) : nullptr;
        errors->unplaced >= 0 && at && at->type == XML_ELEMENT_NODE
        && errors->unplacedName == reinterpret_cast<const char *>(at->name)) {
        errors->collector->placeAt(errors->unplaced, at);
        errors->unplaced = -1;
    }
    if (error && error->domain == XML_FROM_RELAXNGV && error->code == XML_RELAXNG_ERR_INTEREXTRA && error->str1) {
        auto *at = static_cast<xmlNodePtr>(error->node);
        if (!at || at->type != XML_ELEMENT_NODE)
            at = node;
        if (at && at->type == XML_ELEMENT_NODE) {
            xmlError placed = *error;
            placed.node = onlyElementNamed(at, error->str1);
            placed.line = placed.node ? static_cast<int>(xmlGetLineNo(static_cast<xmlNodePtr>(placed.node))) : 0;
            const qsizetype before = errors->collector->recordCount();
            errors->collector->take(&placed);
            if (!placed.node && errors->collector->recordCount() > before) {
                errors->unplaced = before;
                errors->unplacedName = error->str1;
            }
            return;
        }
    }
    if (!error || error->line > 0 || error->node || !node || node->type != XML_ELEMENT_NODE) {
        errors->collector->take(error);
        return;
    }
    const Anchor anchor{static_cast<qint32>(xmlGetLineNo(node)), 0,
                        qualifiedName(node->name, node->ns ? node->ns->prefix : nullptr)};
    const Anchor *outer = errors->collector->current;
    errors->collector->current = &anchor;
    errors->collector->take(error);
    errors->collector->current = outer;
}

// The tree and the reader keep each node's line, past 65,535 too.
xmlTextReaderPtr openReader(OpenedDocument &document, int options)
{
    return xmlReaderForIO(InputFeed::read, nullptr, document.feed.get(), document.native.constData(), nullptr,
                          options | XML_PARSE_BIG_LINES);
}

} // namespace

xmlNodePtr nextBelow(xmlNodePtr node, const xmlNode *top)
{
    if (node->type == XML_ELEMENT_NODE && node->children)
        return node->children;
    while (node && node != top && !node->next)
        node = node->parent;
    return node && node != top ? node->next : nullptr;
}

// ---- XML Schema following the check's own parse ---------------------------

struct XsdFollower::Private
{
    std::shared_ptr<const CompiledSchema> schema;
    QString name;
    ValidityOutcome outcome;
    Collector collector;
    xmlSchemaValidCtxtPtr valid = nullptr;
    xmlSchemaSAXPlugPtr plug = nullptr;
    xmlParserCtxtPtr ctxt = nullptr;
    XsdRun run;
    // The plugged handlers, which the anchors' handlers call on.
    startElementNsSAX2Func start = nullptr;
    endElementNsSAX2Func end = nullptr;
    bool rootSeen = false;

    Private(std::shared_ptr<const CompiledSchema> s, const QString &documentName)
        : schema(std::move(s)), name(documentName), collector(outcome, documentName, nativePath(documentName))
    {
    }
};

namespace {

// The follower of the parse under way on this thread.
thread_local XsdFollower::Private *t_following = nullptr;

void followStart(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri, int nbNamespaces,
                 const xmlChar **namespaces, int nbAttributes, int nbDefaulted, const xmlChar **attributes)
{
    XsdFollower::Private *f = t_following;
    const bool root = f->run.open.empty() && !f->rootSeen;
    f->rootSeen = true;
    f->run.open.push_back(anchorAtTag(f->ctxt, qualifiedName(localname, prefix), f->run.current));
    f->run.current = f->run.open.back();
    if (root)
        startWithXmlBinding(f->start, ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes,
                            nbDefaulted, attributes);
    else
        f->start(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted, attributes);
}

void followEnd(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri)
{
    XsdFollower::Private *f = t_following;
    if (!f->run.open.empty()) {
        f->run.current = f->run.open.back();
        f->run.open.pop_back();
    }
    f->end(ctx, localname, prefix, uri);
}

} // namespace

XsdFollower::XsdFollower(std::shared_ptr<const CompiledSchema> schema, const QString &name)
    : d(std::make_unique<Private>(std::move(schema), name))
{
}

XsdFollower::~XsdFollower()
{
    detach();
    if (d->valid)
        xmlSchemaFreeValidCtxt(d->valid);
}

void XsdFollower::attach(void *parserContext)
{
    d->ctxt = static_cast<xmlParserCtxtPtr>(parserContext);
    d->valid = xmlSchemaNewValidCtxt(d->schema->xsd);
    if (!d->valid) {
        d->outcome.failure = QStringLiteral("Out of memory");
        return;
    }
    xmlSchemaSetValidStructuredErrors(d->valid, structuredHandler(onError), &d->collector);
    d->collector.current = &d->run.current;
    d->plug = xmlSchemaSAXPlug(d->valid, &d->ctxt->sax, &d->ctxt->userData);
    if (!d->plug) {
        d->outcome.failure = QStringLiteral("Out of memory");
        return;
    }
    d->start = d->ctxt->sax->startElementNs;
    d->end = d->ctxt->sax->endElementNs;
    d->ctxt->sax->startElementNs = followStart;
    d->ctxt->sax->endElementNs = followEnd;
    t_following = d.get();
}

void XsdFollower::detach()
{
    if (d->plug) {
        d->ctxt->sax->startElementNs = d->start;
        d->ctxt->sax->endElementNs = d->end;
        xmlSchemaSAXUnplug(d->plug);
        d->plug = nullptr;
        t_following = nullptr;
        if (d->outcome.errors.isEmpty() && d->outcome.moreErrors == 0 && xmlSchemaIsValid(d->valid) != 1) {
            ParseErrorRecord record;
            record.reason = QStringLiteral("The document is not valid against its schema\n");
            record.url = d->name;
            d->outcome.errors.append(record);
            d->outcome.anchors.append(QByteArray());
        }
    }
}

ValidityOutcome XsdFollower::takeOutcome()
{
    detach();
    return std::move(d->outcome);
}

ValidityOutcome validateWithXsd(const DocumentSource &source, const CompiledSchema &schema, const ReadingRules &rules,
                                const std::atomic<bool> *stop)
{
    ValidityOutcome outcome;
    OpenedDocument document;
    if (!document.open(source, stop, outcome))
        return outcome;
    Collector collector(outcome, source.name, document.native);
    ReadingScope scope(ReadingScope::Phase::Document, rules);
    ThreadErrors routed(onError, &collector);

    xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(schema.xsd);
    if (!valid) {
        outcome.failure = QStringLiteral("Out of memory");
        return outcome;
    }
    xmlSchemaSetValidStructuredErrors(valid, structuredHandler(onError), &collector);
    XsdRun run;
    run.collector = &collector;
    collector.current = &run.current;
    Parse parse;
    if (!parse.create(streamHandler(), document, parserOptionsFor(document.encoding) | XML_PARSE_NOENT, run)) {
        xmlSchemaFreeValidCtxt(valid);
        outcome.failure = QStringLiteral("Out of memory");
        return outcome;
    }
    xmlSchemaSAXPlugPtr plug = xmlSchemaSAXPlug(valid, &parse.ctxt->sax, &parse.ctxt->userData);
    if (!plug) {
        xmlSchemaFreeValidCtxt(valid);
        outcome.failure = QStringLiteral("Out of memory");
        return outcome;
    }
    run.plugged = parse.ctxt->sax->startElementNs;
    parse.ctxt->sax->startElementNs = xsdRootStart;
    t_xsdRun = &run;
    parse.run(document);
    t_xsdRun = nullptr;
    parse.ctxt->sax->startElementNs = run.plugged;
    xmlSchemaSAXUnplug(plug);
    const bool valid0 = xmlSchemaIsValid(valid) == 1;
    xmlSchemaFreeValidCtxt(valid);
    if (!document.finished(outcome))
        return outcome;
    // What the scope refused is the DOCTYPE's DTD (the schema was compiled
    // before): not the schema the document is held to.
    outcome.unreadDtd = scope.refusal();
    outcome.refusedEntities = scope.refusedEntities();
    if (!valid0 && outcome.errors.isEmpty() && outcome.moreErrors == 0 && outcome.problem.isEmpty()) {
        collector.current = nullptr;
        ParseErrorRecord record;
        record.reason = QStringLiteral("The document is not valid against its schema\n");
        record.url = source.name;
        outcome.errors.append(record);
        outcome.anchors.append(QByteArray());
    }
    return outcome;
}

ValidityOutcome validateWithRelaxNg(const DocumentSource &source, const CompiledSchema &schema,
                                    const ReadingRules &rules, const std::atomic<bool> *stop)
{
    ValidityOutcome outcome;
    OpenedDocument document;
    if (!document.open(source, stop, outcome))
        return outcome;
    Collector collector(outcome, source.name, document.native);
    ReadingScope scope(ReadingScope::Phase::Document, rules);
    ThreadErrors routed(onError, &collector);
    xmlTextReaderPtr reader = openReader(document, parserOptionsFor(document.encoding) | XML_PARSE_NOENT);
    if (!reader) {
        outcome.failure = QStringLiteral("Out of memory");
        return outcome;
    }
    ReaderErrors errors{&collector, reader, -1, {}};
    xmlTextReaderSetStructuredErrorHandler(reader, placedReaderError, &errors);
    if (xmlTextReaderRelaxNGSetSchema(reader, schema.relaxNg) != 0) {
        xmlFreeTextReader(reader);
        outcome.problem = QStringLiteral("The RELAX NG schema %1 could not be applied").arg(schema.file);
        return outcome;
    }
    readThrough(reader, stop);
    bool valid = xmlTextReaderIsValid(reader) == 1;
    // The reader validates element by element and frees each once passed,
    // so libxml2 never makes the last check of a schema's IDs: that every
    // IDREF names an ID of the document. A document whose schema has
    // references is validated again on its whole tree, where libxml2 does
    // (up to a size whose tree fits a checking process's memory; a larger
    // one keeps the reader's verdict, as libxml2's own streaming gives).
    const bool references = schema.relaxNgIdReferences && document.file.size() <= kRelaxNgTreeLimitBytes;
    xmlFreeTextReader(reader);
    if (references && (!stop || !stop->load()) && document.finished(outcome)) {
        outcome = ValidityOutcome();
        OpenedDocument whole;
        if (!whole.open(source, stop, outcome))
            return outcome;
        Collector treeCollector(outcome, source.name, whole.native);
        ThreadErrors treeRouted(onError, &treeCollector);
        xmlDocPtr tree = xmlReadIO(InputFeed::read, nullptr, whole.feed.get(), whole.native.constData(), nullptr,
                                   parserOptionsFor(whole.encoding) | XML_PARSE_NOENT | XML_PARSE_BIG_LINES);
        xmlRelaxNGValidCtxtPtr validation = tree ? xmlRelaxNGNewValidCtxt(schema.relaxNg) : nullptr;
        if (!validation) {
            if (tree)
                xmlFreeDoc(tree);
            outcome.failure = QStringLiteral("Out of memory");
            return outcome;
        }
        xmlRelaxNGSetValidStructuredErrors(validation, structuredHandler(readerError), &treeCollector);
        valid = xmlRelaxNGValidateDoc(validation, tree) == 0;
        xmlRelaxNGFreeValidCtxt(validation);
        xmlFreeDoc(tree);
        if (!whole.finished(outcome))
            return outcome;
    } else if (!document.finished(outcome)) {
        return outcome;
    }
    if (stop && stop->load()) {
        outcome.stopped = true;
        return outcome;
    }
    outcome.unreadDtd = scope.refusal(); // as against an XML Schema
    outcome.refusedEntities = scope.refusedEntities();
    if (!valid && outcome.errors.isEmpty() && outcome.moreErrors == 0 && outcome.problem.isEmpty()) {
        ParseErrorRecord record;
        record.reason = QStringLiteral("The document is not valid against its schema\n");
        record.url = source.name;
        outcome.errors.append(record);
        outcome.anchors.append(QByteArray());
    }
    return outcome;
}

namespace {

// The document's size as the system gives it; 0 when it cannot be told
// (the open that follows then says why).
qint64 sizeOf(const DocumentSource &source)
{
    if (source.fd < 0)
        return fileSystem().status(FilePath::fromText(source.name)).size;
    struct stat st {};
    return ::fstat(source.fd, &st) == 0 ? static_cast<qint64>(st.st_size) : 0;
}

// What a validation's reading scope found, once the parse is over.
bool finishOutcome(const OpenedDocument &document, const ReadingScope &scope, ValidityOutcome &outcome)
{
    if (!document.finished(outcome))
        return false;
    if (!scope.refusal().isEmpty() && outcome.problem.isEmpty())
        outcome.problem = scope.refusal();
    outcome.refusedEntities = scope.refusedEntities();
    return true;
}

// A large document against a DTD named from outside, streaming (see
// ForcedDtdRun); false, with nothing in the outcome, when the document
// declares something itself and is to be validated on a tree.
bool streamForcedDtd(const DocumentSource &source, const DtdChoice &choice, const ReadingRules &rules,
                     const std::atomic<bool> *stop, ValidityOutcome &outcome)
{
    OpenedDocument document;
    if (!document.open(source, stop, outcome))
        return true;
    if (document.file.size() <= kDtdTreeLimitBytes)
        return false;
    Collector collector(outcome, source.name, document.native);
    ForcedDtdRun run;
    run.collector = &collector;
    QString problem;
    run.dtd = SchemaCache::threadDtd(choice.file, choice.rules ? *choice.rules : rules, problem);
    if (!run.dtd) {
        outcome.problem = problem;
        return true;
    }
    ReadingScope scope(ReadingScope::Phase::Document, rules);
    ThreadErrors routed(onError, &collector);
    Parse parse;
    if (!parse.create(forcedHandler(), document,
                      parserOptionsFor(document.encoding) | XML_PARSE_DTDVALID | XML_PARSE_BIG_LINES | XML_PARSE_NODICT,
                      run)) {
        outcome.failure = QStringLiteral("Out of memory");
        return true;
    }
    // An ID or a reference made while streaming is then kept by its value,
    // not by its attribute, which is freed.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    parse.ctxt->parseMode = XML_PARSE_READER;
#pragma GCC diagnostic pop
    parse.run(document);
    if (run.lent) {
        SchemaCache::releaseDtdUse(run.dtd);
        parse.ctxt->myDoc->extSubset = nullptr;
    }
    if (run.declares) {
        outcome = ValidityOutcome();
        return false;
    }
    finishOutcome(document, scope, outcome);
    return true;
}

} // namespace

ValidityOutcome validateWithDtd(const DocumentSource &source, const DtdChoice &choice, const ReadingRules &rules,
                                const std::atomic<bool> *stop)
{
    ValidityOutcome outcome;
    // A large document streams: against a DTD named from outside as the
    // parse goes, with its own DTD through the reader, which reads the DTD
    // for it.
    if (choice.forced && sizeOf(source) > kDtdTreeLimitBytes && streamForcedDtd(source, choice, rules, stop, outcome))
        return outcome;
    OpenedDocument document;
    if (!document.open(source, stop, outcome))
        return outcome;
    Collector collector(outcome, source.name, document.native);
    const int baseOptions = parserOptionsFor(document.encoding) | kIdsWithoutDictionary;
    if (!choice.forced && document.file.size() > kDtdTreeLimitBytes) {
        ReadingScope scope(ReadingScope::Phase::Document, rules);
        ThreadErrors routed(onError, &collector);
        xmlTextReaderPtr reader = openReader(document, baseOptions | XML_PARSE_DTDLOAD | XML_PARSE_DTDVALID);
        if (!reader) {
            outcome.failure = QStringLiteral("Out of memory");
            return outcome;
        }
        xmlTextReaderSetStructuredErrorHandler(reader, readerError, &collector);
        readThrough(reader, stop);
        xmlFreeTextReader(reader);
        finishOutcome(document, scope, outcome);
        return outcome;
    }

    DtdRun run;
    run.collector = &collector;
    run.declaresNamespaces = choice.declaresNamespaces;
    if (!choice.file.isEmpty()) {
        QString problem;
        run.dtd = SchemaCache::threadDtd(choice.file, choice.rules ? *choice.rules : rules, problem);
        if (!run.dtd) {
            outcome.problem = problem;
            return outcome;
        }
    }
    ReadingScope scope(ReadingScope::Phase::Document, rules);
    ThreadErrors routed(onError, &collector);
    Parse parse;
    // The document's own DTD is validated against while it is parsed; one
    // named from outside, once it is whole (its DOCTYPE is then ignored).
    const int options = (choice.forced ? baseOptions : baseOptions | XML_PARSE_DTDVALID) | XML_PARSE_BIG_LINES;
    xmlSAXHandler handler = treeHandler();
    if (choice.forced)
        handler.externalSubset = nullptr;
    if (!parse.create(handler, document, options, run)) {
        outcome.failure = QStringLiteral("Out of memory");
        return outcome;
    }
    parse.run(document);
    if (choice.forced && parse.ctxt->myDoc && run.dtd) {
        xmlValidCtxtPtr valid = xmlNewValidCtxt();
        if (valid) {
            xmlValidateDtd(valid, parse.ctxt->myDoc, run.dtd);
            xmlFreeValidCtxt(valid);
        }
    }
    detachDtd(parse.ctxt, run);
    finishOutcome(document, scope, outcome);
    return outcome;
}

} // namespace vardenix
