#include "check/CheckState.h"

#include <QRegularExpression>

#include <libxml/parserInternals.h>

#include <cstring>

// libxml2 raises many errors where it stands when it notices them: after
// the ";" of an undefined entity, after the ">" of a mismatched end tag,
// after the last attribute of a start tag whose attribute is given twice or
// whose prefix is undeclared. The record points at the start of the token
// the error is about, found in the text the parser has just read; the
// reason stays libxml2's own.

namespace vardenix::detail {

namespace {

using Text = const xmlChar *;

// The last occurrence of `needle` that starts in [from, before).
Text findBack(Text from, Text before, QByteArrayView needle)
{
    if (needle.isEmpty() || before - from < needle.size())
        return nullptr;
    for (Text at = before - needle.size(); at >= from; --at) {
        if (std::memcmp(at, needle.data(), static_cast<size_t>(needle.size())) == 0)
            return at;
    }
    return nullptr;
}

// The first capture of `pattern` in the reason, as UTF-8. Patterns are
// compiled once a thread: compiling one costs more than checking a small file.
QByteArray named(const QString &reason, const QRegularExpression &pattern)
{
    const QRegularExpressionMatch m = pattern.match(reason);
    return m.hasMatch() ? m.captured(1).toUtf8() : QByteArray();
}

bool isNameChar(xmlChar c)
{
    return c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != '=' && c != '>' && c != '/' && c != '"'
           && c != '\'' && c != '<';
}

bool isBlank(xmlChar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The attributes of the start tag at `tag` ('<'), as [name, name end)
// pairs, up to `end`.
QList<std::pair<Text, Text>> attributesOf(Text tag, Text end)
{
    QList<std::pair<Text, Text>> names;
    Text at = tag + 1;
    while (at < end && isNameChar(*at))
        ++at;
    for (;;) {
        while (at < end && isBlank(*at))
            ++at;
        if (at >= end || !isNameChar(*at))
            return names;
        const Text name = at;
        while (at < end && isNameChar(*at))
            ++at;
        names.append(std::pair<Text, Text>(name, at));
        while (at < end && isBlank(*at))
            ++at;
        if (at >= end || *at != '=')
            return names;
        ++at;
        while (at < end && isBlank(*at))
            ++at;
        if (at >= end || (*at != '"' && *at != '\''))
            return names;
        const xmlChar quote = *at++;
        while (at < end && *at != quote)
            ++at;
        ++at;
    }
}

bool sameName(std::pair<Text, Text> name, QByteArrayView wanted, bool localOnly)
{
    QByteArrayView text(reinterpret_cast<const char *>(name.first), name.second - name.first);
    if (localOnly) {
        const qsizetype colon = text.indexOf(':');
        if (colon >= 0)
            text = text.sliced(colon + 1);
    }
    return text == wanted;
}

// Where the token an error is about starts, in the text read so far; null
// when the error is not of a kind that points before where libxml2 stands.
Text tokenStart(const ParseErrorRecord &record, Text base, Text cur)
{
    const QString &reason = record.reason;
    switch (record.errorCode) {
    case XML_ERR_UNDECLARED_ENTITY:
    case XML_WAR_UNDECLARED_ENTITY: {
        thread_local const QRegularExpression undefined(QStringLiteral("^Entity '([^']+)' not defined"));
        const QByteArray name = named(reason, undefined);
        return name.isEmpty() ? findBack(base, cur, "&") : findBack(base, cur, QByteArray("&" + name + ";"));
    }
    case XML_ERR_ENTITYREF_SEMICOL_MISSING:
        return findBack(std::max(base, cur - 4096), cur, "&");
    case XML_ERR_NAME_REQUIRED:
        // "xmlParseEntityRef: no name": a bare "&", just read.
        if (reason.startsWith(QLatin1String("xmlParseEntityRef")))
            return findBack(std::max(base, cur - 8), cur, "&");
        return nullptr;
    case XML_ERR_TAG_NAME_MISMATCH:
        return findBack(base, cur, "</");
    case XML_ERR_SPACE_REQUIRED:
        if (reason.startsWith(QLatin1String("Space required after 'DOCTYPE'"))) {
            const Text keyword = findBack(base, cur, "<!DOCTYPE");
            return keyword ? keyword + 9 : nullptr;
        }
        return nullptr;
    case XML_ERR_ATTRIBUTE_REDEFINED:
    case XML_NS_ERR_ATTRIBUTE_REDEFINED:
    case XML_NS_ERR_UNDEFINED_NAMESPACE: {
        // The start tag: no "<" can stand inside it.
        const Text tag = findBack(base, cur, "<");
        if (!tag)
            return nullptr;
        QByteArray attribute;
        bool localOnly = false;
        if (record.errorCode == XML_ERR_ATTRIBUTE_REDEFINED) {
            thread_local const QRegularExpression redefined(QStringLiteral("^Attribute (\\S+) redefined"));
            attribute = named(reason, redefined);
        } else if (record.errorCode == XML_NS_ERR_ATTRIBUTE_REDEFINED) {
            thread_local const QRegularExpression redefined(QStringLiteral("^Namespaced Attribute (\\S+) in "));
            attribute = named(reason, redefined);
            localOnly = true;
        } else {
            thread_local const QRegularExpression undeclared(QStringLiteral("^Namespace prefix (\\S+) for (\\S+) on "));
            const QRegularExpressionMatch m = undeclared.match(reason);
            if (m.hasMatch())
                attribute = (m.captured(1) + QLatin1Char(':') + m.captured(2)).toUtf8();
        }
        if (attribute.isEmpty())
            return tag;
        // Given twice: the second one; an undeclared prefix: the attribute.
        int seen = 0;
        const int wanted = record.errorCode == XML_NS_ERR_UNDEFINED_NAMESPACE ? 1 : 2;
        for (const auto &name : attributesOf(tag, cur)) {
            if (sameName(name, attribute, localOnly) && ++seen == wanted)
                return name.first;
        }
        return tag;
    }
    default:
        return nullptr;
    }
}

qsizetype charsIn(Text from, Text to)
{
    qsizetype n = 0;
    for (Text at = from; at < to; ++at)
        n += (*at & 0xC0) != 0x80;
    return n;
}

} // namespace

void placeAtToken(ParseErrorRecord &record, xmlParserCtxtPtr ctxt, const CheckState &state)
{
    // Inside an entity's replacement text the token is not in the file.
    xmlParserInputPtr input = ctxt->input;
    if (ctxt->inputNr != 1 || !input || !input->base || !input->cur || !input->end || record.line <= 0)
        return;
    const Text base = input->base;
    const Text cur = std::min(input->cur, input->end);
    // A "]]>" in text is reported where the run of text that holds it
    // starts (libxml2 has counted the lines up to it, not the column): the
    // first "]]>" from there.
    if (record.errorCode == XML_ERR_MISPLACED_CDATA_END) {
        const auto *from = reinterpret_cast<const char *>(cur);
        const auto *at = static_cast<const char *>(
            memmem(from, static_cast<size_t>(input->end - cur), "]]>", 3));
        if (!at)
            return;
        const Text token = reinterpret_cast<Text>(at);
        Text lineStart = token;
        while (lineStart > base && lineStart[-1] != '\n' && lineStart[-1] != '\r')
            --lineStart;
        if (lineStart == base && input->consumed != 0)
            return;
        if (lineStart == base && token - base >= 3 && std::memcmp(base, "\xEF\xBB\xBF", 3) == 0)
            lineStart += 3;
        record.linepos = static_cast<qint32>(charsIn(lineStart, token) + 1);
        if (state.encoding && state.encoding->isUtf8())
            record.filepos = static_cast<qint32>(std::min<qint64>(static_cast<qint64>(input->consumed) + (token - base), 0x7FFFFFFF));
        record.srcText = sourceLine(input, token);
        return;
    }
    Text token = tokenStart(record, base, cur);
    if (!token || token > cur)
        token = cur;
    qint32 lines = 0;
    for (Text at = token; at < cur; ++at)
        lines += *at == '\n';
    // The column counts characters from the start of the line, when that
    // is still in the text read (libxml2 counts bytes in places).
    Text lineStart = token;
    while (lineStart > base && lineStart[-1] != '\n' && lineStart[-1] != '\r')
        --lineStart;
    const bool fileStart = lineStart == base && input->consumed == 0;
    if (fileStart && cur - base >= 3 && std::memcmp(base, "\xEF\xBB\xBF", 3) == 0 && token - base >= 3)
        lineStart += 3;
    record.line -= lines;
    if (lineStart > base || fileStart)
        record.linepos = static_cast<qint32>(charsIn(lineStart, token) + 1);
    else if (lines == 0)
        record.linepos = std::max<qint32>(1, record.linepos - static_cast<qint32>(charsIn(token, cur)));
    if (token == cur)
        return;
    // In a UTF-8 document the bytes read are the file's; in any other, the
    // offset is found again from the line and column (see placeInFile).
    const qint64 bytes = cur - token;
    if (state.encoding && state.encoding->isUtf8() && bytes <= record.filepos)
        record.filepos -= static_cast<qint32>(bytes);
    record.srcText = sourceLine(input, token);
}

} // namespace vardenix::detail
