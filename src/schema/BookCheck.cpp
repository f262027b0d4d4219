#include "schema/BookCheck.h"

#include "paths/FileSystem.h"
#include "paths/NativePath.h"
#include "schema/DocumentValidation.h"
#include "schema/LibxmlErrors.h"
#include "schema/RecordPlaces.h"
#include "schema/SchemaCache.h"

#include <QHash>

#include <libxml/parser.h>
#include <libxml/relaxng.h>
#include <libxml/tree.h>
#include <libxml/valid.h>
#include <libxml/xinclude.h>
#include <libxml/xpointer.h>
#include <libxml/xmlerror.h>
#include <libxml/xmlschemas.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <memory>
#include <tuple>
#include <unistd.h>

namespace vardenix {

namespace {

// libxml2 1.0's namespace and the one older documents still use.
constexpr QByteArrayView kXIncludeNamespaces[] = {"http://www.w3.org/2001/XInclude", "http://www.w3.org/2003/XInclude"};

// Parsing with lines past 65,535 kept, no xml:base added to included
// content (it would change the document validation sees), never the network.
// From 2.11 on, without limits on the size of text, as the check itself
// (the bound on entity amplification holds regardless).
constexpr int kBookOptions = XML_PARSE_NONET | XML_PARSE_BIG_LINES | XML_PARSE_NOBASEFIX
#if LIBXML_VERSION >= 21100
                             | XML_PARSE_HUGE
#endif
    ;

// An error as libxml2 gave it, copied: its node only for a validity error
// of the assembled book, whose tree lives until the records are made.
struct RawError
{
    int domain = 0;
    int code = 0;
    QString message;
    QString file;
    int line = 0;
    int column = 0;
    const xmlNode *node = nullptr;
};

class BookErrors
{
public:
    void take(LibxmlError error)
    {
        if (!error || error->level < XML_ERR_ERROR)
            return;
        // A reference to an entity no DTD declares leaves a part
        // well-formed where it has a DTD, and the reference empty in the
        // book; a DTD that gives an element two IDs is found only while it
        // is read: each is kept until the book is validated against that
        // DTD (the one an error of the book, the other makes the DTD
        // unusable, as for a document alone).
        const bool undeclaredEntity = error->domain == XML_FROM_PARSER && error->code == XML_WAR_UNDECLARED_ENTITY;
        if (error->domain == XML_FROM_PARSER && error->code == XML_ERR_UNDECLARED_ENTITY)
            undeclaredEntityFatal = true;
        // Unvalidated, such a reference is no fault: the entity may be
        // declared where the parser did not read.
        if (undeclaredEntity && !validating)
            return;
        QList<RawError> &into = !keepUndeclared               ? errors
                                : undeclaredEntity             ? undeclared
                                : error->code == XML_DTD_MULTIPLE_ID ? unusableDtd
                                                               : errors;
        if (errors.size() + undeclared.size() >= kMaxValidityErrors) {
            ++more;
            return;
        }
        RawError raw;
        raw.domain = error->domain;
        raw.code = error->code;
        raw.message = QString::fromUtf8(error->message ? error->message : "");
        if (!raw.message.endsWith(QLatin1Char('\n')))
            raw.message += QLatin1Char('\n');
        raw.file = error->file ? pathFromNative(error->file) : QString();
        raw.line = error->line;
        raw.column = error->int2;
        if (keepNodes)
            raw.node = static_cast<const xmlNode *>(error->node);
        into.append(std::move(raw));
    }

