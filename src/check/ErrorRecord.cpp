#include "check/CheckState.h"
#include "check/DocumentCheck.h"

#include <libxml/SAX2.h>
#include <libxml/parserInternals.h>

#include "check/EncodingScan.h"

#include <QStringList>

namespace vardenix::detail {

namespace {

// An error of the input's encoding, whichever libxml2 words it.
bool isEncodingError(const ParseErrorRecord &record)
{
    return record.errorCode == XML_I18N_CONV_FAILED || record.errorCode == XML_ERR_INVALID_ENCODING
           || record.reason.startsWith(QLatin1String("Input is not proper UTF-8"))
           || record.reason.startsWith(QLatin1String("input conversion failed"));
}

} // namespace

// A source line as the record holds it: controls shown as the replacement
// character, and a very long line cut around `column` with a visible mark.
QString shortenedLine(QString line, qsizetype column)
{
    for (QChar &c : line) {
        if (c.unicode() < 0x20 && c != QLatin1Char('\t'))
            c = QChar(QChar::ReplacementCharacter);
    }
    if (line.size() <= kMaxSourceTextChars)
        return line;
    const QString mark = QStringLiteral("[...]");
    const qsizetype keep = kMaxSourceTextChars - 2 * mark.size();
    const qsizetype from = qBound<qsizetype>(0, column - keep / 2, line.size() - keep);
    QString shortened = line.mid(from, keep);
    if (from > 0)
        shortened.prepend(mark);
    if (from + keep < line.size())
        shortened.append(mark);
    return shortened;
}

// The faulty line around a place in the parser's input (its current
// position unless `at` is given), as text.
QString sourceLine(xmlParserInputPtr input, const xmlChar *at)
{
    if (!input || !input->base || !input->cur || !input->end || input->end <= input->base)
        return {};
    const xmlChar *base = input->base;
    const xmlChar *end = input->end;
    const xmlChar *cur = at ? at : input->cur;
    cur = cur < end ? cur : end;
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
    const QString line = QString::fromUtf8(reinterpret_cast<const char *>(start), stop - start);
    const qsizetype column = QString::fromUtf8(reinterpret_cast<const char *>(start), cur - start).size();
    return shortenedLine(line, column);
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
            correctReason(record, *state);
            placeAtToken(record, ctxt, *state);
            // A byte the encoding cannot decode is placed after the parse,
            // by the bytes themselves.
            state->fatalNeedsPlace = isEncodingError(record);
            state->noteFatal(record);
        }
    } else if (error->level == XML_ERR_ERROR && error->domain == XML_FROM_NAMESPACE && error->code != XML_WAR_NS_URI) {
        // (A namespace name that is no URI is a warning in 2.9, an error in
        // 2.15; the namespace recommendation makes it neither.)
        if (!state->haveNamespaceError) {
            recordError(state->namespaceError, ctxt, error, state->url);
            placeAtToken(state->namespaceError, ctxt, *state);
            state->haveNamespaceError = true;
            state->namespaceErrorNumber = ++state->errorsSeen;
        }
    }
}

void onFollowedParserError(void *, ParserError error)
{
    if (error)
        onParserError(error->ctxt, error);
}

