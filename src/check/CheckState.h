#pragma once

#include <optional>

// The inside of one document check, shared by the files of the check that
// drive libxml2: what a check keeps while the document streams through the
// parser, and the pieces that fill it in. Not for use outside check/.

#include "check/CheckResult.h"
#include "check/DocumentHead.h"
#include "check/DocumentHints.h"
#include "check/InputFeed.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <libxml/parser.h>
#include <libxml/xmlerror.h>

#include <cstring>

namespace vardenix::detail {

struct CheckState
{
    QString url;
    xmlParserCtxtPtr ctxt = nullptr;
    const DocumentEncoding *encoding = nullptr;
    InputFeed *feed = nullptr;
    // The fatal error came without a place (libxml2 raised it while
    // converting input): it is placed in the file after the parse.
    bool fatalNeedsPlace = false;
    // Elements open now, and whether the root element has started.
    int depth = 0;
    bool rootStarted = false;
    bool haveFatal = false;
    bool haveNamespaceError = false;
    // Which came first: errors are numbered as they are met.
    int errorsSeen = 0;
    int fatalNumber = 0;
    int namespaceErrorNumber = 0;
    ParseErrorRecord fatal;
    ParseErrorRecord namespaceError;
    // Namespace names written with references (xmlns:a="&u;"), which libxml2
    // keeps as written, and the names they stand for.
    QHash<QByteArray, QByteArray> expandedNamespaces;
    // What the document's entity references add up to when expanded, and
    // what each entity expands to (see EntityAccounting.cpp).
    quint64 expandedBytes = 0;
    quint64 nextAmplificationCheck = 0; // what was read only grows: no need to look before this
    QHash<const void *, quint64> entitySizes;
    // The entity referenced last and what a reference to it costs: most
    // documents reference one or two entities many times.
    const xmlChar *lastReference = nullptr;
    quint64 lastReferenceCost = 0;
    // Whether the document declares entities, known once its root element
    // starts (the internal subset comes before it): -1 until then.
    int declaresEntities = -1;
    // Whether its internal subset declares attributes (known likewise).
    bool declaresAttributes = false;
    // Where the document's schema hints are noted; null when nobody asked.
    DocumentHints *hints = nullptr;

    // Keeps a fatal error found by the check itself (or by libxml2 without
    // a context), numbered among the errors met so far.
    void noteFatal(const ParseErrorRecord &record)
    {
        fatal = record;
        haveFatal = true;
        fatalNumber = ++errorsSeen;
    }
};

inline CheckState *stateOf(void *ctx)
{
    return static_cast<CheckState *>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
}

// libxml2 2.12 made the error it hands over const.
#if LIBXML_VERSION >= 21200
using ParserError = const xmlError *;
#else
using ParserError = xmlErrorPtr;
#endif

// ErrorRecord.cpp: the record of an error at the parser's current position.
QString sourceLine(xmlParserInputPtr input, const xmlChar *at = nullptr);
QString shortenedLine(QString line, qsizetype column);
qint32 fileOffset(xmlParserCtxtPtr ctxt);
// After the parse: where in the file an error is, when libxml2 could not
// say (a byte the declared encoding cannot decode; a UTF-32 document, which
// it read as UTF-8).
void placeInFile(ParseErrorRecord &record, const CheckState &state, xmlParserCtxtPtr ctxt);
ParseErrorRecord badUnitRecord(const CheckState &state);
// The encoding error an older libxml2 lost, if the document has one.
std::optional<ParseErrorRecord> lostEncodingError(const CheckState &state);
void recordError(ParseErrorRecord &record, xmlParserCtxtPtr ctxt, const xmlError *error, const QString &url);
ParseErrorRecord ownError(xmlParserCtxtPtr ctxt, int code, const QString &reason, const QString &url);
void onParserError(void *userData, ParserError error);
// The same, while a follower wraps the parser's handler (its data is then
// not the parser; the error names it).
void onFollowedParserError(void *userData, ParserError error);
// TokenPlace.cpp: the record placed at the start of the token it is about.
void placeAtToken(ParseErrorRecord &record, xmlParserCtxtPtr ctxt, const CheckState &state);

// Routes the errors of this thread that name no parser to the document being
// checked, for as long as the check lasts.
class UnattachedErrors
{
public:
    explicit UnattachedErrors(CheckState &state);
    ~UnattachedErrors();
    UnattachedErrors(const UnattachedErrors &) = delete;
    UnattachedErrors &operator=(const UnattachedErrors &) = delete;
};

// SaxHandlers.cpp: the handler table of the check.
const xmlSAXHandler &checkHandler();

// EntityAccounting.cpp: what entity references expand the document to.
void countReference(xmlParserCtxtPtr ctxt, const xmlChar *name);
void countAttributeReferences(xmlParserCtxtPtr ctxt, int nbAttributes, const xmlChar **attributes);

// VersionCorrections.cpp: what libxml2 versions say differently, said alike.
void correctReason(ParseErrorRecord &record, const CheckState &state);
xmlEntityPtr onGetParameterEntity(void *ctx, const xmlChar *name);

// Walks text with references: `literal` gets each run between them,
// `reference` each reference's name (without & and ;) and the text it was
// written as. An & without a ; after it is literal text.
template<typename Literal, typename Reference>
void forEachReference(const char *text, qsizetype length, Literal &&literal, Reference &&reference)
{
    qsizetype at = 0;
    while (at < length) {
        const auto *amp = static_cast<const char *>(std::memchr(text + at, '&', static_cast<size_t>(length - at)));
        const auto *semicolon =
            amp ? static_cast<const char *>(std::memchr(amp, ';', static_cast<size_t>(text + length - amp))) : nullptr;
        if (!semicolon) {
            literal(QByteArrayView(text + at, length - at));
            return;
        }
        if (amp > text + at)
            literal(QByteArrayView(text + at, amp - (text + at)));
        reference(QByteArray(amp + 1, semicolon - amp - 1), QByteArrayView(amp, semicolon + 1 - amp));
        at = semicolon + 1 - text;
    }
}

} // namespace vardenix::detail