    QList<RawError> errors;
    QList<RawError> undeclared;  // references to entities no DTD declares
    QList<RawError> unusableDtd; // what makes the book's DTD unusable
    bool keepUndeclared = false;
    bool validating = true;
    // The parser met a reference to an entity no declaration it read
    // declares, which is fatal to it.
    bool undeclaredEntityFatal = false;
    int more = 0;
    bool keepNodes = false;
};

LIBXML_ERROR_HANDLER(onBookError, BookErrors, take)

// Where a part of the book came from: the file as the book names it, the
// chain of includes that brought it in ("included from a.xml:12, from
// book.xml:3"; empty for the master file), and what selected it.
struct Part
{
    QString file;
    QString chain;
    int parent = -1;
    QString key; // resolved file and xpointer: a part met again on its own chain is a loop
};

ParseErrorRecord recordAt(const RawError &raw, const Part &place, int line)
{
    ParseErrorRecord record;
    record.errorCode = raw.code;
    record.reason = raw.message;
    record.line = line;
    record.linepos = raw.column;
    record.url = place.file;
    record.includedFrom = place.chain;
    return record;
}

QString attributeValue(const xmlNode *node, const char *name)
{
    xmlChar *value = xmlGetNoNsProp(node, reinterpret_cast<const xmlChar *>(name));
    if (!value)
        return {};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(value));
    xmlFree(value);
    return text;
}

bool isXIncludeElement(const xmlNode *node, const char *localName)
{
    if (node->type != XML_ELEMENT_NODE || !node->ns || !node->ns->href
        || std::strcmp(reinterpret_cast<const char *>(node->name), localName) != 0)
        return false;
    const QByteArrayView ns(reinterpret_cast<const char *>(node->ns->href));
    return ns == kXIncludeNamespaces[0] || ns == kXIncludeNamespaces[1];
}

// Nested includes deeper than this are a loop in all but name.
constexpr int kMaxIncludeDepth = 40;
// Includes in one book at most (each also counts its bytes).
constexpr int kMaxIncludes = 100000;

// The book, assembled one include at a time from a queue: no recursion, so
// nothing a book nests can exhaust the stack, and every part knows the file
// and the include it came from. Chapters are parsed by libxml2; what they
// hold is copied into the master's tree in place of each include.
class Assembly
{
public:
    Assembly(xmlDocPtr master, const QString &masterName, ReadingScope &scope, BookErrors &errors)
        : m_master(master), m_scope(scope), m_errors(errors)
    {
        m_masterRelative = !masterName.startsWith(QLatin1Char('/'));
        m_parts.append({masterName, QString(), -1, resolvedPath(masterName)});
        m_partOfName.insert(masterName, 0);
        // The master was found well-formed by the check itself; what its
        // parse said besides (an entity of a DTD not loaded) is no error.
        m_errors.errors.clear();
        noteIncludeOrdinals(xmlDocGetRootElement(master));
        queueIncludesIn(xmlDocGetRootElement(master), 0, 0);
    }
    ~Assembly()
    {
        for (xmlDocPtr doc : std::as_const(m_loaded))
            xmlFreeDoc(doc);
    }
    Assembly(const Assembly &) = delete;
    Assembly &operator=(const Assembly &) = delete;

    void run(const std::atomic<bool> *stop)
    {
        for (qsizetype next = 0; next < m_pending.size() && !m_tooMany; ++next) {
            if (stop && stop->load())
                return;
            const Pending p = m_pending.at(next);
            include(p);
        }
    }

    QList<ParseErrorRecord> &problems() { return m_problems; }
    // Problems past the first kMaxValidityErrors, counted only.
    int moreProblems() const { return m_moreProblems; }
    // A node's line. libxml2 keeps an element's line past 65,535 only where
    // it was parsed (in the text after it), which a copy loses: copies get
    // theirs from the original.
    int lineOf(const xmlNode *node) const
    {
        return m_bigLines.value(node, static_cast<int>(xmlGetLineNo(node)));
    }
    const Part &partOfNode(const xmlNode *node) const
    {
        for (; node; node = node->parent) {
            if (const auto it = m_partOf.constFind(node); it != m_partOf.constEnd())
                return m_parts.at(*it);
        }
        return m_parts.constFirst();
    }
    // The part a file was read as, by the name libxml2 was given for it.
    Part partOfFile(const QString &name) const { return m_parts.value(m_partOfName.value(name, 0)); }

private:
    struct Pending
    {
        xmlNodePtr include;
        int part;
        int depth;
    };

    // Which start tag of its name on its line each include below `top` is
    // (1 for the first), fallbacks' includes too: noted before any of them
    // is replaced, for a record to name its column where a line holds
    // several.
    void noteIncludeOrdinals(xmlNodePtr top)
    {
        QHash<QPair<int, QByteArray>, int> seen;
        for (xmlNodePtr node = top; node; node = nextBelow(node, top)) {
            if (isXIncludeElement(node, "include"))
                m_ordinals.insert(node, ++seen[{lineOf(node), qualifiedTag(node)}]);
        }
    }

