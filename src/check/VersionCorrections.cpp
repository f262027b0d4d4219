#include "check/CheckState.h"

#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/parserInternals.h>

// What libxml2's versions (2.9 to 2.15) say differently about the same
// document, said alike, so that every supported system gives one verdict
// and one record.

namespace vardenix::detail {

#if LIBXML_VERSION >= 20912 && LIBXML_VERSION < 21300
// What libxml2 keeps of each open element while pushing: its layout from
// 2.9.12 on (the headers only name the type).
struct OpenTag
{
    const xmlChar *prefix;
    const xmlChar *URI;
    int line;
    int nsNr;
};
#endif

// libxml2 before 2.13, told that a pushed document ends while it is still
// inside an element, says "Extra content at the end of the document", the
// opposite of the truth. Its document parser, and every later version, say
// that the data ended early and name the open element; so does the record.
void correctEarlyEnd(ParseErrorRecord &record, xmlParserCtxtPtr ctxt, const CheckState &state)
{
#if LIBXML_VERSION >= 20912 && LIBXML_VERSION < 21300
    if (!state.finishing || record.errorCode != XML_ERR_DOCUMENT_END || ctxt->instate == XML_PARSER_EOF
        || ctxt->instate == XML_PARSER_EPILOG)
        return;
    if (ctxt->nameNr > 0 && ctxt->nameTab && ctxt->pushTab) {
        const auto *open = reinterpret_cast<const OpenTag *>(ctxt->pushTab);
        record.errorCode = XML_ERR_TAG_NOT_FINISHED;
        record.reason = QStringLiteral("Premature end of data in tag %1 line %2\n")
                            .arg(QString::fromUtf8(reinterpret_cast<const char *>(ctxt->nameTab[ctxt->nameNr - 1])))
                            .arg(open[ctxt->nameNr - 1].line);
    } else {
        record.errorCode = XML_ERR_DOCUMENT_EMPTY;
        record.reason = ctxt->instate == XML_PARSER_START ? QStringLiteral("Document is empty\n")
                                                          : QStringLiteral("Start tag expected, '<' not found\n");
    }
#else
    Q_UNUSED(record);
    Q_UNUSED(ctxt);
    Q_UNUSED(state);
#endif
}

void correctReason(ParseErrorRecord &record)
{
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
