#include "check/CheckState.h"
#include "check/DocumentCheck.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

namespace vardenix::detail {

// The faulty line around the parser's current position, as text.
QString sourceLine(xmlParserInputPtr input)
{
    if (!input || !input->base || !input->cur || !input->end || input->end <= input->base)
        return {};
    const xmlChar *base = input->base;
    const xmlChar *end = input->end;
    const xmlChar *cur = input->cur < end ? input->cur : end;
    // Standing on the line break (or the end) means the error is on the line before it.
    if (cur > base && (cur == end || *cur == '\n' || *cur == '\r'))
        --cur;
    if (cur > base && *cur == '\n' && cur[-1] == '\r')
        --cur;
    const xmlChar *start = cur;
    while (start > base && start[-1] != '\n' && start[-1] != '\r')
        --start;
    const xmlChar *stop = cur;
    while (stop < end && *stop != '\n' && *stop != '\r')
        ++stop;

    QString line = QString::fromUtf8(reinterpret_cast<const char *>(start), stop - start);
    const qsizetype column = QString::fromUtf8(reinterpret_cast<const char *>(start), cur - start).size();
    for (QChar &c : line) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QChar(QChar::ReplacementCharacter);
    }
    if (line.size() <= kMaxSourceTextChars)
        return line;

    // Keep a window around the error, marked where it was cut.
    const QString mark = QStringLiteral("[...]");
    const qsizetype keep = kMaxSourceTextChars - 2 * mark.size();
    qsizetype from = qBound<qsizetype>(0, column - keep / 2, line.size() - keep);
    QString shortened = line.mid(from, keep);
    if (from > 0)
        shortened.prepend(mark);
    if (from + keep < line.size())
        shortened.append(mark);
    return shortened;
}

// Byte offset in the file of the parser's current position.
qint32 fileOffset(xmlParserCtxtPtr ctxt)
{
    long offset = -1;
#if LIBXML_VERSION >= 21400
    unsigned long position = 0;
    if (xmlCtxtGetInputPosition(ctxt, 0, nullptr, nullptr, nullptr, &position) == 0)
        offset = static_cast<long>(position);
#else
    if (ctxt->inputNr <= 1)
        offset = xmlByteConsumed(ctxt);
#endif
    if (offset < 0 && ctxt->inputNr >= 1 && ctxt->inputTab[0]) {
        xmlParserInputPtr top = ctxt->inputTab[0];
        offset = static_cast<long>(top->consumed) + static_cast<long>(top->cur - top->base);
    }
    if (offset < 0)
        return 0;
    return offset > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<qint32>(offset);
}


void recordError(ParseErrorRecord &record, xmlParserCtxtPtr ctxt, const xmlError *error, const QString &url)
{
    record.errorCode = error->code;
    record.reason = QString::fromUtf8(error->message ? error->message : "");
    // libxml2's messages end in a line break, which the failure description
    // relies on; the few that lack one (in newer versions) are given one.
    if (!record.reason.endsWith(QLatin1Char('\n')))
        record.reason += QLatin1Char('\n');
    record.line = error->line;
    record.linepos = error->int2;
    record.filepos = fileOffset(ctxt);
    xmlParserInputPtr input = ctxt->inputNr >= 1 ? ctxt->inputTab[0] : ctxt->input;
    record.srcText = sourceLine(input);
    record.url = url;
}

// A failure the check finds itself, at the parser's current position.
ParseErrorRecord ownError(xmlParserCtxtPtr ctxt, int code, const QString &reason, const QString &url)
{
    ParseErrorRecord record;
    record.errorCode = code;
    record.reason = reason;
    record.line = xmlSAX2GetLineNumber(ctxt);
    record.linepos = xmlSAX2GetColumnNumber(ctxt);
    record.filepos = fileOffset(ctxt);
    xmlParserInputPtr input = ctxt->inputNr >= 1 ? ctxt->inputTab[0] : ctxt->input;
    record.srcText = sourceLine(input);
    record.url = url;
    return record;
}

// Warnings never fail a file, nor do validity errors (DTDs are not
// validated); fatal errors and namespace errors do.
void onParserError(void *userData, ParserError error)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (!ctxt || !error || !ctxt->_private)
        return;
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (error->level == XML_ERR_FATAL) {
        if (!state->haveFatal) {
            ParseErrorRecord record;
            recordError(record, ctxt, error, state->url);
            correctEarlyEnd(record, ctxt, *state);
            correctReason(record);
            state->noteFatal(record);
        }
    } else if (error->level == XML_ERR_ERROR && error->domain == XML_FROM_NAMESPACE) {
        if (!state->haveNamespaceError) {
            recordError(state->namespaceError, ctxt, error, state->url);
            state->haveNamespaceError = true;
            state->namespaceErrorNumber = ++state->errorsSeen;
        }
    }
}

namespace {

// Errors that libxml2 raises without naming the parser, such as bytes that
// are illegal in the declared encoding (before 2.12): they would go to
// standard error, naming no file. They belong to the document being checked
// on this thread, and fail it like any fatal error.
void onUnattachedError(void *userData, ParserError error)
{
    auto *state = static_cast<CheckState *>(userData);
    if (!state || !state->ctxt || !error || error->level < XML_ERR_ERROR || state->haveFatal)
        return;
    QString reason = QString::fromUtf8(error->message ? error->message : "");
    if (!reason.endsWith(QLatin1Char('\n')))
        reason += QLatin1Char('\n');
    state->noteFatal(ownError(state->ctxt, error->code, reason, state->url));
}

// Messages that are no error of any document are not printed either.
void ignoreMessage(void *, const char *, ...) {}

} // namespace

UnattachedErrors::UnattachedErrors(CheckState &state)
{
    xmlSetStructuredErrorFunc(&state, onUnattachedError);
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
}

UnattachedErrors::~UnattachedErrors()
{
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    xmlSetGenericErrorFunc(nullptr, nullptr);
}

} // namespace vardenix::detail