    static QByteArray qualifiedTag(const xmlNode *node)
    {
        QByteArray tag(reinterpret_cast<const char *>(node->name));
        if (node->ns && node->ns->prefix)
            tag = QByteArray(reinterpret_cast<const char *>(node->ns->prefix)) + ':' + tag;
        return tag;
    }

    void queueIncludesIn(xmlNodePtr top, int part, int depth)
    {
        // Every include below `top`, in document order, except inside a
        // fallback (used only when its include fails).
        for (xmlNodePtr node = top; node;) {
            bool descend = node->type == XML_ELEMENT_NODE && node->children;
            if (isXIncludeElement(node, "include")) {
                m_pending.append({node, part, depth + 1});
                descend = false;
            }
            if (descend) {
                node = node->children;
                continue;
            }
            while (node && node != top && !node->next)
                node = node->parent;
            node = node && node != top ? node->next : nullptr;
        }
    }

    // What libxml2 found wrong in the files read so far, each at its own file.
    void takeErrors()
    {
        for (const RawError &raw : std::as_const(m_errors.errors)) {
            if (m_problems.size() < kMaxValidityErrors)
                m_problems.append(recordAt(raw, partOfFile(raw.file), raw.line));
            else
                ++m_moreProblems;
        }
        m_errors.errors.clear();
    }

    void problem(const Pending &p, int code, const QString &why)
    {
        // A book of a million broken includes makes a hundred records and a
        // count, as validity errors do.
        if (m_problems.size() >= kMaxValidityErrors) {
            ++m_moreProblems;
            return;
        }
        ParseErrorRecord record;
        record.errorCode = code;
        record.reason = why.endsWith(QLatin1Char('\n')) ? why : why + QLatin1Char('\n');
        record.line = lineOf(p.include);
        const Part &part = m_parts.at(p.part);
        record.url = part.file;
        record.includedFrom = part.chain;
        m_problems.append(record);
        // Its column is found at the include's tag, the how-many-th of its
        // name on the line.
        QByteArray tag = qualifiedTag(p.include);
        if (const int ordinal = m_ordinals.value(p.include); ordinal > 0)
            tag += '#' + QByteArray::number(ordinal);
        m_anchors.insert(m_problems.size() - 1, tag);
    }

public:
    // The element names that place each problem on its line (empty: none).
    QList<QByteArray> anchors() const
    {
        QList<QByteArray> all(m_problems.size());
        for (auto it = m_anchors.cbegin(); it != m_anchors.cend(); ++it)
            all[it.key()] = it.value();
        return all;
    }

private:

    // The name the book gives an included file: as the master was named,
    // relative to the working folder where it was.
    QString shownName(const QString &file) const
    {
        if (!m_masterRelative)
            return file;
        static const FilePath here = FilePath::workingFolder();
        const std::optional<FilePath> below = FilePath::fromText(file).relativeTo(here);
        return below ? below->text() : file;
    }

    void replaceWithFallback(const Pending &p, const QString &why)
    {
        for (xmlNodePtr child = p.include->children; child; child = child->next) {
            if (!isXIncludeElement(child, "fallback"))
                continue;
            while (xmlNodePtr node = child->children) {
                xmlUnlinkNode(node);
                xmlAddPrevSibling(p.include, node);
                if (node->type == XML_ELEMENT_NODE)
                    queueIncludesIn(node, p.part, p.depth - 1);
            }
            removeInclude(p);
            return;
        }
        problem(p, XML_XINCLUDE_NO_FALLBACK, why);
    }

    void removeInclude(const Pending &p)
    {
        xmlUnlinkNode(p.include);
        xmlFreeNode(p.include);
    }

