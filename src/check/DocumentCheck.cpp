#include "check/DocumentCheck.h"

#include "check/FileInput.h"
#include "paths/NativePath.h"

#include <QFile>
#include <QHash>

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/entities.h>
#include <libxml/xmlerror.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>

namespace vardenix {

namespace {

// Size of one read, and so of one push into the parser.
constexpr size_t kChunkBytes = 256 * 1024;

// libxml2 stops at 256 levels of nesting unless told otherwise; a deep but
// well-formed document is judged on its merits. Each level costs a few
// pointers, so this bounds a hostile file's nesting to tens of megabytes.
constexpr unsigned int kMaxDepth = 1000000;

// No file or address outside the document is ever opened.
xmlParserInputPtr refuseExternalEntity(const char *, const char *, xmlParserCtxtPtr)
{
    return nullptr;
}

void initOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        xmlInitParser();
        xmlSetExternalEntityLoader(refuseExternalEntity);
#if LIBXML_VERSION < 21200
        // From 2.12 on the limit is fixed (256 levels, more only with
        // XML_PARSE_HUGE, which also switches off the guards against entity
        // amplification): the guards are kept and deeper documents fail.
        xmlParserMaxDepth = kMaxDepth;
#endif
    });
}

ParseErrorRecord systemFailure(const QString &path, int errnoValue, const QString &reason = {})
{
    ParseErrorRecord record;
    record.errorCode = systemErrorCode(errnoValue);
    record.reason = reason.isEmpty() ? FileInput::reasonFor(errnoValue) : reason;
    record.url = path;
    return record;
}

// The compressed and archive formats a file's first bytes may announce.
const char *compressionFormat(QByteArrayView head)
{
    static const struct
    {
        QByteArrayView magic;
        const char *name;
    } formats[] = {
        {QByteArrayView("\x1f\x8b", 2), "gzip"},
        {QByteArrayView("\xfd" "7zXZ\x00", 6), "xz"},
        {QByteArrayView("BZh", 3), "bzip2"},
        {QByteArrayView("\x28\xb5\x2f\xfd", 4), "zstd"},
        {QByteArrayView("PK\x03\x04", 4), "zip"},
        {QByteArrayView("PK\x05\x06", 4), "zip"},
    };
    for (const auto &f : formats) {
        if (head.startsWith(f.magic)) {
            // bzip2 names its block size, 1 to 9, after its three letters.
            if (f.magic == QByteArrayView("BZh", 3) && (head.size() < 4 || head[3] < '1' || head[3] > '9'))
                continue;
            return f.name;
        }
    }
    return nullptr;
}

