#include "check/DocumentCheck.h"

#include "check/CheckState.h"
#include "check/DocumentHead.h"
#include "check/FileInput.h"
#include "check/InputFeed.h"
#include "check/QuickScan.h"
#include "check/XmlParser.h"
#include "paths/NativePath.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cerrno>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <unistd.h>

namespace vardenix {

using detail::CheckState;

namespace {

// Size of one read, and so of one push into the parser.
constexpr size_t kChunkBytes = 256 * 1024;

// libxml2 stops at 256 levels of nesting unless told otherwise; a deep but
// well-formed document is judged on its merits. Each level costs a few
// pointers, so this bounds a hostile file's nesting to tens of megabytes.
constexpr unsigned int kMaxDepth = 1000000;

std::atomic<ResourceLoader> g_resourceLoader{nullptr};

// No file or address outside the document is ever opened, unless
// validation's loader decides otherwise (it reads nothing for the check).
xmlParserInputPtr refuseExternalEntity(const char *url, const char *id, xmlParserCtxtPtr ctxt)
{
    if (const ResourceLoader loader = g_resourceLoader.load(std::memory_order_acquire))
        return static_cast<xmlParserInputPtr>(loader(url, id, ctxt));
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

// A record at the very start of the file, for what is found before parsing.
ParseErrorRecord atStart(const QString &path, qint32 code, const QString &reason)
{
    ParseErrorRecord record;
    record.errorCode = code;
    record.reason = reason;
    record.line = 1;
    record.linepos = 1;
    record.url = path;
    return record;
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

} // namespace

// From 2.11 on, no limits on the size of values and text (the bound on
// entity amplification holds regardless; before 2.11 the limits are lifted
// where a document declares no entities, see SaxHandlers.cpp). A UTF-16
// document declared as UTF-16 under any of its names stays in the form its
// first bytes show, and a UTF-32 one is read as the UTF-8 it is handed over
// as.
int parserOptionsFor(const DocumentEncoding &encoding)
{
    int options = XML_PARSE_NONET;
#if LIBXML_VERSION >= 21100
    options |= XML_PARSE_HUGE;
#endif
    using Form = DocumentEncoding::Form;
    const QByteArray declared = encoding.declared.toUpper();
    const bool utf16 = encoding.form == Form::Utf16Le || encoding.form == Form::Utf16Be;
    if (encoding.isUtf32()
        || (utf16 && (declared.startsWith("UTF-16") || declared == "UTF16" || declared == "ISO-10646-UCS-2"
                      || declared == "UCS-2")))
        options |= XML_PARSE_IGNORE_ENC;
    return options;
}

namespace {

// Streams the document through the parser. libxml2 before 2.13 reads a
// document right only through its document parser, which pulls the input
// (its push parser misreads an apostrophe in the internal subset, and ends
// early at a cut-off CDATA section or internal subset); from 2.13 on its
// push parser is sound, and is the one that takes a document of any depth
// (the document parser stops at 2048 levels).
void runParser(xmlParserCtxtPtr ctxt, InputFeed &feed, const QByteArray &native, const DocumentEncoding &encoding,
               const CheckState &state)
{
    const int options = parserOptionsFor(encoding);
#if LIBXML_VERSION >= 21300
    thread_local std::unique_ptr<char[]> chunk(new char[kChunkBytes]);
    xmlCtxtResetPush(ctxt, nullptr, 0, native.constData(), nullptr);
    // Every option set anew: the context served other files before.
    xmlCtxtSetOptions(ctxt, options);
    for (;;) {
        const int got = InputFeed::read(&feed, chunk.get(), static_cast<int>(kChunkBytes));
        if (got < 0)
            return; // stopped, or the file could not be read
        xmlParseChunk(ctxt, chunk.get(), got, got == 0);
        // After a fatal error the parser has stopped; the rest is not read.
        if (got == 0 || !ctxt->wellFormed || state.haveFatal)
            return;
    }
#else
    Q_UNUSED(state);
    // The context served other files before: libxml2 before 2.13 adds the
    // options it is given to those it has, and a size limit lifted for one
    // document stays lifted.
    ctxt->options = 0;
    if (ctxt->dict)
        xmlDictSetLimit(ctxt->dict, XML_MAX_DICTIONARY_LIMIT);
#if LIBXML_VERSION < 21100
    // A small UTF-8 file that came whole in the first read is handed over
    // at once, and libxml2 is told there is nothing more to read: otherwise
    // libxml2 before 2.11 asks for more at every step of the last 250
    // bytes, which costs a small file more than its parse. (An encoding
    // other than UTF-8 needs the reading: its converter is fed there.)
    qint64 size = 0;
    const char *whole = encoding.isUtf8() ? feed.takeWhole(size) : nullptr;
    if (whole) {
        xmlCtxtReset(ctxt);
        xmlParserInputBufferPtr input = xmlParserInputBufferCreateMem(whole, static_cast<int>(size), XML_CHAR_ENCODING_NONE);
        xmlParserInputPtr stream = input ? xmlNewIOInputStream(ctxt, input, XML_CHAR_ENCODING_NONE) : nullptr;
        if (!stream) {
            if (input)
                xmlFreeParserInputBuffer(input);
            throw std::bad_alloc();
        }
        input->readcallback = nullptr;
        inputPush(ctxt, stream);
        xmlCtxtUseOptions(ctxt, options);
        if (!ctxt->input->filename)
            ctxt->input->filename = reinterpret_cast<char *>(xmlStrdup(reinterpret_cast<const xmlChar *>(native.constData())));
        xmlParseDocument(ctxt);
        if (ctxt->myDoc) {
            xmlFreeDoc(ctxt->myDoc);
            ctxt->myDoc = nullptr;
        }
        return;
    }
#endif
    if (xmlDocPtr doc = xmlCtxtReadIO(ctxt, InputFeed::read, nullptr, &feed, native.constData(), nullptr, options))
        xmlFreeDoc(doc);
#endif
}

// One parser context per thread, reset between files: making and freeing
// one a file (its dictionary, input stack and handler table) costs more
// than parsing a small file. A context that has served many files, or whose
// dictionary of names has grown large, is replaced, so that a run over a
// million files keeps its memory.
class ThreadContext
{
public:
    ~ThreadContext() { drop(); }

    xmlParserCtxtPtr take()
    {
        if (m_ctxt && (++m_files > kFilesPerContext || (m_ctxt->dict && xmlDictSize(m_ctxt->dict) > kNamesPerContext)))
            drop();
        if (!m_ctxt) {
            m_ctxt = xmlNewParserCtxt();
            m_files = 0;
        }
        return m_ctxt;
    }

    // After a file: its document goes, the context stays for the next.
    void giveBack()
    {
        if (!m_ctxt)
            return;
        if (m_ctxt->myDoc) {
            xmlFreeDoc(m_ctxt->myDoc);
            m_ctxt->myDoc = nullptr;
        }
        m_ctxt->_private = nullptr;
    }

    // A parse that ended by an exception leaves the context as it was then.
    void drop()
    {
        giveBack();
        if (m_ctxt)
            xmlFreeParserCtxt(m_ctxt);
        m_ctxt = nullptr;
    }

private:
    static constexpr int kFilesPerContext = 10000;
    static constexpr int kNamesPerContext = 100000;
    xmlParserCtxtPtr m_ctxt = nullptr;
    int m_files = 0;
};

ThreadContext &threadContext()
{
    thread_local ThreadContext context;
    return context;
}

// A check, with what it cannot survive turned into a result: a file whose
// check could not be made is never valid.
template<typename Load>
CheckResult checkDocument(const QString &path, Load &&load)
{
    QString failure;
    try {
        XmlDocument document;
        load(document);
        return document.takeResult();
    } catch (const std::bad_alloc &) {
        failure = QStringLiteral("Out of memory");
        threadContext().drop();
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
        threadContext().drop();
    }
    CheckResult result = CheckResult::malformed(
        path, systemFailure(path, ENOMEM, QStringLiteral("The check could not be made: %1.\r\n").arg(failure)));
    result.failure = failure;
    return result;
}

} // namespace

void setResourceLoader(ResourceLoader loader)
{
    initOnce();
    g_resourceLoader.store(loader, std::memory_order_release);
}

bool XmlDocument::fail(const ParseErrorRecord &record)
{
    m_result.verdict = Verdict::Malformed;
    m_result.errors = {record};
    return false;
}

namespace {

// VARDENIX_QUICK_PASS=0 in the environment sends every file to libxml2, to
// tell whether a verdict came from the quick pass (for diagnosis; the
// verdicts are meant to be the same).
bool quickPassAllowed()
{
    static const bool allowed = qEnvironmentVariable("VARDENIX_QUICK_PASS") != QLatin1String("0");
    return allowed;
}

} // namespace

bool XmlDocument::load(const QString &path)
{
    initOnce();
    m_result = CheckResult::validFile(path);

    if (path.isEmpty())
        return fail(systemFailure(path, ENOENT));
    if (path.contains(QChar(0)))
        return fail(systemFailure(path, EINVAL));
    const QByteArray native = nativePath(path);

    // Opened without blocking (a pipe with no writer would block the window
    // forever), then looked at on the descriptor: only a regular file is read.
    FileInput file;
    if (!file.open(native, m_origin == PathOrigin::Listed))
        return fail(systemFailure(path, file.error()));
    if (file.kind() != FileInput::Kind::Regular) {
        m_result.folder = file.kind() == FileInput::Kind::Folder;
        return fail(notARegularFile(path, file.kind()));
    }
    return parse(file, path, native);
}

bool XmlDocument::loadStream(int fd, const QString &name)
{
    initOnce();
    m_result = CheckResult::validFile(name);
    FileInput input;
    if (!input.adopt(fd))
        return fail(systemFailure(name, input.error()));
    if (input.kind() == FileInput::Kind::Folder)
        return fail(notARegularFile(name, input.kind()));
    return parse(input, name, nativePath(name));
}

bool XmlDocument::parse(FileInput &file, const QString &path, const QByteArray &native)
{
    thread_local std::unique_ptr<char[]> buffer(new char[kChunkBytes]);
    const qint64 n = file.read(buffer.get(), kChunkBytes);
    if (n < 0)
        return fail(systemFailure(path, file.error()));

    // libxml2 has words for an empty file; they are given alike everywhere.
    if (n == 0)
        return fail(atStart(path, XML_ERR_DOCUMENT_EMPTY, QStringLiteral("Document is empty\n")));

    // A compressed file is never inflated: it is named for what it is, with
    // a number of its own (no parser would call it an empty document).
    const QByteArrayView head(buffer.get(), n);
    if (const char *format = compressionFormat(head))
        return fail(atStart(path, systemErrorCode(EILSEQ),
                            QStringLiteral("The file is compressed (%1); it was not inflated.\n")
                                .arg(QLatin1String(format))));

    const DocumentEncoding encoding = detectEncoding(head);
    if (encoding.form == DocumentEncoding::Form::Ucs4Unusual)
        return fail(atStart(path, XML_ERR_UNSUPPORTED_ENCODING,
                            QStringLiteral("The document is UCS-4 in an unusual byte order (2143 or 3412), "
                                           "which is not supported\n")));
    ParseErrorRecord markError;
    if (!markAgreesWithDeclaration(encoding, path, markError) || !declarationIsSpaced(encoding, path, markError))
        return fail(markError);

    // A small file read whole, of the plain shape most files have, is judged
    // by a quick pass over its bytes. Anything out of the ordinary goes to the
    // parser, whose verdict and record then stand; so does a document whose
    // schema hints or schema follow the parse.
    if (quickPassAllowed() && !m_hints && !m_follower && file.kind() == FileInput::Kind::Regular && n == file.size()
        && n < static_cast<qint64>(kChunkBytes) && encoding.isUtf8() && quicklyWellFormed(head))
        return true;

    CheckState state;
    state.url = path;
    state.encoding = &encoding;
    state.hints = m_hints;
    InputFeed feed(file, buffer.get(), kChunkBytes, n, m_stop);
    if (encoding.isUtf32())
        feed.decodeUtf32(encoding.markBytes, encoding.form == DocumentEncoding::Form::Utf32Be);
    state.feed = &feed;

    detail::UnattachedErrors unattached(state);
    // The thread's context, given back (its document freed) however the parse ends.
    struct Borrowed
    {
        xmlParserCtxtPtr ctxt = threadContext().take();
        ~Borrowed() { threadContext().giveBack(); }
        xmlParserCtxtPtr get() const { return ctxt; }
        xmlParserCtxtPtr operator->() const { return ctxt; }
        explicit operator bool() const { return ctxt != nullptr; }
    } ctxt;
    if (!ctxt || !ctxt->sax)
        return fail(systemFailure(path, ENOMEM));
    *ctxt->sax = detail::checkHandler();
    ctxt->_private = &state;
    state.ctxt = ctxt.get();
    // A follower wraps the handler for the parse alone; the parser's errors
    // still reach the check (which finds its parser in the error itself).
    struct Following
    {
        ParseFollower *follower;
        ~Following()
        {
            if (follower)
                follower->detach();
        }
    } following{m_follower};
    if (m_follower) {
        m_follower->attach(ctxt.get());
        ctxt->sax->serror = detail::onFollowedParserError;
    }
    runParser(ctxt.get(), feed, native, encoding, state);

    if (feed.stopped())
        return fail(systemFailure(path, ECANCELED,
                                  QStringLiteral("The check was stopped before the end of the file.\r\n")));
    if (feed.readError() != 0)
        return fail(systemFailure(path, feed.readError()));

    const bool wellFormed = ctxt->wellFormed && !state.haveFatal;
    // Every namespace error reaches the check's handler, which leaves out
    // the one libxml2 versions disagree on (see ErrorRecord.cpp).
    const bool nsWellFormed = !state.haveNamespaceError;
    const std::optional<ParseErrorRecord> lost = detail::lostEncodingError(state);
    if (wellFormed && nsWellFormed && !feed.badUnit())
        return lost ? fail(*lost) : true;

    // The record is that of the document's first error, of either kind.
    ParseErrorRecord record;
    if (state.haveFatal && !(state.haveNamespaceError && state.namespaceErrorNumber < state.fatalNumber)) {
        record = state.fatal;
        // libxml2 calls a file that holds no markup at all (a lone byte order
        // mark, blanks) "empty"; it is not: no start tag was found in it.
        if (record.errorCode == XML_ERR_DOCUMENT_EMPTY && record.reason.startsWith(QLatin1String("Document is empty")))
            record.reason = QStringLiteral("Start tag expected, '<' not found\n");
    } else if (state.haveNamespaceError) {
        record = state.namespaceError;
    } else if (!feed.badUnit()) {
        // The parser gave up without saying why; report what it last recorded.
        record.errorCode = ctxt->errNo;
        record.reason = QStringLiteral("The document is not well-formed.\r\n");
        record.url = path;
    }
    if (!record.reason.isEmpty())
        detail::placeInFile(record, state, ctxt.get());
    // A UTF-32 unit that is no character, unless an error comes before it
    // (the parser's input ended there: whatever it says there or after is
    // a consequence).
    if (feed.badUnit()) {
        const ParseErrorRecord bad = detail::badUnitRecord(state);
        if (record.reason.isEmpty() || std::pair(record.line, record.linepos) >= std::pair(bad.line, bad.linepos))
            record = bad;
    }
    // An encoding error an older libxml2 lost, where nothing comes before it.
    if (lost && record.errorCode != XML_ERR_INVALID_ENCODING
        && (record.reason.isEmpty() || std::pair(record.line, record.linepos) >= std::pair(lost->line, lost->linepos)))
        record = *lost;
    return fail(record);
}

CheckResult checkFile(const QString &path, const std::atomic<bool> *stop, DocumentHints *hints,
                      ParseFollower *follower, PathOrigin origin)
{
    return checkDocument(path, [&](XmlDocument &document) {
        document.setStopFlag(stop);
        document.setOrigin(origin);
        document.setHints(hints);
        document.setFollower(follower);
        document.load(path);
    });
}

CheckResult checkStandardInput(const QString &name)
{
    return checkDescriptor(STDIN_FILENO, name);
}

CheckResult checkDescriptor(int fd, const QString &name, DocumentHints *hints)
{
    return checkDocument(name, [&](XmlDocument &document) {
        document.setHints(hints);
        document.loadStream(fd, name);
    });
}

} // namespace vardenix
