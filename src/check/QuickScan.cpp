/*
 * Decides in one pass, without allocating, whether a UTF-8 document is well-formed XML of a plain
 * kind. False means only that the document lies outside what the pass accepts, from a name past
 * ASCII to a bound exceeded. quicklyWellFormed builds a Scanner, and its document() walks these
 * parts in order: an optional byte order mark, the declaration, comments and processing
 * instructions, a doctype, the root element and trailing misc. It succeeds only when the walk ends
 * at the last byte. Each piece is a method that moves p past what it accepts and returns false at
 * the first thing it does not. Declared entities, namespace bindings stacked by depth, open
 * element names and the current tag's attributes live in fixed arrays bounded by the constants
 * below.
 */
#include "check/QuickScan.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>

namespace vardenix {

namespace {

// Bounds beyond which the parser decides: they keep this pass far inside
// every limit libxml2 has (nesting, name length, entity amplification).
constexpr int kMaxDepth = 200;
// Names of more than 1000 bytes fail, after the whole name has been scanned.
constexpr std::ptrdiff_t kMaxNameBytes = 1000;
constexpr int kMaxAttributes = 64;
constexpr int kMaxEntities = 64;
constexpr std::ptrdiff_t kMaxEntityValueBytes = 1000;
// Each reference to a declared entity adds its value's length plus 20. E.g. a 1000-byte value
// allows 98 references, as the 99th brings the sum to 100980.
constexpr std::size_t kMaxExpandedBytes = 100000;
// Bindings in scope at once, across all open elements.
constexpr std::size_t kMaxNamespaces = 256;

using Byte = unsigned char;

// The pieces below are plain data, left unset until written: the scanner's
// tables are sized for the worst case and would otherwise be cleared for
// every file.
struct Span
{
    // Points into the document; nothing is copied or owned.
    const Byte *at;
    std::ptrdiff_t size;

    // Names are short: a loop beats a call to memcmp.
    static bool same(const Byte *a, const Byte *b, std::ptrdiff_t n)
    {
        for (std::ptrdiff_t i = 0; i < n; ++i) {
            if (a[i] != b[i])
                return false;
        }
        return true;
    }
    bool operator==(const Span &other) const { return size == other.size && same(at, other.at, size); }
    template<std::size_t N>
    bool is(const char (&text)[N]) const
    {
        // N counts the literal's terminating zero, so "lt" has an N of 3 and matches a span of 2
        // bytes.
        return size == static_cast<std::ptrdiff_t>(N - 1) && same(at, reinterpret_cast<const Byte *>(text), size);
    }
};

// Byte classes. Text runs stop at anything but printable ASCII and the
// three blanks, and at the few bytes that can end or open markup.
enum : std::uint8_t { kPlain = 0, kStop = 1 };
enum : std::uint8_t { kNameStart = 1, kNameChar = 2 };

constexpr std::array<std::uint8_t, 256> textClasses()
{
    std::array<std::uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) {
        const bool blank = i == '\t' || i == '\n' || i == '\r';
        // Besides control bytes and everything from 0x7F up, the bytes that open or end a comment,
        // processing instruction, CDATA section, reference or quoted value stop a run. The loops
        // that skip plain bytes therefore see each possible terminator.
        c[i] = ((i < 0x20 && !blank) || i >= 0x7F || i == '<' || i == '&' || i == '>' || i == ']' || i == '-'
                || i == '?' || i == '"' || i == '\'')
                   ? kStop
                   : kPlain;
    }
    return c;
}
constexpr std::array<std::uint8_t, 256> kText = textClasses();

// Text between tags stops only where markup or a reference may start, at
// '>' (for "]]>"), and at bytes to look at more closely.
constexpr std::array<std::uint8_t, 256> contentClasses()
{
    std::array<std::uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) {
        const bool blank = i == '\t' || i == '\n' || i == '\r';
        // Unlike kText, only bytes from 0x80 up stop here, and '-', '?', ']' and quotes do not, so
        // ordinary text is skipped in one loop.
        c[i] = ((i < 0x20 && !blank) || i >= 0x80 || i == '<' || i == '&' || i == '>') ? kStop : kPlain;
    }
    return c;
}
constexpr std::array<std::uint8_t, 256> kContent = contentClasses();

