#include "check/CheckState.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

namespace vardenix::detail {

namespace {

// The document's own content needs no handling: the check builds no tree.
// The content of an internal entity is the exception. libxml2 parses it at
// its first reference, and keeps the result only when the handler built
// nodes for it; with nothing kept it parses the replacement text again at
// every reference, and a file of a few hundred kilobytes that references a
// large entity many times takes minutes. So while an entity's content is
// being parsed (the parser then has a current node, which the document
// itself never gets here) libxml2's own SAX2 handlers build those few nodes,
// once per entity.
bool inEntityContent(void *ctx)
{
    return static_cast<xmlParserCtxtPtr>(ctx)->node != nullptr;
}

// The text of an attribute value with its character and entity references
// replaced (internal entities only: nothing outside the document is read).
QByteArray expandReferences(xmlParserCtxtPtr ctxt, const QByteArray &text, int depth = 0)
{
    QByteArray out;
    forEachReference(
        text.constData(), text.size(), [&](QByteArrayView run) { out.append(run); },
        [&](const QByteArray &name, QByteArrayView written) {
            if (name.startsWith('#')) {
                bool ok = false;
                const uint code = name.startsWith("#x") ? name.mid(2).toUInt(&ok, 16) : name.mid(1).toUInt(&ok, 10);
                const char32_t c = static_cast<char32_t>(code);
                out.append(ok ? QString::fromUcs4(&c, 1).toUtf8() : written.toByteArray());
                return;
            }
            const auto *key = reinterpret_cast<const xmlChar *>(name.constData());
            xmlEntityPtr entity = ctxt->myDoc ? xmlGetDocEntity(ctxt->myDoc, key) : nullptr;
            if (!entity)
                entity = xmlGetPredefinedEntity(key);
            if (entity && entity->content && depth < 8
                && (entity->etype == XML_INTERNAL_GENERAL_ENTITY || entity->etype == XML_INTERNAL_PREDEFINED_ENTITY))
                out.append(expandReferences(ctxt, QByteArray(reinterpret_cast<const char *>(entity->content)), depth + 1));
            else
                out.append(written);
        });
    return out;
}

[[gnu::noinline]] void noteExpandedNamespaces(xmlParserCtxtPtr ctxt, CheckState &state, int nbNamespaces, const xmlChar **namespaces)
{
    for (int i = 0; i < nbNamespaces; ++i) {
        const auto *uri = reinterpret_cast<const char *>(namespaces[i * 2 + 1]);
        if (uri && std::strchr(uri, '&') && !state.expandedNamespaces.contains(uri))
            state.expandedNamespaces.insert(uri, expandReferences(ctxt, QByteArray(uri)));
    }
}

// Two attributes of one element with the same local name in the same
// namespace are one attribute given twice, whatever their prefixes. libxml2
// compares the namespace names it keeps by address; a name that came through
// an entity reference can be a second copy of the same text, and the
// duplicate then goes unnoticed. The names are compared as text here.
[[gnu::noinline]] void checkNamespacedDuplicates(xmlParserCtxtPtr ctxt, int nbAttributes, const xmlChar **attributes)
{
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (nbAttributes < 2 || !state || state->haveNamespaceError)
        return;
    const auto sameNamespace = [state](const xmlChar *a, const xmlChar *b) {
        if (xmlStrEqual(a, b))
            return true;
        if (state->expandedNamespaces.isEmpty())
            return false;
        const QByteArray x = reinterpret_cast<const char *>(a);
        const QByteArray y = reinterpret_cast<const char *>(b);
        return state->expandedNamespaces.value(x, x) == state->expandedNamespaces.value(y, y);
    };
    for (int i = 1; i < nbAttributes; ++i) {
        const xmlChar *name = attributes[i * 5];
        const xmlChar *uri = attributes[i * 5 + 2];
        if (!uri)
            continue;
        for (int j = 0; j < i; ++j) {
            const xmlChar *otherUri = attributes[j * 5 + 2];
            if (!otherUri || otherUri == uri || !xmlStrEqual(attributes[j * 5], name) || !sameNamespace(otherUri, uri))
                continue;
            const QByteArray rawUri = reinterpret_cast<const char *>(uri);
            state->namespaceError =
                ownError(ctxt, XML_NS_ERR_ATTRIBUTE_REDEFINED,
                         QStringLiteral("Namespaced Attribute %1 in '%2' redefined\n")
                             .arg(QString::fromUtf8(reinterpret_cast<const char *>(name)),
                                  QString::fromUtf8(state->expandedNamespaces.value(rawUri, rawUri))),
                         state->url);
            state->haveNamespaceError = true;
            state->namespaceErrorNumber = ++state->errorsSeen;
            return;
        }
    }
}

// The prefixes xml and xmlns and their namespace names are reserved
// (Namespaces in XML 1.0, 3). libxml2 holds a declaration written in a start
// tag to that, but lets one that comes from an ATTLIST default through: a
// binding it hands over breaks the rule only if it came that way.
[[gnu::noinline]] void checkReservedBindings(xmlParserCtxtPtr ctxt, int nbNamespaces, const xmlChar **namespaces)
{
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (!state || state->haveNamespaceError)
        return;
    static const xmlChar *const xmlnsNamespace = BAD_CAST "http://www.w3.org/2000/xmlns/";
    for (int i = 0; i < nbNamespaces; ++i) {
        const xmlChar *prefix = namespaces[2 * i];
        const xmlChar *uri = namespaces[2 * i + 1];
        const bool xmlPrefix = xmlStrEqual(prefix, BAD_CAST "xml");
        const bool xmlUri = xmlStrEqual(uri, XML_XML_NAMESPACE);
        const char *broken = nullptr;
        if (xmlPrefix && !xmlUri)
            broken = "xml namespace prefix mapped to wrong URI\n";
        else if (xmlUri && !prefix)
            broken = "xml namespace URI cannot be the default namespace\n";
        else if (xmlUri && !xmlPrefix)
            broken = "xml namespace URI mapped to wrong prefix\n";
        else if (xmlStrEqual(prefix, BAD_CAST "xmlns"))
            broken = "redefinition of the xmlns prefix is forbidden\n";
        else if (xmlStrEqual(uri, xmlnsNamespace))
            broken = "reuse of the xmlns namespace name is forbidden\n";
        if (!broken)
            continue;
        state->namespaceError = ownError(ctxt, XML_NS_ERR_XML_NAMESPACE, QString::fromLatin1(broken), state->url);
        state->haveNamespaceError = true;
        state->namespaceErrorNumber = ++state->errorsSeen;
        return;
    }
}

// From 2.13 on libxml2 drops an xml prefix that a default binds elsewhere
// without a word, so the declaration itself is looked at.
[[gnu::noinline]] void checkDefaultXmlBinding(xmlParserCtxtPtr ctxt, const xmlChar *localname, const xmlChar *prefix)
{
#if LIBXML_VERSION >= 21300
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (!state || state->haveNamespaceError || !ctxt->myDoc || !ctxt->myDoc->intSubset)
        return;
    xmlChar buffer[64];
    const xmlChar *element = xmlBuildQName(localname, prefix, buffer, sizeof buffer);
    const xmlAttributePtr declared = element ? xmlGetDtdQAttrDesc(ctxt->myDoc->intSubset, element, BAD_CAST "xml",
                                                                  BAD_CAST "xmlns")
                                             : nullptr;
    if (element && element != buffer && element != localname)
        xmlFree(const_cast<xmlChar *>(element));
    if (!declared || !declared->defaultValue || xmlStrEqual(declared->defaultValue, XML_XML_NAMESPACE))
        return;
    state->namespaceError = ownError(ctxt, XML_NS_ERR_XML_NAMESPACE,
                                     QStringLiteral("xml namespace prefix mapped to wrong URI\n"), state->url);
    state->haveNamespaceError = true;
    state->namespaceErrorNumber = ++state->errorsSeen;
#else
    Q_UNUSED(ctxt);
    Q_UNUSED(localname);
    Q_UNUSED(prefix);
#endif
}

// Nesting deeper than this fails a document; each level costs a few
// pointers in the parser, so a hostile file's nesting stays within tens of
// megabytes. (libxml2 from 2.12 on stops at 2048 levels itself.)
constexpr int kMaxDepth = 1000000;

// The root element starts: the internal subset, if any, has been read, so
// whether the document declares entities is known. libxml2 before 2.11
// bounds entity amplification only while its size limits hold; a document
// that declares no entities has nothing to amplify, and its values and text
// may then be of any size.
void rootStarts(xmlParserCtxtPtr ctxt, CheckState &state)
{
    state.rootStarted = true;
    state.declaresEntities = ctxt->myDoc && ctxt->myDoc->intSubset && ctxt->myDoc->intSubset->entities;
    state.declaresAttributes = ctxt->myDoc && ctxt->myDoc->intSubset && ctxt->myDoc->intSubset->attributes;
    if (state.hints && ctxt->myDoc && ctxt->myDoc->intSubset) {
        const xmlDtdPtr subset = ctxt->myDoc->intSubset;
        state.hints->hasInternalSubset = subset->elements || subset->attributes || subset->entities || subset->notations;
        state.hints->declaresEntities = state.declaresEntities > 0;
    }
#if LIBXML_VERSION < 21100
    if (!state.declaresEntities) {
        ctxt->options |= XML_PARSE_HUGE;
        if (ctxt->dict)
            xmlDictSetLimit(ctxt->dict, 0);
    }
#endif
}

constexpr char kSchemaInstance[] = "http://www.w3.org/2001/XMLSchema-instance";

QByteArray text(const xmlChar *from, const xmlChar *end)
{
    return QByteArray(reinterpret_cast<const char *>(from), end - from);
}

// The root element's names and its xsi attributes, for validation.
[[gnu::noinline]] void noteRoot(xmlParserCtxtPtr ctxt, CheckState &state, const xmlChar *localname,
                                const xmlChar *uri, int nbAttributes, const xmlChar **attributes)
{
    DocumentHints &hints = *state.hints;
    hints.rootName = reinterpret_cast<const char *>(localname);
    if (uri) {
        const QByteArray raw = reinterpret_cast<const char *>(uri);
        hints.rootNamespace = state.expandedNamespaces.value(raw, raw);
    }
    for (int i = 0; i < nbAttributes; ++i) {
        const xmlChar **attribute = attributes + i * 5;
        if (!attribute[2] || std::strcmp(reinterpret_cast<const char *>(attribute[2]), kSchemaInstance) != 0)
            continue;
        const QByteArray value = expandReferences(ctxt, text(attribute[3], attribute[4]));
        if (xmlStrEqual(attribute[0], BAD_CAST "schemaLocation"))
            hints.schemaLocation = value;
        else if (xmlStrEqual(attribute[0], BAD_CAST "noNamespaceSchemaLocation"))
            hints.noNamespaceSchemaLocation = value;
    }
}

// <?xml-model href="..." type="..." schematypens="..."?> before the root.
[[gnu::noinline]] void noteModel(xmlParserCtxtPtr ctxt, CheckState &state, const xmlChar *data)
{
    DocumentHints::Model model;
    const QByteArray pseudo = data ? QByteArray(reinterpret_cast<const char *>(data)) : QByteArray();
    qsizetype at = 0;
    while (at < pseudo.size()) {
        while (at < pseudo.size() && std::strchr(" \t\r\n", pseudo[at]))
            ++at;
        const qsizetype equals = pseudo.indexOf('=', at);
        if (equals < 0)
            break;
        const QByteArray name = pseudo.mid(at, equals - at).trimmed();
        qsizetype open = equals + 1;
        while (open < pseudo.size() && std::strchr(" \t\r\n", pseudo[open]))
            ++open;
        if (open >= pseudo.size() || (pseudo[open] != '"' && pseudo[open] != '\''))
            break;
        const qsizetype close = pseudo.indexOf(pseudo[open], open + 1);
        if (close < 0)
            break;
        const QByteArray value = expandReferences(ctxt, pseudo.mid(open + 1, close - open - 1));
        if (name == "href")
            model.href = value;
        else if (name == "type")
            model.type = value;
        else if (name == "schematypens")
            model.schemaTypeNamespace = value;
        at = close + 1;
    }
    state.hints->models.append(model);
}

[[gnu::noinline]] void tooDeep(xmlParserCtxtPtr ctxt, CheckState &state)
{
    if (!state.haveFatal)
        state.noteFatal(ownError(ctxt, XML_ERR_INTERNAL_ERROR,
                                 QStringLiteral("Excessive depth in document: %1 use XML_PARSE_HUGE option\n")
                                     .arg(state.depth),
                                 state.url));
    xmlStopParser(ctxt);
}

void onStartElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                    int nbNamespaces, const xmlChar **namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar **attributes)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (state && !inEntityContent(ctx)) {
        if (!state->rootStarted) {
            if (nbNamespaces > 0)
                noteExpandedNamespaces(ctxt, *state, nbNamespaces, namespaces);
            if (state->hints)
                noteRoot(ctxt, *state, localname, uri, nbAttributes, attributes);
            rootStarts(ctxt, *state);
        }
        if (++state->depth > kMaxDepth) {
            tooDeep(ctxt, *state);
            return;
        }
    }
    if (nbNamespaces > 0 && state) {
        noteExpandedNamespaces(ctxt, *state, nbNamespaces, namespaces);
        checkReservedBindings(ctxt, nbNamespaces, namespaces);
    }
    if (state && state->declaresAttributes)
        checkDefaultXmlBinding(ctxt, localname, prefix);
    // libxml2 finds duplicates whose namespace names are the same text as
    // written; only names written with references need a second look.
    if (nbAttributes > 1 && state && !state->expandedNamespaces.isEmpty())
        checkNamespacedDuplicates(ctxt, nbAttributes, attributes);
    // Only a document that declares entities can reference them.
    if (nbAttributes > 0 && state && state->declaresEntities > 0 && !inEntityContent(ctx))
        countAttributeReferences(ctxt, nbAttributes, attributes);
    if (inEntityContent(ctx))
        xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                              attributes);
}

void onEndElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri)
{
    if (inEntityContent(ctx))
        xmlSAX2EndElementNs(ctx, localname, prefix, uri);
    else if (CheckState *state = stateOf(ctx))
        --state->depth;
}

void onCharacters(void *ctx, const xmlChar *text, int length)
{
    if (inEntityContent(ctx))
        xmlSAX2Characters(ctx, text, length);
}

void onCData(void *ctx, const xmlChar *text, int length)
{
    if (inEntityContent(ctx))
        xmlSAX2CDataBlock(ctx, text, length);
}

void onReference(void *ctx, const xmlChar *name)
{
    if (inEntityContent(ctx))
        xmlSAX2Reference(ctx, name);
    else
        countReference(static_cast<xmlParserCtxtPtr>(ctx), name);
}

void onComment(void *ctx, const xmlChar *text)
{
    if (inEntityContent(ctx))
        xmlSAX2Comment(ctx, text);
}

void onProcessingInstruction(void *ctx, const xmlChar *target, const xmlChar *data)
{
    if (inEntityContent(ctx)) {
        xmlSAX2ProcessingInstruction(ctx, target, data);
        return;
    }
    CheckState *state = stateOf(ctx);
    if (state && state->hints && !state->rootStarted && xmlStrEqual(target, BAD_CAST "xml-model"))
        noteModel(static_cast<xmlParserCtxtPtr>(ctx), *state, data);
}