    void include(const Pending &p)
    {
        const QString href = attributeValue(p.include, "href");
        const QString parse = attributeValue(p.include, "parse");
        const QString xpointer = attributeValue(p.include, "xpointer");
        const bool text = parse == QLatin1String("text");
        if (!parse.isEmpty() && !text && parse != QLatin1String("xml"))
            return problem(p, XML_XINCLUDE_PARSE_VALUE, QStringLiteral("parse=\"%1\" is neither xml nor text").arg(parse));
        if (href.isEmpty() && (text || xpointer.isEmpty()))
            return problem(p, XML_XINCLUDE_RECURSION, QStringLiteral("An include without href includes its own document"));
        if (text && !xpointer.isEmpty())
            return problem(p, XML_XINCLUDE_TEXT_FRAGMENT, QStringLiteral("A text include cannot have an xpointer"));
        if (p.depth > kMaxIncludeDepth)
            return problem(p, XML_XINCLUDE_RECURSION,
                           QStringLiteral("Includes nest more than %1 levels deep; %2 was not included")
                               .arg(kMaxIncludeDepth)
                               .arg(href));
        if (++m_includes > kMaxIncludes) {
            // Said once; the book is not assembled further.
            m_tooMany = true;
            return problem(p, XML_XINCLUDE_RECURSION,
                           QStringLiteral("The book has more than %1 includes; %2 and those after it were not included")
                               .arg(kMaxIncludes)
                               .arg(href));
        }

        const Part &here = m_parts.at(p.part);
        bool network = false;
        QString file = here.file;
        QString real = here.key;
        if (href.isEmpty() && !m_scope.takeIncludeBytes(fileSystem().status(FilePath::fromText(real)).size))
            return problem(p, XML_XINCLUDE_RECURSION,
                           QStringLiteral("Including its own document again would take the included text past %1 MB")
                               .arg(m_scope.includeBudget() / (1024 * 1024)));
        if (!href.isEmpty()) {
            file = localFileOf(href.toUtf8(), here.file, &network);
            QString why;
            if (network)
                why = QStringLiteral("%1 is on the network, which Vardenix never reads; it was not included").arg(href);
            else if (file.isEmpty())
                why = QStringLiteral("%1 names no local file; it was not included").arg(href);
            else
                why = whyNotReadable(file, href, m_scope.rules(), false);
            real = why.isEmpty() ? resolvedPath(file) : QString();
            if (why.isEmpty() && !m_scope.takeIncludeBytes(fileSystem().status(FilePath::fromText(real)).size))
                why = QStringLiteral("%1 would take the included text past %2 MB; it was not included")
                          .arg(href)
                          .arg(m_scope.includeBudget() / (1024 * 1024));
            if (!why.isEmpty())
                return replaceWithFallback(p, why);
            file = shownName(file);
        }
        const QString key = real + QLatin1Char('#') + (text ? QStringLiteral("text") : xpointer);
        for (int at = p.part; at >= 0; at = m_parts.at(at).parent) {
            if (m_parts.at(at).key == key || (at == 0 && xpointer.isEmpty() && !text && real == m_parts.at(0).key))
                return problem(p, XML_XINCLUDE_RECURSION,
                               QStringLiteral("%1 is already being included on the way here; this include would "
                                              "make a loop")
                                   .arg(href.isEmpty() ? xpointer : href));
        }
        Part part{file,
                  QStringLiteral("included from %1:%2").arg(here.file).arg(lineOf(p.include))
                      + (here.chain.isEmpty() ? QString() : QStringLiteral(", ") + here.chain.mid(9)),
                  p.part, key};
        m_parts.append(part);
        const int index = static_cast<int>(m_parts.size() - 1);
        if (!m_partOfName.contains(file))
            m_partOfName.insert(file, index);

        if (text)
            return includeText(p, real, index);
        const qsizetype before = m_problems.size();
        xmlDocPtr doc = href.isEmpty() ? m_master : load(file, real);
        if (!doc) {
            // Its parse errors are the problems; a file that could not even
            // be opened says so.
            if (m_problems.size() == before)
                problem(p, XML_XINCLUDE_NO_FALLBACK, QStringLiteral("%1 could not be read").arg(href));
            return;
        }
        QList<xmlNodePtr> selected;
        if (xpointer.isEmpty()) {
            for (xmlNodePtr node = doc->children; node; node = node->next) {
                if (node->type == XML_ELEMENT_NODE || node->type == XML_COMMENT_NODE || node->type == XML_PI_NODE)
                    selected.append(node);
            }
        } else if (!select(doc, xpointer, selected)) {
            return replaceWithFallback(p, QStringLiteral("The xpointer %1 selects nothing in %2").arg(xpointer, file));
        }
        for (xmlNodePtr node : std::as_const(selected)) {
            xmlNodePtr copy = xmlDocCopyNode(node, m_master, 1);
            if (!copy)
                continue;
            xmlAddPrevSibling(p.include, copy);
            m_partOf.insert(copy, index);
            noteBigLines(node, copy);
            if (copy->type == XML_ELEMENT_NODE) {
                noteIncludeOrdinals(copy);
                queueIncludesIn(copy, index, p.depth);
            }
        }
        removeInclude(p);
        // A chapter is almost always included once: its tree (and the DTD it
        // loaded) goes at once, and is parsed again in the rare book that
        // includes it twice.
        if (doc != m_master) {
            m_loaded.remove(real);
            xmlFreeDoc(doc);
        }
    }

