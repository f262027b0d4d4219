#include "check/CheckState.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

// What libxml2's versions (2.9 to 2.15) say differently about the same
// document, said alike, so that every supported system gives one verdict
// and one record.

namespace vardenix::detail {

void correctReason(ParseErrorRecord &record, const CheckState &state)
{
    // A document that ends inside its DOCTYPE's internal subset: 2.9 blames
    // a markup declaration, later versions the subset's content.
    const bool subsetError =
        (record.errorCode == XML_ERR_INTERNAL_ERROR && record.reason.contains(QLatin1String("xmlParseInternalSubset")))
#if LIBXML_VERSION >= 21300
        || record.errorCode == XML_ERR_INT_SUBSET_NOT_FINISHED
#endif
        ;
    if (subsetError && state.feed && state.feed->exhausted() && state.ctxt && state.ctxt->input
        && state.ctxt->input->cur >= state.ctxt->input->end) {
        record.errorCode = XML_ERR_DOCTYPE_NOT_FINISHED;
        record.reason = QStringLiteral("DOCTYPE internal subset not finished\n");
    }
    // Newer libxml2 points programmers to the call that lifts the bound;
    // the user is told what happened, the same in every version.
    if (record.reason.startsWith(QLatin1String("Maximum entity amplification factor exceeded")))
        record.reason = QStringLiteral("Maximum entity amplification factor exceeded\n");
    // libxml2 2.15 has no words of its own for this one.
    if (record.errorCode == XML_ERR_CDATA_NOT_FINISHED
        && record.reason.startsWith(QLatin1String("Unregistered error message")))
        record.reason = QStringLiteral("CData section not finished\n");
}

// XML 1.0 binds an undeclared entity to be a well-formedness error only in a
// document without a DTD, with an internal subset that holds no parameter
// entity reference, or with standalone="yes"; otherwise the declaration may
// be in what was not read. libxml2 before 2.13 forgets that the subset
// referenced a parameter entity when that entity is external and not read,
// and fails such a document. The reference is noted here as it is looked up.
xmlEntityPtr onGetParameterEntity(void *ctx, const xmlChar *name)
{
    xmlEntityPtr entity = xmlSAX2GetParameterEntity(ctx, name);
#if LIBXML_VERSION < 21300
    if (entity && entity->etype == XML_EXTERNAL_PARAMETER_ENTITY)
        static_cast<xmlParserCtxtPtr>(ctx)->hasPErefs = 1;
#endif
    return entity;
}

} // namespace vardenix::detail