// The encoding a document's byte-order mark announces, the bytes of the
// mark, and the encoding its XML declaration names. A mark and a declaration
// that disagree are a fatal error (XML 1.0, 4.3.3 and appendix F), which
// libxml2 lets pass: it follows the mark. Returns false with `record`
// filled in when they disagree.
bool markAgreesWithDeclaration(QByteArrayView head, const QString &path, ParseErrorRecord &record)
{
    enum class Mark { Utf8, Utf16Le, Utf16Be };
    Mark mark;
    qsizetype markBytes = 0;
    if (head.startsWith(QByteArrayView("\xEF\xBB\xBF", 3))) {
        mark = Mark::Utf8;
        markBytes = 3;
    } else if (head.startsWith(QByteArrayView("\xFF\xFE", 2))) {
        mark = Mark::Utf16Le;
        markBytes = 2;
    } else if (head.startsWith(QByteArrayView("\xFE\xFF", 2))) {
        mark = Mark::Utf16Be;
        markBytes = 2;
    } else {
        return true;
    }
    // The declaration is ASCII: one byte per character after a UTF-8 mark,
    // the low byte of two after a UTF-16 one.
    const int width = mark == Mark::Utf8 ? 1 : 2;
    const int low = mark == Mark::Utf16Be ? 1 : 0;
    QByteArray declaration;
    for (qsizetype at = markBytes; at + width <= head.size() && declaration.size() < 256; at += width) {
        if (width == 2 && head[at + 1 - low] != '\0')
            break;
        const char c = head[at + low];
        declaration += c;
        if (c == '>')
            break;
    }
    if (!declaration.startsWith("<?xml") || declaration.size() < 6 || !std::isspace(static_cast<unsigned char>(declaration[5])))
        return true;
    const qsizetype keyword = declaration.indexOf("encoding");
    if (keyword < 0)
        return true;
    qsizetype at = keyword + 8;
    while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at])))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return true;
    ++at;
    while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at])))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return true;
    const qsizetype nameStart = at + 1;
    const qsizetype nameEnd = declaration.indexOf(declaration[at], nameStart);
    if (nameEnd < 0)
        return true;
    const QByteArray declared = declaration.mid(nameStart, nameEnd - nameStart);
    const QByteArray upper = declared.toUpper();
    QString announced;
    bool agrees = false;
    if (mark == Mark::Utf8) {
        announced = QStringLiteral("UTF-8");
        agrees = upper == "UTF-8" || upper == "UTF8";
    } else {
        announced = QStringLiteral("UTF-16");
        agrees = upper == "UTF-16" || upper == "UTF16" || upper == "ISO-10646-UCS-2"
                 || upper == (mark == Mark::Utf16Le ? "UTF-16LE" : "UTF-16BE");
    }
    if (agrees)
        return true;
    record.errorCode = XML_ERR_INVALID_ENCODING;
    record.reason = QStringLiteral("The encoding declaration says %1, but the byte order mark says %2\n")
                        .arg(QString::fromLatin1(declared), announced);
    record.line = 1;
    record.linepos = static_cast<qint32>(nameStart + 1);
    record.filepos = static_cast<qint32>(markBytes + nameStart * width);
    record.srcText = QString::fromLatin1(declaration);
    record.url = path;
    return false;
}

// Why a path that is there is still no file to read.
ParseErrorRecord notARegularFile(const QString &path, FileInput::Kind kind)
{
    if (kind == FileInput::Kind::Folder)
        return systemFailure(path, EISDIR, QStringLiteral("The path names a folder, not a file.\r\n"));
    QString what = QStringLiteral("a special file");
    if (kind == FileInput::Kind::Fifo)
        what = QStringLiteral("a named pipe (FIFO)");
    else if (kind == FileInput::Kind::Socket)
        what = QStringLiteral("a socket");
    else if (kind == FileInput::Kind::Device)
        what = QStringLiteral("a device");
    return systemFailure(path, EINVAL,
                         QStringLiteral("The path names %1, not a regular file; it was not read.\r\n").arg(what));
}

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

struct CheckState
{
    QString url;
    xmlParserCtxtPtr ctxt = nullptr;
    bool finishing = false; // the parser has been told that the input ends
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
    // what each entity expands to (see checkAmplification).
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
};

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
void recordOwnError(ParseErrorRecord &record, xmlParserCtxtPtr ctxt, int code, const QString &reason,
                    const QString &url)
{
    record.errorCode = code;
    record.reason = reason;
    record.line = xmlSAX2GetLineNumber(ctxt);
    record.linepos = xmlSAX2GetColumnNumber(ctxt);
    record.filepos = fileOffset(ctxt);
    xmlParserInputPtr input = ctxt->inputNr >= 1 ? ctxt->inputTab[0] : ctxt->input;
    record.srcText = sourceLine(input);
    record.url = url;
}

// Warnings never fail a file, nor do validity errors (DTDs are not
// validated); fatal errors and namespace errors do.
// libxml2 2.12 made the error it hands over const.
#if LIBXML_VERSION >= 21200
using ParserError = const xmlError *;
#else
using ParserError = xmlErrorPtr;
#endif

