#include "check/DocumentCheck.h"

#include "check/CheckState.h"
#include "check/DocumentHead.h"
#include "check/FileInput.h"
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
    } catch (const std::exception &e) {
        failure = QString::fromLocal8Bit(e.what());
    }
    CheckResult result = CheckResult::malformed(
        path, systemFailure(path, ENOMEM, QStringLiteral("The check could not be made: %1.\r\n").arg(failure)));
    result.failure = failure;
    return result;
}

} // namespace

bool XmlDocument::fail(const ParseErrorRecord &record)
{
    m_result.verdict = Verdict::Malformed;
    m_result.errors = {record};
    return false;
}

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
    if (!file.open(native))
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
    qint64 n = file.read(buffer.get(), kChunkBytes);
    if (n < 0)
        return fail(systemFailure(path, file.error()));

    // The push parser would call an empty file "extra content"; say what
    // libxml2 says of it everywhere else.
    if (n == 0)
        return fail(atStart(path, XML_ERR_DOCUMENT_EMPTY, QStringLiteral("Document is empty\n")));

    // A compressed file is never inflated: it is named for what it is, with
    // a number of its own (no parser would call it an empty document).
    if (const char *format = compressionFormat(QByteArrayView(buffer.get(), n)))
        return fail(atStart(path, systemErrorCode(EILSEQ),
                            QStringLiteral("The file is compressed (%1); it was not inflated.\n")
                                .arg(QLatin1String(format))));

    ParseErrorRecord markError;
    if (!markAgreesWithDeclaration(QByteArrayView(buffer.get(), n), path, markError))
        return fail(markError);

    CheckState state;
    state.url = path;
    detail::UnattachedErrors unattached(state);
    xmlSAXHandler handler = detail::checkHandler();
    // The first bytes tell the parser the encoding; the rest follows in chunks.
    const int head = static_cast<int>(n < 4 ? n : 4);
    std::unique_ptr<xmlParserCtxt, ContextDeleter> ctxt(
        xmlCreatePushParserCtxt(&handler, nullptr, buffer.get(), head, native.constData()));
    if (!ctxt)
        return fail(systemFailure(path, ENOMEM));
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
        if (stopped())
            return fail(systemFailure(path, ECANCELED,
                                      QStringLiteral("The check was stopped before the end of the file.\r\n")));
        n = file.read(buffer.get(), kChunkBytes);
        if (n < 0) {
            readError = file.error();
            break;
        }
        data = buffer.get();
        size = n;
        atEnd = (n == 0);
    }
    if (readError != 0)
        return fail(systemFailure(path, readError));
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
        ParseErrorRecord record = state.fatal;
        // libxml2 2.9 in push mode calls a file that holds no markup at all
        // "empty"; it is not: no start tag was found in it.
        if (record.errorCode == XML_ERR_DOCUMENT_EMPTY && record.reason.startsWith(QLatin1String("Document is empty")))
            record.reason = QStringLiteral("Start tag expected, '<' not found\n");
        return fail(record);
    }
    if (state.haveNamespaceError)
        return fail(state.namespaceError);
    // The parser gave up without saying why; report what it last recorded.
    ParseErrorRecord record;
    record.errorCode = ctxt->errNo;
    record.reason = QStringLiteral("The document is not well-formed.\r\n");
    record.url = path;
    return fail(record);
}

CheckResult checkFile(const QString &path, const std::atomic<bool> *stop)
{
    return checkDocument(path, [&](XmlDocument &document) {
        document.setStopFlag(stop);
        document.load(path);
    });
}

CheckResult checkStandardInput(const QString &name)
{
    return checkDocument(name, [&](XmlDocument &document) { document.loadStream(STDIN_FILENO, name); });
}

} // namespace vardenix