// libxml2 before 2.14 reads "<!DOCTYPEr" as a DOCTYPE named r; XML 1.0
// requires a blank after the keyword.
void onInternalSubset(void *ctx, const xmlChar *name, const xmlChar *externalId, const xmlChar *systemId)
{
#if LIBXML_VERSION < 21400
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    CheckState *state = stateOf(ctx);
    xmlParserInputPtr input = ctxt->input;
    if (state && !state->haveFatal && ctxt->inputNr == 1 && input && input->base && input->cur) {
        // The keyword is the first "<!DOCTYPE" outside the comments and
        // processing instructions before it; the same text may stand in a
        // comment before it or in its own system literal.
        const char keyword[] = "<!DOCTYPE";
        const qsizetype length = sizeof keyword - 1;
        const xmlChar *end = input->cur;
        const auto startsWith = [end](const xmlChar *at, const char *text, qsizetype n) {
            return end - at >= n && std::memcmp(at, text, static_cast<size_t>(n)) == 0;
        };
        const auto after = [end](const xmlChar *from, const char *close) -> const xmlChar * {
            for (const xmlChar *at = from; end - at >= 2; ++at) {
                if (at[0] == close[0] && at[1] == close[1] && (close[2] == 0 || (end - at >= 3 && at[2] == close[2])))
                    return at + (close[2] == 0 ? 2 : 3);
            }
            return nullptr;
        };
        for (const xmlChar *at = input->base; at && end - at > length;) {
            if (startsWith(at, "<!--", 4)) {
                at = after(at + 4, "-->");
                continue;
            }
            if (startsWith(at, "<?", 2)) {
                at = after(at + 2, "?>");
                continue;
            }
            if (!startsWith(at, keyword, length)) {
                ++at;
                continue;
            }
            const xmlChar next = at[length];
            if (next != ' ' && next != '\t' && next != '\r' && next != '\n') {
                ParseErrorRecord record = ownError(ctxt, XML_ERR_SPACE_REQUIRED,
                                                   QStringLiteral("Space required after 'DOCTYPE'\n"), state->url);
                placeAtToken(record, ctxt, *state);
                state->noteFatal(record);
                xmlStopParser(ctxt);
                return;
            }
            break;
        }
    }
#endif
    if (CheckState *noted = stateOf(ctx); noted && noted->hints) {
        const auto bytes = [](const xmlChar *text) {
            return text ? QByteArray(reinterpret_cast<const char *>(text)) : QByteArray();
        };
        noted->hints->hasDoctype = true;
        noted->hints->doctypeName = bytes(name);
        noted->hints->publicId = bytes(externalId);
        noted->hints->systemId = bytes(systemId);
    }
    xmlSAX2InternalSubset(ctx, name, externalId, systemId);
}