namespace {

// Errors that libxml2 raises without naming the parser: bytes that are
// illegal in the declared encoding (before 2.12), a failed read, and errors
// raised before the parser exists. They would go to standard error, naming
// no file. They belong to the document being checked on this thread, and
// fail it like any fatal error; libxml2 is not asked where it stands (its
// input may be half converted), the error is placed after the parse.
// Validity errors never fail a file (two notations of one name).
void onUnattachedError(void *userData, ParserError error)
{
    auto *state = static_cast<CheckState *>(userData);
    if (!state || !error || state->haveFatal)
        return;
    const bool fails = error->level == XML_ERR_FATAL
                       || (error->level == XML_ERR_ERROR && (error->domain == XML_FROM_IO || error->domain == XML_FROM_I18N));
    if (!fails)
        return;
    ParseErrorRecord record;
    record.errorCode = error->code;
    record.reason = QString::fromUtf8(error->message ? error->message : "");
    if (!record.reason.endsWith(QLatin1Char('\n')))
        record.reason += QLatin1Char('\n');
    record.url = state->url;
    state->noteFatal(record);
    state->fatalNeedsPlace = true;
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

// Bytes as the records name them: "0xF0 0x3C".
QString hexBytes(const QByteArray &bytes)
{
    QStringList hex;
    for (const char b : bytes)
        hex.append(QStringLiteral("0x%1").arg(static_cast<unsigned char>(b), 2, 16, QLatin1Char('0')).toUpper().replace(QLatin1String("0X"), QLatin1String("0x")));
    return hex.join(QLatin1Char(' '));
}

// A CR alone ends a line as LF and CR LF do, but libxml2 counts only LF:
// after a lone CR its line and column are wrong. The place is then counted
// again from the file's bytes up to the error's offset.
void countLoneCarriageReturns(ParseErrorRecord &record, const ReadAt &readAt)
{
    constexpr qint64 kChunk = 1 << 20;
    QByteArray chunk(kChunk, Qt::Uninitialized);
    qint32 line = 1;
    qint32 columnChars = 0; // characters since the line's start, counted as they come
    bool lone = false;
    bool afterCr = false;
    const qint64 end = record.filepos;
    for (qint64 at = 0; at < end;) {
        const qint64 n = readAt(at, chunk.data(), qMin(kChunk, end - at));
        if (n <= 0)
            return;
        for (qint64 i = 0; i < n; ++i) {
            const char c = chunk.at(i);
            if (c == '\n') {
                if (!afterCr)
                    ++line;
                afterCr = false;
                columnChars = 0;
                continue;
            }
            if (afterCr)
                lone = true;
            afterCr = c == '\r';
            if (afterCr) {
                ++line;
                columnChars = 0;
                continue;
            }
            columnChars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }
        at += n;
    }
    // A CR right before the error's place is alone unless an LF follows.
    char next = 0;
    if (afterCr && (readAt(end, &next, 1) != 1 || next != '\n'))
        lone = true;
    if (!lone)
        return;
    record.line = line;
    record.linepos = columnChars + 1;
}

void placeInFile(ParseErrorRecord &record, const CheckState &state, xmlParserCtxtPtr ctxt)
{
    const DocumentEncoding &encoding = *state.encoding;
    const ReadAt readAt = [&](qint64 offset, char *buffer, qint64 size) {
        return state.feed->readAt(offset, buffer, size);
    };
    if (state.fatalNeedsPlace && record.reason == state.fatal.reason) {
        // Where the first bytes are that the encoding cannot decode; the
        // reason names them.
        if (const auto place = firstUndecodableBytes(readAt, encoding.markBytes, encoding.codecName())) {
            record.line = place->line;
            record.linepos = place->column;
            record.filepos = static_cast<qint32>(qMin<qint64>(place->offset, 0x7FFFFFFF));
            record.srcText = shortenedLine(place->lineText, place->lineText.size());
            // libxml2 from 2.13 on no longer names the bytes; the record
            // does in every version.
            if (!record.reason.contains(QLatin1String("0x"))) {
                QByteArray bytes(4, '\0');
                bytes.truncate(qMax<qint64>(0, readAt(place->offset, bytes.data(), bytes.size())));
                if (!bytes.isEmpty())
                    record.reason += QStringLiteral("Bytes: ") + hexBytes(bytes) + QLatin1Char('\n');
            }
            return;
        }
        // The file cannot be read again (standard input): where the parser stopped.
        if (record.line == 0 && ctxt && ctxt->input) {
            record.line = ctxt->input->line;
            record.linepos = ctxt->input->col;
            record.filepos = fileOffset(ctxt);
            record.srcText = sourceLine(ctxt->input);
        }
    }
    if (encoding.isUtf8() && record.line > 0 && record.filepos > 0)
        countLoneCarriageReturns(record, readAt);
    // A document that is not UTF-8 reached the parser decoded: its lines
    // and columns hold, its byte offsets are found again in the file
    // (libxml2 counts them in the decoded text in some versions, and a
    // UTF-32 document was handed to it as UTF-8).
    if (!encoding.isUtf8() && record.line > 0) {
        if (const auto offset = offsetOfPlace(readAt, encoding.markBytes, encoding.codecName(), record.line,
                                              record.linepos))
            record.filepos = static_cast<qint32>(qMin<qint64>(*offset, 0x7FFFFFFF));
    }
}

std::optional<ParseErrorRecord> lostEncodingError(const CheckState &state)
{
#if LIBXML_VERSION < 21300
    // libxml2 before 2.13 decodes a document in another encoding than
    // UTF-8 through iconv and can lose what iconv could not decode: a byte
    // past 127 in US-ASCII after the root element passes unseen, one inside
    // it past the first 256 KiB ends the document early. Such a document's
    // bytes are looked at once more, and the record is the one later
    // versions give.
    const DocumentEncoding &encoding = *state.encoding;
    if (encoding.form != DocumentEncoding::Form::AsciiFamily || encoding.isUtf8())
        return std::nullopt;
    const ReadAt readAt = [&](qint64 offset, char *buffer, qint64 size) {
        return state.feed->readAt(offset, buffer, size);
    };
    const auto place = firstUndecodableBytes(readAt, encoding.markBytes, encoding.codecName());
    if (!place)
        return std::nullopt;
    QByteArray bytes(4, '\0');
    bytes.truncate(qMax<qint64>(0, readAt(place->offset, bytes.data(), bytes.size())));
    ParseErrorRecord record;
    record.errorCode = XML_ERR_INVALID_ENCODING;
    record.reason = QStringLiteral("Invalid bytes in character encoding\nBytes: %1\n").arg(hexBytes(bytes));
    record.url = state.url;
    record.line = place->line;
    record.linepos = place->column;
    record.filepos = static_cast<qint32>(qMin<qint64>(place->offset, 0x7FFFFFFF));
    record.srcText = shortenedLine(place->lineText, place->lineText.size());
    return record;
#else
    Q_UNUSED(state);
    return std::nullopt;
#endif
}

ParseErrorRecord badUnitRecord(const CheckState &state)
{
    const InputFeed &feed = *state.feed;
    ParseErrorRecord record;
    record.errorCode = XML_I18N_CONV_FAILED;
    record.reason = QStringLiteral("input conversion failed due to input error, bytes %1\n").arg(hexBytes(feed.badUnitBytes()));
    record.filepos = static_cast<qint32>(qMin<qint64>(feed.badUnitOffset(), 0x7FFFFFFF));
    record.url = state.url;
    // Its line and column: the characters before it, counted in the file.
    const ReadAt readAt = [&](qint64 offset, char *buffer, qint64 size) { return feed.readAt(offset, buffer, size); };
    const QByteArray codec = state.encoding->form == DocumentEncoding::Form::Utf32Be ? "UTF-32BE" : "UTF-32LE";
    if (const auto place = firstUndecodableBytes(readAt, state.encoding->markBytes, codec)) {
        record.line = place->line;
        record.linepos = place->column;
        record.srcText = shortenedLine(place->lineText, place->lineText.size());
    } else {
        record.line = 1;
        record.linepos = 1;
    }
    return record;
}

} // namespace vardenix::detail