    void includeText(const Pending &p, const QString &real, int index)
    {
        int error = 0;
        const std::optional<QByteArray> bytes = fileSystem().readWhole(FilePath::fromText(real), kMaxIncludedBytes, error);
        if (!bytes)
            return replaceWithFallback(p, QStringLiteral("%1 could not be read: %2").arg(real, systemReason(error)));
        const QString encoding = attributeValue(p.include, "encoding");
        QByteArray utf8 = *bytes;
        if (!encoding.isEmpty() && encoding.compare(QLatin1String("UTF-8"), Qt::CaseInsensitive) != 0) {
            xmlCharEncodingHandlerPtr handler = xmlFindCharEncodingHandler(encoding.toLatin1().constData());
            if (!handler)
                return problem(p, XML_XINCLUDE_UNKNOWN_ENCODING,
                               QStringLiteral("The encoding %1 of the text include is not known").arg(encoding));
            xmlBufferPtr in = xmlBufferCreateStatic(const_cast<char *>(bytes->constData()), static_cast<size_t>(bytes->size()));
            xmlBufferPtr out = xmlBufferCreate();
            const int converted = in && out ? xmlCharEncInFunc(handler, out, in) : -1;
            utf8 = converted >= 0 ? QByteArray(reinterpret_cast<const char *>(xmlBufferContent(out)), xmlBufferLength(out))
                                  : QByteArray();
            if (in)
                xmlBufferFree(in);
            if (out)
                xmlBufferFree(out);
            xmlCharEncCloseFunc(handler);
            if (converted < 0)
                return problem(p, XML_XINCLUDE_INVALID_CHAR,
                               QStringLiteral("%1 is not text in %2").arg(real, encoding));
        }
        if (xmlCheckUTF8(reinterpret_cast<const xmlChar *>(utf8.constData())) == 0
            || utf8.contains('\0'))
            return problem(p, XML_XINCLUDE_INVALID_CHAR, QStringLiteral("%1 is not UTF-8 text; give its encoding").arg(real));
        xmlNodePtr node = xmlNewDocTextLen(m_master, reinterpret_cast<const xmlChar *>(utf8.constData()),
                                           static_cast<int>(utf8.size()));
        if (node) {
            xmlAddPrevSibling(p.include, node);
            m_partOf.insert(node, index);
        }
        removeInclude(p);
    }

    // Walks an included node and its copy side by side (they have the same
    // shape), noting the true line of each copied element past 65,535.
    void noteBigLines(const xmlNode *original, const xmlNode *copy)
    {
        const xmlNode *o = original;
        const xmlNode *c = copy;
        while (o && c) {
            if (o->type == XML_ELEMENT_NODE && o->line == 65535)
                m_bigLines.insert(c, static_cast<int>(xmlGetLineNo(o)));
            if (o->type == XML_ELEMENT_NODE && o->children && c->children) {
                o = o->children;
                c = c->children;
                continue;
            }
            while (o && o != original && !o->next) {
                o = o->parent;
                c = c ? c->parent : nullptr;
            }
            if (!o || o == original || !c)
                break;
            o = o->next;
            c = c->next;
        }
    }