constexpr std::array<std::uint8_t, 256> nameClasses()
{
    std::array<std::uint8_t, 256> c{};
    for (int i = 0; i < 256; ++i) {
        const bool letter = (i >= 'A' && i <= 'Z') || (i >= 'a' && i <= 'z') || i == '_' || i == ':';
        const bool other = (i >= '0' && i <= '9') || i == '.' || i == '-';
        // Letters, '_' and ':' may start a name; digits, '.' and '-' may only follow. Bytes past
        // ASCII are in neither class, so names stop there.
        c[i] = letter ? (kNameStart | kNameChar) : other ? kNameChar : 0;
    }
    return c;
}
constexpr std::array<std::uint8_t, 256> kName = nameClasses();

bool isSpace(Byte c) { return c == ' ' || c == '\n' || c == '\t' || c == '\r'; }

bool isXmlChar(std::uint32_t v)
{
    // The XML Char production: no other controls, no surrogates, no U+FFFE or U+FFFF.
    return v == 0x9 || v == 0xA || v == 0xD || (v >= 0x20 && v <= 0xD7FF) || (v >= 0xE000 && v <= 0xFFFD)
        || (v >= 0x10000 && v <= 0x10FFFF);
}

struct Entity
{
    Span name;
    // The length in bytes of the entity's value, charged against kMaxExpandedBytes on each
    // reference.
    std::ptrdiff_t size;
};

struct Binding
{
    Span prefix; // empty for the default namespace
    Span uri;
    // The depth of the element that declared it; closing that element pops it.
    int depth;
};

struct Attribute
{
    Span name;
    Span value;
    // The byte offset of the colon, e.g. 1 in "a:b".
    std::ptrdiff_t colon; // where the prefix ends, or -1
};

class Scanner
{
public:
    // The arrays below are left unset; only their first counted entries are ever read.
    Scanner(const Byte *begin, const Byte *end) : p(begin), m_end(end) {}

    bool document();

private:
    // Compares only when enough bytes remain, so nothing past m_end is read.
    bool at(const char *text) const
    {
        const std::size_t n = std::strlen(text);
        return static_cast<std::size_t>(m_end - p) >= n && std::memcmp(p, text, n) == 0;
    }
    // Returns whether any blank was skipped, for the places where one is required.
    bool skipSpace()
    {
        const Byte *from = p;
        while (p < m_end && isSpace(*p))
            ++p;
        return p != from;
    }
    bool name(Span &out);
    bool qualifiedName(Span &out, std::ptrdiff_t &colon);
    bool multiByteChar();
    bool character();
    bool charsUntil(const char *terminator);
    bool misc();
    bool declaration();
    bool doctype();
    bool entityDeclaration();
    bool quoted(Span &value);
    bool comment();
    bool processingInstruction();
    bool reference();
    bool attributeValue(Span &value);
    bool element();
    bool startTag(bool &empty);
    const Span *uriOf(Span prefix) const;
    const Entity *entity(Span name) const;

    // The scan position; every method moves it past what it accepts.
    const Byte *p;
    const Byte *m_end;
    // Set once the doctype names an external subset: references to declared entities then fail.
    bool m_externalSubset = false;
    std::size_t m_expanded = 0;
    int m_depth = 0;
    std::array<Entity, kMaxEntities> m_entities;
    int m_entityCount = 0;
    std::array<Binding, kMaxNamespaces> m_bindings;
    std::size_t m_bindingCount = 0;
    // Indexed by depth, 1 for the root; slot 0 stays unused.
    std::array<Span, kMaxDepth + 1> m_open;
    std::array<Attribute, kMaxAttributes> m_attributes;
};