void onParserError(void *userData, ParserError error)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(userData);
    if (!ctxt || !error || !ctxt->_private)
        return;
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (error->level == XML_ERR_FATAL) {
        if (!state->haveFatal) {
            recordError(state->fatal, ctxt, error, state->url);
            correctEarlyEnd(state->fatal, ctxt, *state);
            // Newer libxml2 points programmers to the call that lifts the
            // bound; the user is told what happened, the same in every version.
            if (state->fatal.reason.startsWith(QLatin1String("Maximum entity amplification factor exceeded")))
                state->fatal.reason = QStringLiteral("Maximum entity amplification factor exceeded\n");
            // libxml2 has no words of its own for this one.
            if (state->fatal.errorCode == XML_ERR_CDATA_NOT_FINISHED
                && state->fatal.reason.startsWith(QLatin1String("Unregistered error message")))
                state->fatal.reason = QStringLiteral("CData section not finished\n");
            state->haveFatal = true;
            state->fatalNumber = ++state->errorsSeen;
        }
    } else if (error->level == XML_ERR_ERROR && error->domain == XML_FROM_NAMESPACE) {
        if (!state->haveNamespaceError) {
            recordError(state->namespaceError, ctxt, error, state->url);
            state->haveNamespaceError = true;
            state->namespaceErrorNumber = ++state->errorsSeen;
        }
    }
}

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
    recordOwnError(state->fatal, state->ctxt, error->code, reason, state->url);
    state->haveFatal = true;
    state->fatalNumber = ++state->errorsSeen;
}

// Messages that are no error of any document are not printed either.
void ignoreMessage(void *, const char *, ...) {}