    // A chapter, parsed once however often it is included.
    xmlDocPtr load(const QString &file, const QString &real)
    {
        if (const auto it = m_loaded.constFind(real); it != m_loaded.constEnd())
            return *it;
        int error = 0;
        const int fd = fileSystem().open(FilePath::fromText(real), O_RDONLY | O_NOCTTY | O_NONBLOCK, error);
        xmlDocPtr doc = nullptr;
        if (fd >= 0) {
            if (xmlParserCtxtPtr parser = xmlNewParserCtxt()) {
                doc = xmlCtxtReadFd(parser, fd, nativePath(file).constData(), nullptr, kBookOptions | XML_PARSE_DTDLOAD);
                // A prefix no namespace is declared for makes a chapter as
                // broken as a check of it alone finds it.
                const bool namespaceError =
                    std::any_of(m_errors.errors.cbegin(), m_errors.errors.cend(),
                                [](const RawError &raw) { return raw.domain == XML_FROM_NAMESPACE; });
                if (doc && (!parser->wellFormed || namespaceError)) {
                    xmlFreeDoc(doc);
                    doc = nullptr;
                }
                xmlFreeParserCtxt(parser);
            }
            ::close(fd);
        }
        m_loaded.insert(real, doc);
        // A chapter that is not well-formed says why; one that is has no
        // error to tell (libxml2 also reports an entity its DTD does not
        // declare, which leaves a document well-formed).
        if (!doc)
            takeErrors();
        m_errors.errors.clear();
        return doc;
    }

    static bool select(xmlDocPtr doc, const QString &xpointer, QList<xmlNodePtr> &selected)
    {
        // libxml2 2.14 made XPointer evaluate in a plain XPath context and
        // deprecated the one of its own, which 2.9 to 2.13 need.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        xmlXPathContextPtr context = xmlXPtrNewContext(doc, nullptr, nullptr);
#pragma GCC diagnostic pop
        if (!context)
            return false;
        // An expression that would run for hours selects nothing instead.
        context->opLimit = 50000000;
        const QByteArray expression = xpointer.toUtf8();
        xmlXPathObjectPtr found = xmlXPtrEval(reinterpret_cast<const xmlChar *>(expression.constData()), context);
        if (found && found->type == XPATH_NODESET && found->nodesetval) {
            for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
                xmlNodePtr node = found->nodesetval->nodeTab[i];
                if (node && node->type != XML_ATTRIBUTE_NODE && node->type != XML_NAMESPACE_DECL
                    && node->type != XML_DOCUMENT_NODE)
                    selected.append(node);
            }
        }
        if (found)
            xmlXPathFreeObject(found);
        xmlXPathFreeContext(context);
        return !selected.isEmpty();
    }

    xmlDocPtr m_master;
    ReadingScope &m_scope;
    BookErrors &m_errors;
    bool m_masterRelative = true;
    QList<Part> m_parts;
    QList<ParseErrorRecord> m_problems;
    QHash<qsizetype, QByteArray> m_anchors;
    QHash<const xmlNode *, int> m_ordinals; // an include's place among its line's tags of its name
    QHash<QString, int> m_partOfName;
    QHash<const xmlNode *, int> m_partOf;
    QHash<const xmlNode *, int> m_bigLines;
    QHash<QString, xmlDocPtr> m_loaded; // resolved path -> its document (null: not well-formed)
    QList<Pending> m_pending;
    int m_includes = 0;
    int m_moreProblems = 0;
    bool m_tooMany = false;
};

// Fills in each record's source line, offset and column from its own file.
void placeInTheirFiles(QList<ParseErrorRecord> &records, const QList<QByteArray> &anchors)
{
    QHash<QString, QList<qsizetype>> byFile;
    for (qsizetype i = 0; i < records.size(); ++i)
        byFile[records.at(i).url].append(i);
    for (auto it = byFile.cbegin(); it != byFile.cend(); ++it) {
        QList<ParseErrorRecord> group;
        QList<QByteArray> groupAnchors;
        for (const qsizetype i : it.value()) {
            group.append(records.at(i));
            groupAnchors.append(anchors.value(i));
        }
        placeRecords(DocumentSource{it.key(), -1}, group, groupAnchors);
        for (qsizetype k = 0; k < group.size(); ++k)
            records[it.value().at(k)] = group.at(k);
    }
}

// An element that the book's DTD, its internal and external subsets
// together, gives more than one ID attribute, in words; empty for none.
// libxml2 says so while it reads such a DTD only where it validates as it
// parses (2.9 always did), and the book is validated once assembled.
QString elementWithTwoIds(xmlDocPtr doc)
{
    QHash<QByteArray, int> ids;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (xmlDtdPtr dtd : {doc->intSubset, doc->extSubset}) {
        if (!dtd || !dtd->attributes)
            continue;
        xmlHashScan(
            static_cast<xmlHashTablePtr>(dtd->attributes),
            [](void *payload, void *data, const xmlChar *) {
                const auto *attribute = static_cast<const xmlAttribute *>(payload);
                if (attribute->atype == XML_ATTRIBUTE_ID && attribute->elem)
                    ++(*static_cast<QHash<QByteArray, int> *>(data))[reinterpret_cast<const char *>(attribute->elem)];
            },
            &ids);
    }
#pragma GCC diagnostic pop
    for (auto it = ids.cbegin(); it != ids.cend(); ++it) {
        if (it.value() > 1)
            return QStringLiteral("Element %1 has %2 ID attributes defined").arg(QString::fromUtf8(it.key())).arg(it.value());
    }
    return QString();
}