// One character of two to four bytes, strictly UTF-8 and allowed in XML.
bool Scanner::multiByteChar()
{
    const Byte c = *p;
    const std::ptrdiff_t left = m_end - p;
    const auto continuation = [&](int i) { return (p[i] & 0xC0) == 0x80; };
    // Leads 0xC0 and 0xC1 could only start overlong forms; every value two bytes can hold from
    // 0xC2 on is allowed in XML.
    if (c >= 0xC2 && c < 0xE0) {
        if (left < 2 || !continuation(1))
            return false;
        p += 2;
        return true;
    }
    if (c >= 0xE0 && c < 0xF0) {
        if (left < 3 || !continuation(1) || !continuation(2))
            return false;
        // E.g. ED A0 80 gives 0xD800, a surrogate, and E0 80 80 gives 0, overlong: both fail.
        const std::uint32_t v = ((c & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
        if (v < 0x800 || !isXmlChar(v))
            return false;
        p += 3;
        return true;
    }
    if (c >= 0xF0 && c < 0xF5) {
        if (left < 4 || !continuation(1) || !continuation(2) || !continuation(3))
            return false;
        const std::uint32_t v = ((c & 0x07u) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        // Leads 0xF0 to 0xF4 still admit overlong and out-of-range forms, such as F0 8F BF BF or
        // F4 90 80 80, which these bounds catch.
        if (v < 0x10000 || v > 0x10FFFF)
            return false;
        p += 4;
        return true;
    }
    return false;
}

// The character at p, which stopped a run and opens no markup: a blank,
// another ASCII character or one of several bytes. False where XML allows
// no character.
bool Scanner::character()
{
    const Byte c = *p;
    if (c >= 0x80)
        return multiByteChar();
    // Control bytes other than the three blanks are never allowed.
    if (c < 0x20 && !isSpace(c))
        return false;
    ++p;
    return true;
}

bool Scanner::name(Span &out)
{
    const Byte *from = p;
    if (p >= m_end || !(kName[*p] & kNameStart))
        return false;
    ++p;
    while (p < m_end && (kName[*p] & kNameChar))
        ++p;
    // A name that goes on past ASCII is the parser's to judge.
    if (p < m_end && *p >= 0x80)
        return false;
    out = {from, p - from};
    // The length is checked after the scan, so p has already moved past an over-long name when
    // this fails.
    return out.size <= kMaxNameBytes;
}

// A name with at most one colon, neither first nor last.
bool Scanner::qualifiedName(Span &out, std::ptrdiff_t &colon)
{
    const Byte *from = p;
    // A colon may not start a qualified name, though kName lets it start a plain one.
    if (p >= m_end || !(kName[*p] & kNameStart) || *p == ':')
        return false;
    ++p;
    colon = -1;
    while (p < m_end && (kName[*p] & kNameChar)) {
        if (*p == ':') {
            // The local part is a name of its own: it starts as a name starts.
            if (colon >= 0 || p + 1 >= m_end || !(kName[p[1]] & kNameStart) || p[1] == ':')
                return false;
            colon = p - from;
        }
        ++p;
    }
    // A name that goes on past ASCII is the parser's to judge.
    if (p < m_end && *p >= 0x80)
        return false;
    out = {from, p - from};
    return out.size <= kMaxNameBytes;
}

// Characters up to and over `terminator` (which is ASCII and starts with a
// byte that stops a plain run).
bool Scanner::charsUntil(const char *terminator)
{
    // With the terminator "]]>", the fast loop stops at each ']', and a ']' not followed by "]>"
    // goes through character() as one byte.
    for (;;) {
        while (p < m_end && kText[*p] == kPlain)
            ++p;
        if (p >= m_end)
            return false;
        if (at(terminator)) {
            p += std::strlen(terminator);
            return true;
        }
        if (!character())
            return false;
    }
}

bool Scanner::comment()
{
    p += 4; // <!--
    for (;;) {
        while (p < m_end && kText[*p] == kPlain)
            ++p;
        if (p >= m_end)
            return false;
        const Byte c = *p;
        // A lone '-' passes; "--" must be followed by '>', so "--" inside the text fails and so
        // does a comment ending in "--->".
        if (c == '-') {
            if (p + 1 < m_end && p[1] == '-') {
                // "--" only as the end.
                if (p + 2 < m_end && p[2] == '>') {
                    p += 3;
                    return true;
                }
                return false;
            }
            ++p;
        } else if (!character()) {
            return false;
        }
    }
}

bool Scanner::processingInstruction()
{
    p += 2; // <?
    Span target{};
    if (!name(target))
        return false;
    // A target may hold no colon, and "xml" in any mix of case is reserved; the declaration itself
    // is handled before this is reached.
    for (std::ptrdiff_t i = 0; i < target.size; ++i) {
        if (target.at[i] == ':')
            return false;
    }
    if (target.size == 3 && (target.at[0] | 0x20) == 'x' && (target.at[1] | 0x20) == 'm' && (target.at[2] | 0x20) == 'l')
        return false;
    if (at("?>")) {
        p += 2;
        return true;
    }
    // Data after the target must be set off by at least one blank.
    if (!skipSpace())
        return false;
    return charsUntil("?>");
}

// Comments, processing instructions and blanks, as many as there are.
bool Scanner::misc()
{
    // Ends at the first byte that opens neither, leaving p there for the caller.
    for (;;) {
        skipSpace();
        if (at("<!--")) {
            if (!comment())
                return false;
        } else if (at("<?")) {
            if (!processingInstruction())
                return false;
        } else {
            return true;
        }
    }
}

bool Scanner::quoted(Span &value)
{
    if (p >= m_end || (*p != '"' && *p != '\''))
        return false;
    const Byte quote = *p++;
    const Byte *from = p;
    // The value is taken as it stands: no reference or character inside is checked.
    while (p < m_end && *p != quote)
        ++p;
    if (p >= m_end)
        return false;
    value = {from, p - from};
    ++p;
    return true;
}

// <?xml version="1.0" encoding="UTF-8" standalone="yes"?>, each part in its
// plainest form.
bool Scanner::declaration()
{
    p += 5; // <?xml
    const auto equals = [this] {
        skipSpace();
        if (p >= m_end || *p != '=')
            return false;
        ++p;
        skipSpace();
        return true;
    };
    Span value{};
    // The version must come first and be exactly "1.0".
    if (!skipSpace() || !at("version"))
        return false;
    p += 7;
    if (!equals() || !quoted(value) || !value.is("1.0"))
        return false;
    // `space` records whether a blank preceded the next pseudo-attribute, which each one needs.
    bool space = skipSpace();
    if (at("encoding")) {
        p += 8;
        if (!space || !equals() || !quoted(value) || value.size != 5)
            return false;
        const Byte *e = value.at;
        // "utf" matches in any case and "-8" exactly: "Utf-8" passes, while "UTF8" and "UTF-16"
        // fail on length.
        if ((e[0] | 0x20) != 'u' || (e[1] | 0x20) != 't' || (e[2] | 0x20) != 'f' || e[3] != '-' || e[4] != '8')
            return false;
        space = skipSpace();
    }
    if (at("standalone")) {
        p += 10;
        if (!space || !equals() || !quoted(value) || !(value.is("yes") || value.is("no")))
            return false;
        skipSpace();
    }
    if (!at("?>"))
        return false;
    p += 2;
    return true;
}

const Entity *Scanner::entity(Span name) const
{
    for (int i = 0; i < m_entityCount; ++i) {
        if (m_entities[static_cast<std::size_t>(i)].name == name)
            return &m_entities[static_cast<std::size_t>(i)];
    }
    return nullptr;
}

// <!ENTITY name "plain text">: no parameter entity, no external one, no
// markup or reference in the text.
bool Scanner::entityDeclaration()
{
    p += 8; // <!ENTITY
    if (!skipSpace())
        return false;
    Span entityName{};
    if (!name(entityName) || !skipSpace())
        return false;
    for (std::ptrdiff_t i = 0; i < entityName.size; ++i) {
        if (entityName.at[i] == ':')
            return false;
    }
    // The five predefined names cannot be declared here, nor any name twice.
    if (entityName.is("lt") || entityName.is("gt") || entityName.is("amp") || entityName.is("apos")
        || entityName.is("quot") || entity(entityName) || m_entityCount >= kMaxEntities)
        return false;
    if (p >= m_end || (*p != '"' && *p != '\''))
        return false;
    const Byte quote = *p++;
    const Byte *from = p;
    for (;;) {
        // '%' stops the run as well, as a parameter entity reference may begin there.
        while (p < m_end && kText[*p] == kPlain && *p != '%')
            ++p;
        if (p >= m_end)
            return false;
        const Byte c = *p;
        if (c == quote)
            break;
        // Markup, references of either kind and "]]>" inside the value end the pass. A value with
        // none of them expands to plain text of known length.
        if (c == '<' || c == '&' || c == '%' || (c == '>' && p - from >= 2 && p[-1] == ']' && p[-2] == ']'))
            return false;
        if (!character())
            return false;
    }
    const std::ptrdiff_t size = p - from;
    ++p;
    if (size > kMaxEntityValueBytes)
        return false;
    skipSpace();
    if (p >= m_end || *p != '>')
        return false;
    ++p;
    m_entities[static_cast<std::size_t>(m_entityCount++)] = {entityName, size};
    return true;
}

// <!DOCTYPE name SYSTEM "..." [ ... ]>: the external subset is named only
// (it is never read); the internal one holds entity declarations, comments
// and blanks.
bool Scanner::doctype()
{
    p += 9; // <!DOCTYPE
    Span rootName{};
    if (!skipSpace() || !name(rootName))
        return false;
    bool space = skipSpace();
    // System literals may hold no control byte, no byte past ASCII and no '#'; public ones also
    // keep to the characters listed.
    const auto literal = [this](bool publicId) {
        Span value{};
        if (!quoted(value))
            return false;
        for (std::ptrdiff_t i = 0; i < value.size; ++i) {
            const Byte c = value.at[i];
            if (c < 0x20 || c >= 0x7F || c == '#')
                return false;
            if (publicId && !(std::isalnum(c) || std::strchr(" -'()+,./:=?;!*@$_%", c)))
                return false;
        }
        return true;
    };
    if (at("SYSTEM") || at("PUBLIC")) {
        const bool publicId = *p == 'P';
        p += 6;
        if (!space || !skipSpace())
            return false;
        if (publicId && (!literal(true) || !skipSpace()))
            return false;
        if (!literal(false))
            return false;
        m_externalSubset = true;
        skipSpace();
    }
    if (p < m_end && *p == '[') {
        ++p;
        for (;;) {
            skipSpace();
            if (p >= m_end)
                return false;
            if (*p == ']') {
                ++p;
                break;
            }
            if (at("<!--")) {
                if (!comment())
                    return false;
            } else if (at("<!ENTITY")) {
                if (!entityDeclaration())
                    return false;
            } else {
                return false;
            }
        }
        skipSpace();
    }
    if (p >= m_end || *p != '>')
        return false;
    ++p;
    return true;
}

// &name; or &#...; in text or in an attribute value.
bool Scanner::reference()
{
    ++p; // &
    if (p < m_end && *p == '#') {
        ++p;
        std::uint32_t value = 0;
        int digits = 0;
        if (p < m_end && *p == 'x') {
            ++p;
            // The loops run while at most 8 digits are taken, so a 9th digit makes the count 9 and
            // fails; 8 hex or decimal digits fit in 32 bits. E.g. "&#x41;" gives 0x41 and passes,
            // while "&#0;" fails isXmlChar.
            for (; p < m_end && digits <= 8; ++p, ++digits) {
                const Byte c = *p;
                const int d = (c >= '0' && c <= '9') ? c - '0' : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                                                              : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                                                                       : -1;
                if (d < 0)
                    break;
                value = value * 16 + static_cast<std::uint32_t>(d);
            }
        } else {
            for (; p < m_end && digits <= 8 && *p >= '0' && *p <= '9'; ++p, ++digits)
                value = value * 10 + static_cast<std::uint32_t>(*p - '0');
        }
        if (digits == 0 || digits > 8 || p >= m_end || *p != ';' || !isXmlChar(value))
            return false;
        ++p;
        return true;
    }
    Span entityName{};
    if (!name(entityName) || p >= m_end || *p != ';')
        return false;
    ++p;
    // The five predefined entities cost nothing against the expansion budget.
    if (entityName.is("lt") || entityName.is("gt") || entityName.is("amp") || entityName.is("apos")
        || entityName.is("quot"))
        return true;
    // With an external subset unread, what a name stands for is the parser's to say.
    const Entity *declared = m_externalSubset ? nullptr : entity(entityName);
    if (!declared)
        return false;
    // The 20 makes even empty values count: with empty entities, 5000 references reach 100000
    // exactly, and the 5001st fails.
    m_expanded += static_cast<std::size_t>(declared->size) + 20;
    return m_expanded <= kMaxExpandedBytes;
}

bool Scanner::attributeValue(Span &value)
{
    if (p >= m_end || (*p != '"' && *p != '\''))
        return false;
    const Byte quote = *p++;
    const Byte *from = p;
    for (;;) {
        while (p < m_end && kText[*p] == kPlain)
            ++p;
        if (p >= m_end)
            return false;
        // kText stops at both quote bytes; the one not closing the value passes through
        // character() as itself.
        const Byte c = *p;
        if (c == quote)
            break;
        if (c == '<')
            return false;
        if (c == '&') {
            if (!reference())
                return false;
        } else if (!character()) {
            return false;
        }
    }
    value = {from, p - from};
    ++p;
    return true;
}

const Span *Scanner::uriOf(Span prefix) const
{
    // Searches from the newest binding, so an inner declaration hides an outer one of the same
    // prefix.
    for (std::size_t i = m_bindingCount; i-- > 0;) {
        if (m_bindings[i].prefix == prefix)
            return &m_bindings[i].uri;
    }
    return nullptr;
}

// A namespace name that any version of the parser takes without a word:
// an absolute URI of plain ASCII, not one of the two reserved names.
bool plainNamespaceName(Span uri)
{
    bool scheme = false;
    for (std::ptrdiff_t i = 0; i < uri.size; ++i) {
        const Byte c = uri.at[i];
        // E.g. "urn:x" passes, while "x" (no colon) and a value with a blank fail.
        if (c <= 0x20 || c >= 0x7F || std::strchr("<>\"{}|\\^`&'", c))
            return false;
        if (c == ':')
            scheme = true;
    }
    return scheme && !uri.is("http://www.w3.org/XML/1998/namespace") && !uri.is("http://www.w3.org/2000/xmlns/");
}

// After '<': the name, the attributes and the end of the start tag.
bool Scanner::startTag(bool &empty)
{
    ++p; // <
    Span elementName{};
    std::ptrdiff_t elementColon = -1;
    if (!qualifiedName(elementName, elementColon))
        return false;
    int count = 0;
    for (;;) {
        // Each attribute needs a blank before it: "<a b='1'c='2'>" fails at c.
        const bool space = skipSpace();
        if (p >= m_end)
            return false;
        if (*p == '>') {
            ++p;
            empty = false;
            break;
        }
        if (*p == '/') {
            if (p + 1 >= m_end || p[1] != '>')
                return false;
            p += 2;
            empty = true;
            break;
        }
        if (!space || count >= kMaxAttributes)
            return false;
        Attribute &attribute = m_attributes[static_cast<std::size_t>(count)];
        if (!qualifiedName(attribute.name, attribute.colon))
            return false;
        skipSpace();
        if (p >= m_end || *p != '=')
            return false;
        ++p;
        skipSpace();
        if (!attributeValue(attribute.value))
            return false;
        // Names are compared byte for byte here; prefixed duplicates are found below, once
        // prefixes are resolved.
        for (int i = 0; i < count; ++i) {
            if (m_attributes[static_cast<std::size_t>(i)].name == attribute.name)
                return false;
        }
        ++count;
    }

    // The depth bound is applied only once the tag is read; the 201st nested open element fails.
    if (m_depth >= kMaxDepth)
        return false;
    ++m_depth;
    // Namespace declarations first: they hold for the element's own names.
    for (int i = 0; i < count; ++i) {
        const Attribute &attribute = m_attributes[static_cast<std::size_t>(i)];
        Span prefix{};
        // xmlns="" is accepted and binds the default namespace to nothing; xmlns:p="" fails, as an
        // empty name has no colon.
        if (attribute.name.is("xmlns")) {
            if (attribute.value.size != 0 && !plainNamespaceName(attribute.value))
                return false;
        } else if (attribute.colon == 5 && std::memcmp(attribute.name.at, "xmlns", 5) == 0) {
            // In "xmlns:p" the colon is at 5, so the prefix starts 6 bytes in.
            prefix = {attribute.name.at + 6, attribute.name.size - 6};
            if (prefix.is("xml") || prefix.is("xmlns") || !plainNamespaceName(attribute.value))
                return false;
        } else {
            continue;
        }
        if (m_bindingCount >= kMaxNamespaces)
            return false;
        m_bindings[m_bindingCount++] = {prefix, attribute.value, m_depth};
    }
    // A prefix bound to an empty name counts as unbound, and xml and xmlns resolve to nothing, so
    // an element named with either fails.
    const auto resolve = [this](Span name, std::ptrdiff_t colon) -> const Span * {
        const Span prefix{name.at, colon};
        if (prefix.is("xml") || prefix.is("xmlns"))
            return nullptr;
        const Span *uri = uriOf(prefix);
        return uri && uri->size > 0 ? uri : nullptr;
    };
    if (elementColon >= 0 && !resolve(elementName, elementColon))
        return false;
    for (int i = 0; i < count; ++i) {
        const Attribute &attribute = m_attributes[static_cast<std::size_t>(i)];
        if (attribute.colon < 0)
            continue;
        const Span prefix{attribute.name.at, attribute.colon};
        // xml: and xmlns: attributes are not resolved here; the xmlns ones were checked above.
        if (prefix.is("xmlns") || prefix.is("xml"))
            continue;
        const Span *uri = resolve(attribute.name, attribute.colon);
        if (!uri)
            return false;
        // Two prefixes for one namespace make one attribute given twice.
        const Span local{attribute.name.at + attribute.colon + 1, attribute.name.size - attribute.colon - 1};
        for (int j = 0; j < i; ++j) {
            const Attribute &other = m_attributes[static_cast<std::size_t>(j)];
            if (other.colon < 0)
                continue;
            const Span otherPrefix{other.name.at, other.colon};
            if (otherPrefix.is("xmlns") || otherPrefix.is("xml"))
                continue;
            const Span otherLocal{other.name.at + other.colon + 1, other.name.size - other.colon - 1};
            const Span *otherUri = resolve(other.name, other.colon);
            if (otherLocal == local && otherUri && *otherUri == *uri)
                return false;
        }
    }
    // Kept for the end tag to match. An empty element pops its own bindings and depth at once, as
    // it has no end tag.
    m_open[static_cast<std::size_t>(m_depth)] = elementName;
    if (empty) {
        while (m_bindingCount > 0 && m_bindings[m_bindingCount - 1].depth == m_depth)
            --m_bindingCount;
        --m_depth;
    }
    return true;
}

// The root element and everything in it.
bool Scanner::element()
{
    bool empty = false;
    if (!startTag(empty))
        return false;
    if (empty)
        return true;
    // runStart marks where the current text began, so the "]]>" test looks back only over text,
    // not over the end of a tag or reference.
    const Byte *runStart = p;
    // Runs until the root's end tag brings the depth back to 0; nested start tags only raise it.
    while (m_depth > 0) {
        // Text: plain bytes, with "]]>" looked for where a '>' stands.
        while (p < m_end && kContent[*p] == kPlain)
            ++p;
        if (p >= m_end)
            return false;
        const Byte c = *p;
        if (c == '<') {
            if (p + 1 >= m_end)
                return false;
            const Byte next = p[1];
            if (next == '/') {
                p += 2;
                // The name of the element open here, and no more of a name.
                const Span &open = m_open[static_cast<std::size_t>(m_depth)];
                // E.g. with "ab" open, "</abc>" fails on the 'c'. Requiring more bytes than the
                // name also leaves p[open.size] readable.
                if (m_end - p <= open.size || !Span::same(p, open.at, open.size) || (kName[p[open.size]] & kNameChar)
                    || p[open.size] >= 0x80)
                    return false;
                p += open.size;
                skipSpace();
                if (p >= m_end || *p != '>')
                    return false;
                ++p;
                while (m_bindingCount > 0 && m_bindings[m_bindingCount - 1].depth == m_depth)
                    --m_bindingCount;
                --m_depth;
            } else if (next == '!') {
                if (at("<!--")) {
                    if (!comment())
                        return false;
                } else if (at("<![CDATA[")) {
                    p += 9;
                    if (!charsUntil("]]>"))
                        return false;
                } else {
                    // Any other "<!" in content, a doctype included, ends the pass.
                    return false;
                }
            } else if (next == '?') {
                if (!processingInstruction())
                    return false;
            } else {
                bool childEmpty = false;
                if (!startTag(childEmpty))
                    return false;
            }
            runStart = p;
        } else if (c == '&') {
            if (!reference())
                return false;
            runStart = p;
        } else if (c == '>') {
            // E.g. the text "a]]>" fails here.
            if (p - runStart >= 2 && p[-1] == ']' && p[-2] == ']')
                return false;
            ++p;
        } else if (!character()) {
            return false;
        }
    }
    return true;
}

bool Scanner::document()
{
    // Only a UTF-8 byte order mark is skipped; any other mark fails at the first byte.
    if (m_end - p >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF)
        p += 3;
    // "<?xml" starts a declaration only when a blank follows. "<?xml-stylesheet" goes on as a
    // processing instruction, while "<?xml?>" fails there as a reserved target.
    if (at("<?xml") && m_end - p > 5 && isSpace(p[5]) && !declaration())
        return false;
    if (!misc())
        return false;
    if (at("<!DOCTYPE")) {
        if (!doctype() || !misc())
            return false;
    }
    // The root must open with a name start byte; "</" or text here fails.
    if (p >= m_end || *p != '<' || p + 1 >= m_end || !(kName[p[1]] & kNameStart))
        return false;
    if (!element())
        return false;
    if (!misc())
        return false;
    // Anything after the trailing misc, such as a second root, fails.
    return p == m_end;
}

} // namespace

// The Scanner's arrays live inside it, on this function's stack; nothing is allocated per
// document.
bool quicklyWellFormed(QByteArrayView document)
{
    const auto *begin = reinterpret_cast<const Byte *>(document.data());
    Scanner scanner(begin, begin + document.size());
    return scanner.document();
}

} // namespace vardenix