// Routes the errors of this thread that name no parser to the document being
// checked, for as long as the check lasts.
class UnattachedErrors
{
public:
    explicit UnattachedErrors(CheckState &state)
    {
        xmlSetStructuredErrorFunc(&state, onUnattachedError);
        xmlSetGenericErrorFunc(nullptr, ignoreMessage);
    }
    ~UnattachedErrors()
    {
        xmlSetStructuredErrorFunc(nullptr, nullptr);
        xmlSetGenericErrorFunc(nullptr, nullptr);
    }
    UnattachedErrors(const UnattachedErrors &) = delete;
    UnattachedErrors &operator=(const UnattachedErrors &) = delete;
};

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
            recordOwnError(state->namespaceError, ctxt, XML_NS_ERR_ATTRIBUTE_REDEFINED,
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

void countAttributeReferences(xmlParserCtxtPtr ctxt, int nbAttributes, const xmlChar **attributes);

void onStartElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri,
                    int nbNamespaces, const xmlChar **namespaces, int nbAttributes, int nbDefaulted,
                    const xmlChar **attributes)
{
    auto *ctxt = static_cast<xmlParserCtxtPtr>(ctx);
    auto *state = static_cast<CheckState *>(ctxt->_private);
    if (nbNamespaces > 0 && state)
        noteExpandedNamespaces(ctxt, *state, nbNamespaces, namespaces);
    // libxml2 finds duplicates whose namespace names are the same text as
    // written; only names written with references need a second look.
    if (nbAttributes > 1 && state && !state->expandedNamespaces.isEmpty())
        checkNamespacedDuplicates(ctxt, nbAttributes, attributes);
    // Only a document that declares entities can reference them.
    if (nbAttributes > 0 && state && !inEntityContent(ctx)) {
        if (state->declaresEntities < 0)
            state->declaresEntities = ctxt->myDoc && ctxt->myDoc->intSubset && ctxt->myDoc->intSubset->entities;
        if (state->declaresEntities)
            countAttributeReferences(ctxt, nbAttributes, attributes);
    }
    if (inEntityContent(ctx))
        xmlSAX2StartElementNs(ctx, localname, prefix, uri, nbNamespaces, namespaces, nbAttributes, nbDefaulted,
                              attributes);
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

void onEndElement(void *ctx, const xmlChar *localname, const xmlChar *prefix, const xmlChar *uri)
{
    if (inEntityContent(ctx))
        xmlSAX2EndElementNs(ctx, localname, prefix, uri);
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
    recordOwnError(state.fatal, ctxt, kResourceLimitCode,
                   QStringLiteral("Maximum entity amplification factor exceeded\n"), state.url);
    state.haveFatal = true;
    state.fatalNumber = ++state.errorsSeen;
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
    if (inEntityContent(ctx))
        xmlSAX2ProcessingInstruction(ctx, target, data);
}

const xmlSAXHandler &checkHandler()
{
    static const xmlSAXHandler handler = [] {
        xmlSAXHandler h;
        std::memset(&h, 0, sizeof h);
        // libxml2's own SAX2 handlers keep the internal subset (entity,
        // attribute and notation declarations), which well-formedness needs.
        xmlSAXVersion(&h, 2);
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

struct ContextDeleter
{
    void operator()(xmlParserCtxtPtr ctxt) const
    {
        if (ctxt->myDoc) {
            xmlFreeDoc(ctxt->myDoc);
            ctxt->myDoc = nullptr;
        }
        xmlFreeParserCtxt(ctxt);
    }
};

} // namespace

qint32 systemErrorCode(int errnoValue)
{
    return static_cast<qint32>(0x80070000u | (static_cast<quint32>(errnoValue) & 0xFFFFu));
}

bool XmlDocument::load(const QString &path)
{
    initOnce();
    m_error = ParseErrorRecord{};
    m_isFolder = false;

    if (path.isEmpty()) {
        m_error = systemFailure(path, ENOENT);
        return false;
    }
    if (path.contains(QChar(0))) {
        m_error = systemFailure(path, EINVAL);
        return false;
    }
    const QByteArray native = nativePath(path);

    // Opened without blocking (a pipe with no writer would block the window
    // forever), then looked at on the descriptor: only a regular file is read.
    FileInput file;
    if (!file.open(native)) {
        m_error = systemFailure(path, file.error());
        return false;
    }
    if (file.kind() != FileInput::Kind::Regular) {
        m_isFolder = file.kind() == FileInput::Kind::Folder;
        m_error = notARegularFile(path, file.kind());
        return false;
    }
    return parse(file, path, native);
}

bool XmlDocument::loadStream(int fd, const QString &name)
{
    initOnce();
    m_error = ParseErrorRecord{};
    m_isFolder = false;
    FileInput input;
    if (!input.adopt(fd)) {
        m_error = systemFailure(name, input.error());
        return false;
    }
    if (input.kind() == FileInput::Kind::Folder) {
        m_error = notARegularFile(name, input.kind());
        return false;
    }
    return parse(input, name, nativePath(name));
}

bool XmlDocument::parse(FileInput &file, const QString &path, const QByteArray &native)
{
    thread_local std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
    qint64 n = file.read(buffer.get(), kChunkBytes);
    if (n < 0) {
        m_error = systemFailure(path, file.error());
        return false;
    }

    if (n == 0) {
        // The push parser would call an empty file "extra content"; say what
        // libxml2 says of it everywhere else.
        m_error.errorCode = XML_ERR_DOCUMENT_EMPTY;
        m_error.reason = QStringLiteral("Document is empty\n");
        m_error.line = 1;
        m_error.linepos = 1;
        m_error.url = path;
        return false;
    }

    // A compressed file is never inflated: it is named for what it is.
    if (const char *format = compressionFormat(QByteArrayView(buffer.get(), n))) {
        m_error.errorCode = XML_ERR_DOCUMENT_EMPTY;
        m_error.reason = QStringLiteral("The file is compressed (%1); it was not inflated.\n").arg(QLatin1String(format));
        m_error.line = 1;
        m_error.linepos = 1;
        m_error.url = path;
        return false;
    }

    if (!markAgreesWithDeclaration(QByteArrayView(buffer.get(), n), path, m_error))
        return false;

    CheckState state;
    state.url = path;
    UnattachedErrors unattached(state);
    xmlSAXHandler handler = checkHandler();
    // The first bytes tell the parser the encoding; the rest follows in chunks.
    const int head = static_cast<int>(n < 4 ? n : 4);
    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(
        xmlCreatePushParserCtxt(&handler, nullptr, buffer.get(), head, native.constData()));
    if (!ctxt) {
        m_error = systemFailure(path, ENOMEM);
        return false;
    }
    xmlCtxtUseOptions(ctxt.get(), XML_PARSE_NONET);
    ctxt->_private = &state;
    state.ctxt = ctxt.get();

    int readError = 0;
    const char *data = buffer.get() + head;
    qint64 size = n - head;
    // A file that came whole in the first read is parsed and finished in one call.
    bool atEnd = n < static_cast<qint64>(kChunkBytes) && n == file.size();
    bool terminated = false;
    if (atEnd) {
        state.finishing = true;
        xmlParseChunk(ctxt.get(), data, static_cast<int>(size), 1);
        terminated = true;
        size = 0;
    }
    for (;;) {
        if (size > 0)
            xmlParseChunk(ctxt.get(), data, static_cast<int>(size), 0);
        // After a fatal error the parser has stopped; the rest is not read.
        if (state.haveFatal || !ctxt->wellFormed || atEnd)
            break;
        if (stopped()) {
            m_error = systemFailure(path, ECANCELED,
                                    QStringLiteral("The check was stopped before the end of the file.\r\n"));
            return false;
        }
        n = file.read(buffer.get(), kChunkBytes);
        if (n < 0) {
            readError = file.error();
            break;
        }
        data = buffer.get();
        size = n;
        atEnd = (n == 0);
    }
    if (readError != 0) {
        m_error = systemFailure(path, readError);
        return false;
    }
    if (!state.haveFatal && ctxt->wellFormed && !terminated) {
        state.finishing = true;
        xmlParseChunk(ctxt.get(), nullptr, 0, 1);
    }

    const bool wellFormed = ctxt->wellFormed && !state.haveFatal;
    const bool nsWellFormed = ctxt->nsWellFormed && !state.haveNamespaceError;
    if (wellFormed && nsWellFormed)
        return true;

    // The record is that of the document's first error, of either kind.
    if (state.haveFatal && !(state.haveNamespaceError && state.namespaceErrorNumber < state.fatalNumber)) {
        m_error = state.fatal;
        // libxml2 2.9 in push mode calls a file that holds no markup at all
        // "empty"; it is not: no start tag was found in it.
        if (m_error.errorCode == XML_ERR_DOCUMENT_EMPTY && m_error.reason.startsWith(QLatin1String("Document is empty")))
            m_error.reason = QStringLiteral("Start tag expected, '<' not found\n");
    } else if (state.haveNamespaceError) {
        m_error = state.namespaceError;
    } else {
        // The parser gave up without saying why; report what it last recorded.
        m_error.errorCode = ctxt->errNo;
        m_error.reason = QStringLiteral("The document is not well-formed.\r\n");
        m_error.url = path;
    }
    return false;
}

QString failureDescription(const ParseErrorRecord &record)
{
    return QStringLiteral("Your XML Document failed to load") + QStringLiteral("due the following error.")
           + QStringLiteral("\r\n") + QStringLiteral("Error #: ") + QString::number(record.errorCode)
           + QStringLiteral(": ") + record.reason + QStringLiteral("Line #: ") + QString::number(record.line)
           + QStringLiteral("\r\nLine Position: ") + QString::number(record.linepos)
           + QStringLiteral("\r\nPosition In File: ") + QString::number(record.filepos)
           + QStringLiteral("\r\nSource Text: ") + record.srcText + QStringLiteral("\r\nDocument URL: ")
           + record.url;
}

} // namespace vardenix