// Records in the order of their places: a fallback's include is tried
// after the includes that follow it, and its record goes back to its line.
// Each file's records keep their place after the file's first record.
void inDocumentOrder(QList<ParseErrorRecord> &records)
{
    QHash<QString, qsizetype> fileOrder;
    for (const ParseErrorRecord &record : std::as_const(records))
        fileOrder.insert(record.url, fileOrder.value(record.url, fileOrder.size()));
    std::stable_sort(records.begin(), records.end(), [&](const ParseErrorRecord &a, const ParseErrorRecord &b) {
        return std::tuple(fileOrder.value(a.url), a.line, a.linepos) < std::tuple(fileOrder.value(b.url), b.line, b.linepos);
    });
}

struct FreeDoc
{
    void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};

} // namespace

bool mentionsXInclude(const QString &path)
{
    int error = 0;
    const int fd = fileSystem().open(FilePath::fromText(path), O_RDONLY | O_NOCTTY | O_NONBLOCK, error);
    if (fd < 0)
        return false;
    // Read in blocks, the end of each kept for a name cut in two.
    const qsizetype keep = kXIncludeNamespaces[0].size();
    QByteArray window;
    QByteArray block(1 << 20, Qt::Uninitialized);
    bool found = false;
    for (;;) {
        const ssize_t n = ::read(fd, block.data(), static_cast<size_t>(block.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        window = window.right(keep) + block.first(n);
        if (window.contains("www.w3.org/2001/XInclude") || window.contains("www.w3.org/2003/XInclude")) {
            found = true;
            break;
        }
    }
    ::close(fd);
    return found;
}

BookOutcome checkBook(const QString &path, const ReadingRules &rules, const BookSchema &schema,
                      const std::atomic<bool> *stop)
{
    BookOutcome outcome;
    BookErrors errors;
    errors.keepUndeclared = schema.kind == BookSchema::Kind::Doctype || schema.kind == BookSchema::Kind::Dtd;
    ThreadErrors route(onBookError, &errors);
    ReadingScope scope(ReadingScope::Phase::Book, rules);
    scope.setIncludeBudget(kMaxIncludedBytes);

    int openError = 0;
    const int fd = fileSystem().open(FilePath::fromText(path), O_RDONLY | O_NOCTTY, openError);
    if (fd < 0) {
        outcome.failure = QStringLiteral("The file could not be read again to assemble it: %1").arg(systemReason(openError));
        return outcome;
    }
    errors.validating = schema.kind != BookSchema::Kind::None;
    int options = kBookOptions | (schema.kind == BookSchema::Kind::Doctype ? XML_PARSE_DTDLOAD : 0);
    std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)> parser(xmlNewParserCtxt(), xmlFreeParserCtxt);
    std::unique_ptr<xmlDoc, FreeDoc> doc(
        parser ? xmlCtxtReadFd(parser.get(), fd, nativePath(path).constData(), nullptr, options) : nullptr);
    // A reference to an entity that none of the DOCTYPE's declarations the
    // parser read declares is fatal to it; the check took the document as
    // well-formed because its DOCTYPE reads declarations from another file,
    // which is read here too.
    if (!doc && parser && !(options & XML_PARSE_DTDLOAD) && errors.undeclaredEntityFatal
        && ::lseek(fd, 0, SEEK_SET) == 0) {
        options |= XML_PARSE_DTDLOAD;
        errors.errors.clear();
        parser.reset(xmlNewParserCtxt());
        doc.reset(parser ? xmlCtxtReadFd(parser.get(), fd, nativePath(path).constData(), nullptr, options) : nullptr);
    }
    ::close(fd);
    if (!doc) {
        outcome.failure = QStringLiteral("The file could not be read again to assemble it");
        return outcome;
    }
    Assembly assembly(doc.get(), path, scope, errors);
    assembly.run(stop);
    if (stop && stop->load()) {
        outcome.failure = QStringLiteral("The check was stopped before the end of the file.\r\n");
        return outcome;
    }
    outcome.problems = assembly.problems();
    outcome.moreProblems = assembly.moreProblems();
    if (!outcome.problems.isEmpty() || schema.kind == BookSchema::Kind::None) {
        placeInTheirFiles(outcome.problems, assembly.anchors());
        inDocumentOrder(outcome.problems);
        return outcome;
    }

    // The assembled book against its schema; each error at the element's
    // own file and line.
    errors.errors.clear();
    errors.keepNodes = true;
    switch (schema.kind) {
    case BookSchema::Kind::Doctype: {
        xmlValidCtxtPtr valid = xmlNewValidCtxt();
        if (valid) {
            xmlValidateDocument(valid, doc.get());
            xmlFreeValidCtxt(valid);
        }
        break;
    }
    case BookSchema::Kind::Dtd: {
        xmlDtdPtr dtd = xmlParseDTD(nullptr, reinterpret_cast<const xmlChar *>(nativePath(schema.dtdFile).constData()));
        xmlValidCtxtPtr valid = xmlNewValidCtxt();
        if (dtd && valid)
            xmlValidateDtd(valid, doc.get(), dtd);
        else
            outcome.failure = QStringLiteral("The DTD %1 could not be read").arg(schema.dtdFile);
        if (valid)
            xmlFreeValidCtxt(valid);
        if (dtd)
            xmlFreeDtd(dtd);
        break;
    }
    case BookSchema::Kind::Xsd:
        if (xmlSchemaValidCtxtPtr valid = schema.schema && schema.schema->xsd ? xmlSchemaNewValidCtxt(schema.schema->xsd) : nullptr) {
            xmlSchemaSetValidStructuredErrors(valid, structuredHandler(onBookError), &errors);
            xmlSchemaValidateDoc(valid, doc.get());
            xmlSchemaFreeValidCtxt(valid);
        }
        break;
    case BookSchema::Kind::RelaxNg:
        if (xmlRelaxNGValidCtxtPtr valid =
                schema.schema && schema.schema->relaxNg ? xmlRelaxNGNewValidCtxt(schema.schema->relaxNg) : nullptr) {
            xmlRelaxNGSetValidStructuredErrors(valid, structuredHandler(onBookError), &errors);
            xmlRelaxNGValidateDoc(valid, doc.get());
            xmlRelaxNGFreeValidCtxt(valid);
        }
        break;
    case BookSchema::Kind::None:
        break;
    }
    if (!errors.unusableDtd.isEmpty()) {
        const RawError &first = errors.unusableDtd.first();
        outcome.schemaProblem = first.file.isEmpty()
                                    ? first.message.trimmed()
                                    : QStringLiteral("%1:%2: %3").arg(first.file).arg(first.line).arg(first.message.trimmed());
        return outcome;
    }
    if (schema.kind == BookSchema::Kind::Doctype) {
        outcome.schemaProblem = elementWithTwoIds(doc.get());
        if (!outcome.schemaProblem.isEmpty())
            return outcome;
    }
    QList<QByteArray> anchors;
    for (const RawError &raw : std::as_const(errors.undeclared)) {
        outcome.errors.append(recordAt(raw, assembly.partOfFile(raw.file.isEmpty() ? path : raw.file), raw.line));
        anchors.append(QByteArray());
    }
    for (const RawError &raw : std::as_const(errors.errors)) {
        const xmlNode *element = raw.node;
        while (element && element->type != XML_ELEMENT_NODE)
            element = element->parent;
        if (element) {
            outcome.errors.append(recordAt(raw, assembly.partOfNode(element), assembly.lineOf(element)));
            anchors.append(QByteArray(reinterpret_cast<const char *>(element->name)));
        } else {
            outcome.errors.append(recordAt(raw, assembly.partOfFile(raw.file.isEmpty() ? path : raw.file), raw.line));
            anchors.append(QByteArray());
        }
    }
    outcome.moreErrors = errors.more;
    placeInTheirFiles(outcome.errors, anchors);
    return outcome;
}

} // namespace vardenix
