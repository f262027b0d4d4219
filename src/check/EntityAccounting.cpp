#include "check/CheckState.h"

#include <libxml/entities.h>
#include <libxml/parserInternals.h>

namespace vardenix::detail {


// libxml2 from 2.11 on fails a document whose entity references expand it
// more than five times over (past its first megabyte): "entity amplification",
// the shape of the billion laughs and of the quadratic blowup. Older versions
// accept the quadratic kind. The same bound is kept here for them, with the
// same arithmetic (each reference costs what its entity expands to, plus
// 20), so that every libxml2 gives the same verdict.
#if LIBXML_VERSION < 21100
constexpr quint64 kAllowedExpansion = 1000000;
constexpr quint64 kReferenceCost = 20;
constexpr quint64 kMaxAmplification = 5;
// XML_ERR_RESOURCE_LIMIT, the code newer versions give this failure.
constexpr int kResourceLimitCode = 114;

quint64 expandedSize(xmlParserCtxtPtr ctxt, CheckState &state, xmlEntityPtr entity, int depth = 0);

// Bytes that text with references expands to.
quint64 expandedText(xmlParserCtxtPtr ctxt, CheckState &state, const char *text, qsizetype length, int depth)
{
    quint64 size = 0;
    forEachReference(
        text, length, [&](QByteArrayView run) { size += static_cast<quint64>(run.size()); },
        [&](const QByteArray &name, QByteArrayView written) {
            xmlEntityPtr entity = name.startsWith('#') || !ctxt->myDoc
                                      ? nullptr
                                      : xmlGetDocEntity(ctxt->myDoc, reinterpret_cast<const xmlChar *>(name.constData()));
            if (entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY)
                size += expandedSize(ctxt, state, entity, depth + 1) + kReferenceCost;
            else
                size += static_cast<quint64>(written.size());
        });
    return size;
}

quint64 expandedSize(xmlParserCtxtPtr ctxt, CheckState &state, xmlEntityPtr entity, int depth)
{
    const auto known = state.entitySizes.constFind(entity);
    if (known != state.entitySizes.constEnd())
        return *known;
    // A loop of entities is libxml2's own error; it is not counted twice.
    if (depth > 40 || !entity->content)
        return 0;
    const quint64 size = expandedText(ctxt, state, reinterpret_cast<const char *>(entity->content),
                                      static_cast<qsizetype>(std::strlen(reinterpret_cast<const char *>(entity->content))),
                                      depth);
    state.entitySizes.insert(entity, size);
    return size;
}

void addExpansion(xmlParserCtxtPtr ctxt, CheckState &state, quint64 bytes)
{
    state.expandedBytes += bytes;
    if (state.haveFatal || state.expandedBytes <= kAllowedExpansion || state.expandedBytes < state.nextAmplificationCheck)
        return;
    const auto read = static_cast<quint64>(fileOffset(ctxt));
    if (state.expandedBytes / kMaxAmplification <= read) {
        state.nextAmplificationCheck = read * kMaxAmplification + 1;
        return;
    }
    state.noteFatal(ownError(ctxt, kResourceLimitCode, QStringLiteral("Maximum entity amplification factor exceeded\n"),
                             state.url));
    xmlStopParser(ctxt);
}
#endif

// Each reference in the document's content, and in its attribute values.
void countReference(xmlParserCtxtPtr ctxt, const xmlChar *name)
{
#if LIBXML_VERSION < 21100
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (!state)
        return;
    // libxml2 hands over the entity's own name, so the same entity comes
    // with the same address.
    if (name != state->lastReference) {
        xmlEntityPtr entity = ctxt->myDoc ? xmlGetDocEntity(ctxt->myDoc, name) : nullptr;
        state->lastReference = name;
        state->lastReferenceCost = entity && entity->etype == XML_INTERNAL_GENERAL_ENTITY
                                       ? expandedSize(ctxt, *state, entity) + kReferenceCost
                                       : 0;
    }
    if (state->lastReferenceCost > 0)
        addExpansion(ctxt, *state, state->lastReferenceCost);
#else
    Q_UNUSED(ctxt);
    Q_UNUSED(name);
#endif
}

#if LIBXML_VERSION < 21100
[[gnu::noinline]] void countValueReferences(xmlParserCtxtPtr ctxt, CheckState &state, const char *value, const char *end)
{
    const quint64 expanded = expandedText(ctxt, state, value, end - value, 0);
    const quint64 written = static_cast<quint64>(end - value);
    if (expanded > written)
        addExpansion(ctxt, state, expanded - written);
}
#endif

void countAttributeReferences(xmlParserCtxtPtr ctxt, int nbAttributes, const xmlChar **attributes)
{
#if LIBXML_VERSION < 21100
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (!state)
        return;
    for (int i = 0; i < nbAttributes; ++i) {
        const auto *value = reinterpret_cast<const char *>(attributes[i * 5 + 3]);
        const auto *end = reinterpret_cast<const char *>(attributes[i * 5 + 4]);
        const char *at = value;
        while (at && at < end && *at != '&')
            ++at;
        if (at && at < end)
            countValueReferences(ctxt, *state, value, end);
    }
#else
    Q_UNUSED(ctxt);
    Q_UNUSED(nbAttributes);
    Q_UNUSED(attributes);
#endif
}

} // namespace vardenix::detail