// libxml2 before 2.13 takes a NUL byte after the root element for the end
// of the input, and the rest of the file goes unread. A document ends only
// where its file does.
void onEndDocument(void *ctx)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    CheckState *state = stateOf(ctx);
    if (state && !state->haveFatal && ctxt->wellFormed && ctxt->input && state->feed
        && (ctxt->input->cur < ctxt->input->end || !state->feed->exhausted()))
        state->noteFatal(ownError(ctxt, XML_ERR_DOCUMENT_END, QStringLiteral("Extra content at the end of the document\n"),
                                  state->url));
    xmlSAX2EndDocument(ctx);
}

} // namespace

const xmlSAXHandler &checkHandler()
{
    static const xmlSAXHandler handler = [] {
        xmlSAXHandler h;
        std::memset(&h, 0, sizeof h);
        // libxml2's own SAX2 handlers keep the internal subset (entity,
        // attribute and notation declarations), which well-formedness needs.
        xmlSAXVersion(&h, 2);
        h.endDocument = onEndDocument;
        h.internalSubset = onInternalSubset;
        h.startElementNs = onStartElement;
        h.endElementNs = onEndElement;
        h.characters = onCharacters;
        h.ignorableWhitespace = onCharacters;
        h.cdataBlock = onCData;
        h.reference = onReference;
        h.comment = onComment;
        h.processingInstruction = onProcessingInstruction;
        h.getParameterEntity = onGetParameterEntity;
        h.warning = nullptr;
        h.error = nullptr;
        h.fatalError = nullptr;
        h.serror = onParserError;
        return h;
    }();
    return handler;
}

} // namespace vardenix::detail
