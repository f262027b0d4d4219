// The document check, as a table of fixture files with their expected
// verdicts and error records, and the hostile inputs it must survive.
#include "check/DocumentCheck.h"
#include "check/DocumentHints.h"
#include "check/QuickScan.h"
#include "check/XmlParser.h"
#include "export/RecordFormat.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStringEncoder>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <iconv.h>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace vardenix;
using vardenix::test::unprivilegedPrefix;

namespace {

// Builds a DTD whose entities nest ten-fold: lol1 holds ten references to lol, lol2 ten to lol1,
// and so on up to lol9. One reference to lol9 would therefore expand to 10^9 copies of the
// three-character text, about 3 GB.
QByteArray billionLaughs(bool inAttribute)
{
    QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE lolz [\n<!ENTITY lol \"lol\">\n";
    for (int i = 1; i <= 9; ++i) {
        // The first level refers to the base entity "lol", not to "lol0"; each later level refers
        // to the one below it, so lol5 names lol4.
        const QByteArray prev = i == 1 ? QByteArray("lol") : "lol" + QByteArray::number(i - 1);
        doc += "<!ENTITY lol" + QByteArray::number(i) + " \"" + QByteArray("&" + prev + ";").repeated(10) + "\">\n";
    }
    doc += "]>\n";
    // The single reference sits either in an attribute value or in element content, so both
    // expansion paths meet the same entity chain.
    doc += inAttribute ? "<lolz a=\"&lol9;\"/>\n" : "<lolz>&lol9;</lolz>\n";
    return doc;
}

// 200 KB of replacement text referenced 200,000 times: 40 GB if expanded
// at every reference.
QByteArray quadraticBlowup(bool inAttribute)
{
    // The file is the 200,000-byte entity value plus 600,000 bytes of three-byte references, well
    // under a megabyte on disk.
    const QByteArray refs = QByteArray("&a;").repeated(200000);
    QByteArray doc = "<?xml version=\"1.0\"?>\n<!DOCTYPE kaboom [<!ENTITY a \"" + QByteArray(200000, 'A')
                     + "\">]>\n";
    // Both branches are wrapped in QByteArray so the conditional operator yields one type rather
    // than mixing a char-array concatenation with a QByteArray.
    doc += inAttribute ? QByteArray("<kaboom x=\"" + refs + "\"/>\n") : QByteArray("<kaboom>" + refs + "</kaboom>\n");
    return doc;
}

// libxml2 2.12 and later (Debian testing has 2.15; Debian 12 and 13 have
// 2.9.14) word several errors differently and bound entity amplification.
bool modernLibxml()
{
    // Takes the major and minor fields of the dotted version: "2.9.14" gives 2 and 9, so false;
    // "2.12.0" gives true, and so does any major above 2. A string with fewer than two fields
    // counts as older.
    const QStringList parts = libxmlVersion().split(QLatin1Char('.'));
    return parts.size() >= 2 && (parts[0].toInt() > 2 || (parts[0].toInt() == 2 && parts[1].toInt() >= 12));
}

// nested(2) gives "<a><a></a></a>": well-formed at any depth, so only a depth limit could reject
// it.
QByteArray nested(int depth)
{
    return QByteArray("<a>").repeated(depth) + QByteArray("</a>").repeated(depth);
}

// Encodes the text as UTF-16 in the chosen byte order; with WriteBom the matching mark comes
// first, which is what lets the parser tell the order.
QByteArray utf16(const QString &text, QStringEncoder::Flag flag, bool bigEndian)
{
    QStringEncoder encoder(bigEndian ? QStringEncoder::Utf16BE : QStringEncoder::Utf16LE, flag);
    return encoder.encode(text);
}

QByteArray randomBytes(int size)
{
    // A fixed seed gives every run the same 4096 bytes, so a failing row fails again the same way.
    QRandomGenerator rng(20261208);
    // The buffer starts uninitialised because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    for (char &b : bytes)
        b = char(rng.bounded(256));
    bytes[0] = char(0x9c); // never a '<' or a byte-order mark
    return bytes;
}

// Used only by the "gzip file named .xml" row, which passes sizeof - 1 so that the NUL the string
// literal adds is not part of the file.
const char kGzipDocument[] =
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\xb3\xb1\xaf\xc8\xcd\x51\x28\x4b\x2d\x2a\xce\xcc\xcf\xb3\x55"
    "\x32\xd4\x33\x50\xb2\xb7\xb3\x49\xb4\x4b\xce\xcf\x2d\x28\x4a\x2d\x2e\x4e\x4d\xb1\xd1\x4f\xb4\x03\x00"
    "\x5a\x7b\xa7\x60\x26\x00\x00\x00";

} // namespace

// A Qt Test object: each private slot runs as one test, and a slot ending in _data supplies rows
// for the slot of the same name. Every test writes its files into the one temporary directory
// m_dir.
class TestDocumentCheck : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // Runs once before every other test; if the temporary directory could not be made, nothing
    // after it can write fixtures.
    void initTestCase();
    void fixtures_data();
    void fixtures();
    void theQuickPassNeverOverrulesTheParser();
    void nothingOutsideTheDocumentIsOpened();
    void nothingConnectsToTheNetwork();
    void pathsThatAreNoRegularFileAreNeverRead_data();
    void pathsThatAreNoRegularFileAreNeverRead();
    void aFileTheUserMayNotReadIsInvalidWithTheSystemsReason();
    void veryLongLinesAreShortenedWithAMark();
    void largeFilesAreReadInChunks();
    void everyEncodingPlacesEveryFault_data();
    void everyEncodingPlacesEveryFault();
    void aStoppedCheckEndsAfterItsFirstChunk();
    void libxmlPrintsNothingOnStandardError();
    void aWriterWaitingOnAFifoIsNotReleased();
    void descriptionIsComposedPieceByPiece();
    void negativeAndZeroNumbersPrintAsSignedDecimals();

private:
    // Writes content under name in m_dir and returns the full path, or an empty string when the
    // file could not be opened or was written short.
    QString writeFixture(const QString &name, const QByteArray &content);
    // Lives as long as the test object and is removed with it; tests reuse file names, so a later
    // write replaces an earlier fixture.
    QTemporaryDir m_dir;
};

void TestDocumentCheck::initTestCase()
{
    QVERIFY(m_dir.isValid());
}

// Opening WriteOnly truncates an existing file, so a fixture name can be reused between rows. Only
// fixtures() checks the returned path for emptiness; other callers pass it straight to load().
QString TestDocumentCheck::writeFixture(const QString &name, const QByteArray &content)
{
    const QString path = m_dir.path() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// A byte that starts a two-byte character in Shift_JIS, followed by a space.
const QByteArray kIllegalShiftJis = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<a>\x81\x20x</a>\n";

// One row per document: whether it must load, and for invalid ones the error code, the start of
// the reason, line, column, byte offset and source text the record must carry.
void TestDocumentCheck::fixtures_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("linepos");
    QTest::addColumn<int>("filepos");
    QTest::addColumn<QString>("srcText");

    // Fills the error columns with zeros and a null string; fixtures() returns before it reads
    // them for a valid row.
    auto valid = [](const char *name, const QByteArray &content) {
        QTest::newRow(name) << content << true << 0 << QString() << 0 << 0 << 0 << QString();
    };
    // Positions -1 and a null source text: not compared.
    auto invalid = [](const char *name, const QByteArray &content, int code, const char *reason, int line = -1,
                      int linepos = -1, int filepos = -1, const QString &src = QString()) {
        // Positions default to -1 and the source text to a null string, so a row names only what
        // it needs to pin down.
        QTest::newRow(name) << content << false << code << QString::fromUtf8(reason) << line << linepos
                            << filepos << src;
    };

    valid("minimal", "<a/>");
    valid("namespaces", "<r xmlns=\"urn:x\" xmlns:p=\"urn:p\"><p:c p:at=\"1\"/><c xmlns=\"\"/></r>");
    valid("internal subset with entity", "<!DOCTYPE r [<!ENTITY e \"v <b>x</b>\">]><r>&e;&e;</r>");
    valid("cdata, comment, processing instruction",
          "<?xml version=\"1.0\"?>\n<!-- c --><r><![CDATA[<not> & markup]]><?pi data?></r>");
    valid("non-ASCII text", "<r>Grüße, 東京, ünïcödé</r>");
    valid("UTF-16 LE with BOM",
          utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>ü</r>"),
                QStringEncoder::Flag::WriteBom, false));
    valid("UTF-16 BE with BOM",
          utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>ü</r>"),
                QStringEncoder::Flag::WriteBom, true));
    valid("declared ISO-8859-1", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r>caf\xe9</r>");
    // Only well-formedness is checked: an element that breaks the declared content model still
    // loads.
    valid("DTD-invalid but well-formed", "<!DOCTYPE r [<!ELEMENT r (a)>]><r><b/></r>");
    valid("entity undeclared only because the external DTD is not read",
          "<!DOCTYPE r SYSTEM \"r.dtd\"><r>&nbsp;</r>");
    valid("300 levels deep", nested(300));
    valid("declaration with standalone", "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>");
    // Column and byte offset point at the "s" of standalone: the 36 bytes before it give offset
    // 36, and column 37 on the first line is offset plus one.
    invalid("no blank before standalone", "<?xml version=\"1.0\" encoding=\"UTF-8\"standalone=\"yes\"?><a/>",
            65 /* a blank is required */, "Blank needed here", 1, 37, 36);
    // Nesting far past the 300-level row must still pass; no depth limit rejects it.
    valid("100,000 levels deep", nested(100000));
    // 12 × 1024 × 1024 = 12,582,912 bytes of text in a single node, which must still load.
    valid("12 MB text node", "<a>" + QByteArray(12 * 1024 * 1024, 'x') + "</a>");
    // Entities may not expand a document more than five times over past its
    // first megabyte, with every libxml2.
    invalid("quadratic blowup in text, each entity parsed once", quadraticBlowup(false), 114,
            "Maximum entity amplification factor exceeded\n");
    invalid("quadratic blowup in an attribute", quadraticBlowup(true), 114,
            "Maximum entity amplification factor exceeded\n");
    // Each repeat is 19 bytes ("text " three times and "&e; "), so about 1.9 MB with 100,000
    // references; every reference shrinks from four bytes to one, so there is no amplification to
    // refuse.
    valid("many references in a large document",
          "<!DOCTYPE r [<!ENTITY e \"x\">]><r>" + QByteArray("text text text &e; ").repeated(100000) + "</r>");

    // Offset 6 is the "<" of "</a>", right after the six bytes "<a><b>"; column 7 is that offset
    // plus one.
    invalid("mismatched end tag", "<a><b></a>", 76, "Opening and ending tag mismatch: b line 1 and a\n", 1, 7, 6,
            QStringLiteral("<a><b></a>"));
    invalid("undefined entity", "<?xml version=\"1.0\"?>\n<root>\n  <x>&foo;</x>\n</root>\n", 26,
            "Entity 'foo' not defined\n", 3, 6, 34, QStringLiteral("  <x>&foo;</x>"));
    // "<r><a>x</a>" is 11 bytes, "Function: " 10 and "xmlValidat" 10, so offset 31 is the first
    // "]" of "]]>".
    invalid("']]>' in text after other content", "<r><a>x</a>Function: xmlValidat]]>e</r>", 62,
            "Sequence ']]>' not allowed in content\n", 1, 32, 31, QStringLiteral("<r><a>x</a>Function: xmlValidat]]>e</r>"));
    invalid("second root element", "<a/><b/>", 5, "Extra content at the end of the document\n", 1, 5, 4,
            QStringLiteral("<a/><b/>"));
    // The empty string is not null, so fixtures() compares it: an empty file must yield an empty
    // source text, not a missing one.
    invalid("empty file", "", 4, "Document is empty\n", 1, 1, 0, QString(""));
    invalid("lone byte-order mark", "\xef\xbb\xbf", 4, "Start tag expected, '<' not found\n");
    invalid("text that is not XML", "just some words\n", 4, "Start tag expected, '<' not found\n", 1, 1);
    // The explicit length keeps the trailing NUL, which a plain literal would drop; the error sits
    // at that byte, offset 8.
    invalid("NUL byte after the root element", QByteArray("<a>x</a>\0", 9), 5,
            "Extra content at the end of the document\n", 1, 9, 8);
    invalid("undeclared namespace prefix", "<p:a/>", 201, "Namespace prefix p on a is not defined\n", 1, 1, 0,
            QStringLiteral("<p:a/>"));
    // libxml2's own wording, which changed over its versions.
    invalid("unknown encoding", "<?xml version=\"1.0\" encoding=\"x-no-such-encoding\"?><a/>", 32,
            "Unsupported encoding");
    // The code and the wording differ between libxml2 versions, so the expected row is picked at
    // run time.
    if (modernLibxml())
        invalid("invalid UTF-8", "<a>\xff\xfe</a>", 81, "Invalid bytes in character encoding");
    else
        invalid("invalid UTF-8", "<a>\xff\xfe</a>", 9, "Input is not proper UTF-8, indicate encoding !\n");
    // A number of their own: no parser would call them empty documents.
    const int compressed = systemErrorCode(EILSEQ);
    invalid("gzip file named .xml", QByteArray(kGzipDocument, sizeof kGzipDocument - 1), compressed,
            "The file is compressed (gzip); it was not inflated.\n", 1, 1, 0);
    // The literal is split after "\xfd" so that "7" starts a new piece instead of being read into
    // the hex escape.
    invalid("xz file", QByteArray("\xfd" "7zXZ\x00\x00\x04", 8), compressed, "The file is compressed (xz)");
    invalid("bzip2 file", "BZh91AY&SY", compressed, "The file is compressed (bzip2)");
    invalid("zstd file", "\x28\xb5\x2f\xfd\x04\x58", compressed, "The file is compressed (zstd)");
    invalid("zip archive", QByteArray("PK\x03\x04\x14\x00", 6), compressed, "The file is compressed (zip)");
    // Shares its first letters with the bzip2 row yet must be read as text, so the compressed-file
    // check needs more than those letters.
    invalid("text starting like bzip2", "BZh is no XML", 4, "Start tag expected, '<' not found\n");
    // The first byte is forced away from "<" and from a byte-order mark, so the parser reports a
    // missing start tag and not an encoding error.
    invalid("random bytes", randomBytes(4096), 4, "Start tag expected, '<' not found\n");
    // Versions that bound amplification report code 114; older ones detect the reference loop and
    // report code 89, with the reason that goes with each.
    const char *loopCode = modernLibxml() ? "Maximum entity amplification factor exceeded"
                                          : "Detected an entity reference loop\n";
    invalid("exponential entity expansion in text", billionLaughs(false), modernLibxml() ? 114 : 89, loopCode);
    invalid("exponential entity expansion in an attribute", billionLaughs(true), modernLibxml() ? 114 : 89,
            loopCode);
    // An attribute may not reference an external entity; the file named is never needed to reach
    // this verdict.
    invalid("external entity in an attribute",
            "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r a=\"&e;\"/>", 29,
            "Attribute references external entity 'e'\n");
    // A document that ends too early says so, naming the element left open
    // and the line its start tag is on.
    invalid("cut off in an element's text", "<a>\n<b>text", 77, "Premature end of data in tag b line 2\n", 2);
    invalid("root element never closed", "<a><b></b>", 77, "Premature end of data in tag a line 1\n", 1);
    invalid("cut off in a start tag spread over lines", "<a>\n<b\n  x=\"1\">", 77,
            "Premature end of data in tag b line 2\n", 3);
    invalid("prefixed element never closed", "<p:a xmlns:p=\"urn:p\">\n<p:b>", 77,
            "Premature end of data in tag b line 2\n", 2);
    invalid("prolog without a root element", "<?xml version=\"1.0\"?>\n", 4, "Start tag expected, '<' not found\n");
    invalid("comment never closed", "<a><!-- x", 45, "Comment not terminated");
    // "<a><![CDATA[x" is 13 bytes, so offset 13 and column 14 lie just past the last byte, where
    // the data ended.
    invalid("CDATA section never closed", "<a><![CDATA[x", 63, "CData section not finished\n", 1, 14, 13);
    // Cut off after 300 KB: the end comes with a later read than the first.
    invalid("large document cut off", "<a>" + QByteArray("<b>text</b>\n").repeated(30000), 77,
            "Premature end of data in tag a line 1\n");
    // The first error is the record, whether it is a namespace error or not.
    invalid("namespace error before a fatal error", "<a><q:b/></a><c/>", 201,
            "Namespace prefix q on b is not defined\n", 1, 4, 3);
    invalid("fatal error before a namespace error", "<a><b></a><q:c/>", 76,
            "Opening and ending tag mismatch: b line 1 and a\n", 1, 7, 6);
    // Bytes that are illegal in the declared encoding: the record names
    // them, in the same words in every version.
    invalid("bytes illegal in the declared encoding", kIllegalShiftJis, 81,
            "Invalid bytes in character encoding\nBytes: 0x81 0x20 0x78 0x3C\n", 2, 4, 46);
    // Positions are exact byte offsets, also after CR LF line ends.
    invalid("error after CR LF lines", "<a>\r\n<b>\r\n</c>\r\n</a>", 76,
            "Opening and ending tag mismatch: b line 2 and c\n", 3, 1, 10, QStringLiteral("</c>"));
    // A CR alone ends a line too, in a small file and far into a large one.
    invalid("error after lone CR lines", "<a>\r<b>\r</c>\r</a>", 76, "Opening and ending tag mismatch: b line 1 and c\n",
            3, 1, 8, QStringLiteral("</c>"));
    invalid("the same past 256 KiB", "<a>\r<b>\r" + QByteArray(300000, ' ') + "\r  </c>\r</a>", 76,
            "Opening and ending tag mismatch: b line 1 and c\n", 4, 3, 300011);
    invalid("error after LF lines", "<a>\n<b>\n</c>\n</a>", 76, "Opening and ending tag mismatch: b line 2 and c\n", 3, 1,
            8, QStringLiteral("</c>"));
    // An undeclared entity is a well-formedness error only where no
    // declaration can be in something unread.
    valid("undeclared entity after an external parameter entity that is not read",
          "<!DOCTYPE a [ <!ENTITY % ext SYSTEM \"ext.ent\"> %ext; ]><a>&fromext;</a>");
    // With standalone="yes" nothing unread can supply the declaration, so the same reference
    // becomes an error.
    invalid("the same, standalone", "<?xml version=\"1.0\" standalone=\"yes\"?>"
            "<!DOCTYPE a [ <!ENTITY % ext SYSTEM \"ext.ent\"> %ext; ]><a>&fromext;</a>", 26,
            "Entity 'fromext' not defined\n", 1, 97, 96);
    // At the reference's "&", in every version (libxml2 itself says after
    // the ";" in 2.9, at it in 2.15).
    invalid("undeclared entity, internal subset only", "<!DOCTYPE a [ <!ENTITY x \"y\"> ]><a>&foo;</a>", 26,
            "Entity 'foo' not defined\n", 1, 36, 35);
    // Two attributes in one namespace, whatever the prefixes and however the
    // namespace name is written.
    invalid("duplicate attribute through two prefixes", "<r xmlns:a=\"urn:x\" xmlns:b=\"urn:x\"><e a:z=\"1\" b:z=\"2\"/></r>",
            203, "Namespaced Attribute z in 'urn:x' redefined\n", 1);
    invalid("duplicate attribute, namespace name from an entity",
            "<!DOCTYPE r [<!ENTITY u \"urn:x\">]>\n<r xmlns:a=\"&u;\" xmlns:b=\"urn:x\"><e a:z=\"1\" b:z=\"2\"/></r>", 203,
            "Namespaced Attribute z in 'urn:x' redefined\n", 2);
    valid("same local name in two namespaces from entities",
          "<!DOCTYPE r [<!ENTITY u \"urn:x\"><!ENTITY v \"urn:y\">]><r xmlns:a=\"&u;\" xmlns:b=\"&v;\"><e a:z=\"1\" b:z=\"2\"/></r>");
    // A byte-order mark and an encoding declaration must agree.
    invalid("UTF-8 mark, declared ISO-8859-1", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", 81,
            "The encoding declaration says ISO-8859-1, but the byte order mark says UTF-8\n", 1, 31, 33);
    // With two bytes per character and a two-byte mark, the 31st character starts at byte 2 + 30 ×
    // 2 = 62.
    invalid("UTF-16 mark, declared UTF-8",
            utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?><r/>"), QStringEncoder::Flag::WriteBom, false),
            81, "The encoding declaration says UTF-8, but the byte order mark says UTF-16\n", 1, 31, 62);
    // A byte no US-ASCII character has, after the root and far into the
    // document: the same record wherever it is and whatever the file's size.
    invalid("US-ASCII with a byte past 127 after the root", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a/>\xF0", 81,
            "Invalid bytes in character encoding\nBytes: 0xF0\n", 1, 46, 45);
    // 41 + 3 for "<a>" + 300,000 spaces + 4 for "</a>" puts the byte at offset 300,048, column
    // 300,049.
    invalid("the same past 256 KiB", "<?xml version=\"1.0\" encoding=\"US-ASCII\"?><a>" + QByteArray(300000, ' ')
                                          + "</a>\xF0", 81, "Invalid bytes in character encoding\nBytes: 0xF0\n", 1, 300049,
            300048);
    // Reserved prefixes and namespace names bound through an ATTLIST default
    // break the same rule as when written in the start tag.
    invalid("xml prefix bound elsewhere by a default", "<!DOCTYPE a [<!ATTLIST a xmlns:xml CDATA \"urn:other\">]><a/>",
            200, "xml namespace prefix mapped to wrong URI\n", 1);
    invalid("xmlns prefix declared by a default", "<!DOCTYPE a [<!ATTLIST a xmlns:xmlns CDATA \"urn:x\">]><a/>", 200,
            "redefinition of the xmlns prefix is forbidden\n", 1);
    invalid("xml namespace as the default namespace by a default",
            "<!DOCTYPE a [<!ATTLIST a xmlns CDATA \"http://www.w3.org/XML/1998/namespace\">]><a/>", 200,
            "xml namespace URI cannot be the default namespace\n", 1);
    // Binding xml to its own namespace name is allowed, whether by a default or in the tag.
    valid("xml prefix bound to its own name by a default",
          "<!DOCTYPE a [<!ATTLIST a xmlns:xml CDATA \"http://www.w3.org/XML/1998/namespace\">]><a xml:lang=\"en\"/>");
    valid("UTF-8 mark, declared utf-8", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>");
    valid("UTF-8 mark, nothing declared", "\xEF\xBB\xBF<?xml version=\"1.0\"?><a/>");
    // Code 0 and an empty reason tell fixtures() to accept any positive code and any non-empty
    // reason.
    invalid("entity whose text is not well-formed", "<!DOCTYPE r [<!ENTITY e \"<b>\">]><r>&e;&e;</r>", 0, "");
    // Well-formed documents that libxml2 versions have called malformed.
    valid("two notations of one name (a validity rule)",
          "<!DOCTYPE r [<!NOTATION n SYSTEM \"a\"><!NOTATION n SYSTEM \"b\">]><r/>");
    valid("apostrophe in a processing instruction of the internal subset", "<!DOCTYPE r [<?pi it's?>]><r/>");
    valid("apostrophe in a comment of a UTF-16 internal subset",
          utf16(QStringLiteral("<!DOCTYPE r [<!--NOn'-->]><r/>"), QStringEncoder::Flag::WriteBom, false));
    valid("11 MB attribute value",
          "<svg xmlns=\"http://www.w3.org/2000/svg\"><image href=\"data:," + QByteArray(11 * 1024 * 1024, 'A') + "\"/></svg>");
    valid("UTF-16 declared as ISO-10646-UCS-2",
          utf16(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-10646-UCS-2\"?><root>日本 ‹/root㸀</root>"),
                QStringEncoder::Flag::WriteBom, false));
    // Namespace names are compared as strings, not checked as URIs.
    valid("namespace name that is no URI", "<r xmlns:x=\"htt]]>p://no uri\"/>");
    // Documents that were called well-formed.
    invalid("UTF-32LE without a mark, then not XML", QByteArray("<\0\0\0this is not xml &&& <<<", 28), 6003,
            "input conversion failed due to input error, bytes 0x74 0x68 0x69 0x73\n", 1, 2, 4);
    // The DOCTYPE keyword inside the comment and inside the system literal must not be taken for a
    // second declaration.
    valid("the DOCTYPE keyword again in a comment and in the system literal",
          "<!-- <!DOCTYPEx --><!DOCTYPE a SYSTEM \"x<!DOCTYPEy.dtd\" [<!ELEMENT a ANY>]><a/>");
    invalid("no blank after DOCTYPE", "<!DOCTYPEr SYSTEM \"r.dtd\"><r/>", 65, "Space required after 'DOCTYPE'\n", 1, 10, 9);
    // A document cut off names what it was in, at the end of the data.
    invalid("cut off in a CDATA section past the first read",
            "<r>\n" + QByteArray("<x>t</x>\n").repeated(40000) + "<y><![CDATA[abc\n\nmore", 63,
            "CData section not finished\n", 40004, 5, 360025);
    invalid("cut off in the internal subset", "<!DOCTYPE r [\n<!ENTITY a \"b\">\n<!ELEMENT r ANY>\n", 61,
            "DOCTYPE internal subset not finished\n", 4, 1, 47);
    // At the start of the token an error is about.
    invalid("attribute given twice, on a later line",
            "<r>\n  <e a=\"1\"\n     b=\"2\"\n     a=\"3\"\n     c=\"4\"/>\n</r>", 42, "Attribute a redefined\n", 4, 6, 31,
            QStringLiteral("     a=\"3\""));
    invalid("undeclared prefix of an attribute", "<r>\n <e x=\"1\"\n    p:y=\"2\"/>\n</r>", 201,
            "Namespace prefix p for y on e is not defined\n", 3, 5, 18);
    invalid("undefined entity in an attribute value", "<r a=\"x &nope; y\"/>", 26, "Entity 'nope' not defined\n", 1, 9, 8);
    invalid("bare ampersand", "<r>fish & chips</r>", 68, "xmlParseEntityRef: no name\n", 1, 9, 8);
    invalid("end tag deleted", "<r>\n<a><b>x</a>\n</r>", 76, "Opening and ending tag mismatch: b line 2 and a\n", 2, 8, 11);
}

// Each row overwrites fixture.xml and loads it. A valid row only has to load; an invalid row must
// carry the fixture's path and match every column the row pins down, and every record must keep
// the bounds checked at the end.
void TestDocumentCheck::fixtures()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, valid);
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(int, line);
    QFETCH(int, linepos);
    QFETCH(int, filepos);
    QFETCH(QString, srcText);

    const QString path = writeFixture(QStringLiteral("fixture.xml"), content);
    QVERIFY(!path.isEmpty());
    XmlDocument document;
    const bool loaded = document.load(path);
    const ParseErrorRecord &e = document.parseError();
    // On a wrong verdict the failure message is the full description of whatever record the load
    // left.
    QVERIFY2(loaded == valid, qPrintable(failureDescription(e)));
    if (valid)
        return;
    QCOMPARE(e.url, path);
    if (code != 0) {
        QCOMPARE(e.errorCode, code);
        // Only the start of the reason is compared, so a version that appends more text still
        // matches.
        QVERIFY2(e.reason.startsWith(reason), qPrintable(e.reason));
    } else {
        QVERIFY(e.errorCode > 0);
        QVERIFY(!e.reason.isEmpty());
    }
    QVERIFY(e.line >= 1);
    if (line >= 0)
        QCOMPARE(e.line, line);
    if (linepos >= 0)
        QCOMPARE(e.linepos, linepos);
    if (filepos >= 0)
        QCOMPARE(e.filepos, filepos);
    // The offset may equal the file size, as in the end-of-data errors, but never go past it.
    QVERIFY(e.filepos <= content.size());
    if (!srcText.isNull())
        QCOMPARE(e.srcText, srcText);
    // The source text is the one line around the error, without its line end and cut to
    // kMaxSourceTextChars.
    QVERIFY(!e.srcText.contains(QLatin1Char('\n')) && !e.srcText.contains(QLatin1Char('\r')));
    QVERIFY(e.srcText.size() <= kMaxSourceTextChars);
}

// Plain documents of every shape the quick pass takes, each changed in
// thousands of small ways (a byte replaced, inserted or removed; a piece of
// markup put in anywhere): whenever the quick pass calls a changed document
// well-formed, the parser must too. The parser is asked with hints to note,
// which always takes it.
void TestDocumentCheck::theQuickPassNeverOverrulesTheParser()
{
    // Three seeds cover a byte-order mark with a declaration and internal subset, a public DOCTYPE
    // with character references, and namespace prefixes that repeat a local name or are rebound.
    const QList<QByteArray> seeds = {
        "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" standalone='yes'?>\n"
        "<!DOCTYPE r [\n<!-- names -->\n<!ENTITY co \"Caf\xC3\xA9 and Co\">\n<!ENTITY n 'x'>\n]>\n"
        "<r xmlns=\"urn:r\" xmlns:m=\"urn:m\" m:a=\"1 &amp; &#x10FFFF;\">\n  <i id=\"1\">&co; &n; &lt;</i>\n"
        "  <m:i m:id='2'><![CDATA[a ] ]] > b]]></m:i><!-- c - c --><?pi data?>\n</r>\n<!-- end -->\n",
        "<?xml version='1.0'?>\n<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
        "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">\n"
        "<html xmlns=\"http://www.w3.org/1999/xhtml\" xml:lang=\"en\"><head><title>t</title></head>"
        "<body><p class=\"a\">&#65;&#x42; \xE2\x82\xAC \xF0\x9F\x98\x80</p><br/></body></html>",
        "<a:r xmlns:a=\"urn:a\" xmlns:b=\"urn:b\"><a:x a:k=\"1\" b:k=\"2\" k=\"3\"/><b:y xmlns:b=\"urn:c\"/>"
        "<z xmlns=\"\"/></a:r>",
    };
    // Creates the empty file once; the lambda reopens it with Truncate for every document.
    const QString path = writeFixture(QStringLiteral("quick.xml"), {});
    const auto parserSaysWellFormed = [&](const QByteArray &content) {
        QFile file(path);
        // A failed write counts as not well-formed, so a file problem fails the test instead of
        // passing a change unchecked.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            return false;
        file.close();
        DocumentHints hints;
        return checkFile(path, nullptr, &hints).verdict == Verdict::Valid;
    };
    // A replacement takes only the first byte of a piece; an insertion takes the whole piece, such
    // as a full entity declaration.
    const QList<QByteArray> pieces = {"<", ">", "&", ";", "\"", "'", "=", "/", "!", "?", "-", "]", ":", "#", " ",
                                      QByteArray(1, '\0'), "\t", "\xC3", "\xEF\xBF\xBE", "\xED\xA0\x80", "]]>", "--",
                                      "&co;", "&#0;", "&#xD800;", "<!ENTITY e 'x'>", "<!ENTITY % p 'x'>", "<?xml ",
                                      "xmlns:a=\"\" ", " xmlns:xml=\"urn:x\"", " a:k='1'", " k='1' k='2'", "<a>",
                                      "</a>", "<![CDATA[", "<!DOCTYPE r>", "xml:", "&amp", "SYSTEM \"a.dtd\""};
    // A fixed seed makes the 12,000 changes (three seeds × 4,000) the same on every run, so a
    // failing document can be recreated.
    QRandomGenerator rng(20261209);
    int taken = 0;
    for (const QByteArray &seed : seeds) {
        // Each seed must satisfy both checks unchanged, or the changes made to it would prove
        // nothing.
        QVERIFY2(quicklyWellFormed(seed), seed.constData());
        QVERIFY(parserSaysWellFormed(seed));
        for (int k = 0; k < 4000; ++k) {
            QByteArray changed = seed;
            const int at = int(rng.bounded(changed.size()));
            switch (rng.bounded(4)) {
            case 0: changed[at] = pieces.at(int(rng.bounded(pieces.size()))).at(0); break;
            case 1: changed.insert(at, pieces.at(int(rng.bounded(pieces.size())))); break;
            // Removes one to three bytes; QByteArray::remove stops at the end, so a removal near
            // the last byte just shortens the array.
            case 2: changed.remove(at, 1 + int(rng.bounded(3))); break;
            // Copies a slice of one to twelve bytes from elsewhere in the seed; mid stops at the
            // end of the seed.
            default: changed.insert(at, seed.mid(int(rng.bounded(seed.size())), 1 + int(rng.bounded(12)))); break;
            }
            // The rule runs one way: a document the quick pass rejects may still be well-formed,
            // so only those it accepts are handed to the parser.
            if (!quicklyWellFormed(changed))
                continue;
            ++taken;
            QVERIFY2(parserSaysWellFormed(changed), changed.constData());
        }
    }
    // The changes that keep a document well-formed are a fair share.
    QVERIFY2(taken > 1000, qPrintable(QString::number(taken)));
}

// Each document points at a broken file by absolute URL, relative name, external DTD or parameter
// entity; any of those, if read, would make the load fail, so a successful load shows none was
// read.
void TestDocumentCheck::nothingOutsideTheDocumentIsOpened()
{
    // Targets that would make the document fail if they were ever read.
    const QString broken = writeFixture(QStringLiteral("broken.ent"), "<unclosed>&undefined;");
    const QString brokenDtd = writeFixture(QStringLiteral("broken.dtd"), "<!ELEMENT oops");
    const QString url = QUrl::fromLocalFile(broken).toString();
    const QString dtdUrl = QUrl::fromLocalFile(brokenDtd).toString();
    const QByteArray docs[] = {
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + url.toUtf8() + "\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"broken.ent\">]><r>&e;&e;</r>",
        "<!DOCTYPE r SYSTEM \"" + dtdUrl.toUtf8() + "\"><r/>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + dtdUrl.toUtf8() + "\"> %p;]><r/>",
    };
    for (const QByteArray &doc : docs) {
        const QString path = writeFixture(QStringLiteral("outside.xml"), doc);
        XmlDocument document;
        // On failure, prints the record followed by the document, so the row that read a file can
        // be seen.
        QVERIFY2(document.load(path), qPrintable(failureDescription(document.parseError()) + u'\n'
                                                 + QString::fromUtf8(doc)));
    }
}

void TestDocumentCheck::nothingConnectsToTheNetwork()
{
    // A loopback listener: any attempt to fetch one of the URLs below would reach it.
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // The port is picked by the system, so the URLs are built only after listen() succeeds.
    const QByteArray base = "http://127.0.0.1:" + QByteArray::number(server.serverPort());
    const QByteArray docs[] = {
        "<!DOCTYPE r SYSTEM \"" + base + "/r.dtd\"><r/>",
        "<!DOCTYPE r [<!ENTITY e SYSTEM \"" + base + "/e.xml\">]><r>&e;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"" + base + "/p.dtd\"> %p;]><r/>",
        "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\"><xi:include href=\"" + base + "/i.xml\"/></r>",
    };
    for (const QByteArray &doc : docs) {
        XmlDocument document;
        // All four documents reuse net.xml; each load must succeed with nothing fetched.
        QVERIFY(document.load(writeFixture(QStringLiteral("net.xml"), doc)));
    }
    // Waits 200 ms for a connection and expects none; a fetch made during the loads would have
    // been queued by the system and show up here.
    QVERIFY(!server.waitForNewConnection(200));
    QVERIFY(!server.hasPendingConnections());
}

void TestDocumentCheck::pathsThatAreNoRegularFileAreNeverRead_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<QString>("reasonStart");
    QTest::newRow("folder") << QStringLiteral("folder") << EISDIR << QStringLiteral("The path names a folder");
    // A pipe and a device share EINVAL and differ only in the reason text.
    QTest::newRow("FIFO") << QStringLiteral("fifo") << EINVAL << QStringLiteral("The path names a named pipe");
    QTest::newRow("device") << QStringLiteral("device") << EINVAL << QStringLiteral("The path names a device");
    QTest::newRow("missing file") << QStringLiteral("missing") << ENOENT << QStringLiteral("No such file");
    QTest::newRow("dangling link") << QStringLiteral("dangling") << ENOENT << QStringLiteral("No such file");
    QTest::newRow("link loop") << QStringLiteral("loop") << ELOOP << QStringLiteral("Too many levels");
    QTest::newRow("name too long") << QStringLiteral("long") << ENAMETOOLONG << QStringLiteral("File name too long");
    QTest::newRow("empty path") << QStringLiteral("empty") << ENOENT << QStringLiteral("No such file");
}

// Sets up the kind of path the row names and expects load() to fail with the system code and
// reason, not with a parse error.
void TestDocumentCheck::pathsThatAreNoRegularFileAreNeverRead()
{
    QFETCH(QString, kind);
    QFETCH(int, errnoValue);
    QFETCH(QString, reasonStart);

    const QString dir = m_dir.path();
    QString path;
    if (kind == QLatin1String("folder")) {
        path = dir + QStringLiteral("/folder.xml");
        // The folder is given a .xml name, so the name alone does not show it is no file.
        QDir().mkpath(path);
    } else if (kind == QLatin1String("fifo")) {
        path = dir + QStringLiteral("/pipe.xml");
        // EEXIST is accepted so a pipe left from an earlier run in the same directory is reused.
        QVERIFY(::mkfifo(QFile::encodeName(path).constData(), 0600) == 0 || errno == EEXIST);
    } else if (kind == QLatin1String("device")) {
        // Reading this device never reaches an end, so the test would hang if it were read.
        path = QStringLiteral("/dev/zero");
    } else if (kind == QLatin1String("missing")) {
        path = dir + QStringLiteral("/no such file.xml");
    } else if (kind == QLatin1String("dangling")) {
        path = dir + QStringLiteral("/dangling.xml");
        // The link points at a file that is never created.
        QFile::link(dir + QStringLiteral("/gone.xml"), path);
    } else if (kind == QLatin1String("loop")) {
        path = dir + QStringLiteral("/loop1.xml");
        // loop1.xml points at loop2.xml and loop2.xml back at loop1.xml, so resolving either never
        // ends.
        QFile::link(dir + QStringLiteral("/loop2.xml"), path);
        QFile::link(path, dir + QStringLiteral("/loop2.xml"));
    } else if (kind == QLatin1String("long")) {
        // A 304-character name is longer than the 255-byte limit most file systems put on one
        // name.
        path = dir + QLatin1Char('/') + QString(300, QLatin1Char('n')) + QStringLiteral(".xml");
    }

    XmlDocument document; // a FIFO would block here forever if it were opened
    QVERIFY(!document.load(path));
    const ParseErrorRecord &e = document.parseError();
    // System errors pass through systemErrorCode and come out negative, unlike parser codes; their
    // reason ends in CR LF, and the line and offset stay 0 since nothing was parsed.
    QCOMPARE(e.errorCode, systemErrorCode(errnoValue));
    QVERIFY(e.errorCode < 0);
    QVERIFY2(e.reason.startsWith(reasonStart), qPrintable(e.reason));
    QVERIFY(e.reason.endsWith(QLatin1String("\r\n")));
    QCOMPARE(e.url, path);
    QCOMPARE(e.line, 0);
    QCOMPARE(e.filepos, 0);
}

void TestDocumentCheck::aFileTheUserMayNotReadIsInvalidWithTheSystemsReason()
{
    QTemporaryDir dir;
    // Others may enter and list the directory, which the unprivileged child below needs to reach
    // the file.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                          | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    const QString path = dir.path() + QStringLiteral("/secret.xml");
    {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("<a/>");
    }
    // Leaves the owner only write permission, so opening the file to read is refused.
    QVERIFY(QFile::setPermissions(path, QFile::WriteOwner));

    if (::geteuid() != 0) {
        XmlDocument document;
        QVERIFY(!document.load(path));
        QCOMPARE(document.parseError().errorCode, systemErrorCode(EACCES));
        // For a system error the reason is the system's message with CR LF, compared whole.
        QCOMPARE(document.parseError().reason, QStringLiteral("Permission denied\r\n"));
        return;
    }
    // Root reads everything: check as an unprivileged user instead.
    const QStringList prefix = unprivilegedPrefix(QCoreApplication::applicationFilePath());
    if (prefix.isEmpty())
        QSKIP("cannot run the check as an unprivileged user here");
    QProcess child;
    // Starts this same test binary in its --check-one mode, which loads one path and prints the
    // verdict.
    child.start(prefix.first(),
                prefix.mid(1) + QStringList{QCoreApplication::applicationFilePath(), QStringLiteral("--check-one"), path});
    QVERIFY(child.waitForFinished(10000));
    const QByteArray out = child.readAllStandardOutput();
    // main prints "invalid", the code and the reason, so the line must begin with the permission
    // code and message.
    QVERIFY2(out.startsWith(QByteArray("invalid " + QByteArray::number(systemErrorCode(EACCES)) + " Permission denied")),
             out.constData());
}

void TestDocumentCheck::veryLongLinesAreShortenedWithAMark()
{
    // The error sits in the middle of a 100,000-character line.
    const QByteArray doc = "<r a=\"" + QByteArray(50000, 'x') + "\" b=1 c=\"" + QByteArray(50000, 'y') + "\"/>";
    XmlDocument document;
    QVERIFY(!document.load(writeFixture(QStringLiteral("long.xml"), doc)));
    const ParseErrorRecord &e = document.parseError();
    QVERIFY(e.srcText.size() <= kMaxSourceTextChars);
    // The line is cut on both sides of the error, and each cut end is marked with "[...]".
    QVERIFY(e.srcText.startsWith(QLatin1String("[...]")));
    QVERIFY(e.srcText.endsWith(QLatin1String("[...]")));
    QVERIFY2(e.srcText.contains(QLatin1String("\" b=1")), qPrintable(e.srcText));
    QCOMPARE(e.filepos, 50010); // the "1" that should have been quoted
}

namespace {

// Text in an encoding, through the system's converter (iconv).
QByteArray encoded(const QString &text, const char *codec)
{
    // Converts from UTF-8 into codec; a name iconv does not know ends the whole run.
    const iconv_t cd = iconv_open(codec, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1))
        qFatal("iconv cannot write %s", codec);
    QByteArray in = text.toUtf8();
    // Four bytes per input byte covers UTF-32, the widest codec in the table, where a one-byte
    // ASCII character becomes four bytes; the extra 16 leave slack.
    QByteArray out(in.size() * 4 + 16, '\0');
    char *from = in.data();
    size_t fromLeft = static_cast<size_t>(in.size());
    char *to = out.data();
    size_t toLeft = static_cast<size_t>(out.size());
    // Any character the codec cannot write, or an output buffer too small, ends the run rather
    // than yielding a shorter fixture.
    if (iconv(cd, &from, &fromLeft, &to, &toLeft) == static_cast<size_t>(-1))
        qFatal("iconv cannot write the text in %s", codec);
    // The flushing call writes any closing shift sequence a stateful encoding needs before the
    // text ends.
    iconv(cd, nullptr, nullptr, &to, &toLeft);
    iconv_close(cd);
    // Cuts the buffer to the bytes actually written.
    out.truncate(to - out.data());
    return out;
}

struct TestEncoding
{
    const char *label;
    const char *codec;     // iconv's name
    const char *declared;  // in the XML declaration; null: no declaration
    QByteArray mark;       // byte order mark
    const char *sample;    // text the encoding can write
    // An empty value means the encoding gets no "illegal bytes" row.
    QByteArray illegal;    // bytes the encoding cannot decode; empty: none
};

// Each entry is used twice, once small and once with padding, and yields a valid row, "<<" and
// U+0001 rows, and an illegal-bytes row when one is given.
QList<TestEncoding> testEncodings()
{
    return {
        {"UTF-8", "UTF-8", nullptr, {}, "café 日本", "\xFF"},
        {"UTF-8 with BOM", "UTF-8", nullptr, "\xEF\xBB\xBF", "café 日本", "\xC3\x28"},
        {"UTF-8 declared", "UTF-8", "UTF-8", {}, "café 日本", "\xE6\x97"},
        {"UTF-16LE", "UTF-16LE", "UTF-16", "\xFF\xFE", "café 日本 😀", QByteArray("\x00\xD8", 2)},
        {"UTF-16BE", "UTF-16BE", "UTF-16", "\xFE\xFF", "café 日本 😀", QByteArray("\xDC\x00", 2)},
        {"ISO-8859-1", "ISO-8859-1", "ISO-8859-1", {}, "café", {}},
        {"ISO-8859-2", "ISO-8859-2", "ISO-8859-2", {}, "Łódź", {}},
        {"ISO-8859-15", "ISO-8859-15", "ISO-8859-15", {}, "café €", {}},
        // (libxml2 2.13 and later decode every byte of windows-1252.)
        {"windows-1252", "WINDOWS-1252", "windows-1252", {}, "café €", {}},
        {"windows-1251", "WINDOWS-1251", "windows-1251", {}, "Жизнь", "\x98"},
        {"Shift_JIS", "SHIFT_JIS", "Shift_JIS", {}, "日本語", "\x81\x20"},
        {"EUC-JP", "EUC-JP", "EUC-JP", {}, "日本語", "\xFF"},
        {"GB18030", "GB18030", "GB18030", {}, "中文", "\xFF"},
        {"Big5", "BIG5", "Big5", {}, "中文", "\xFF"},
        {"KOI8-R", "KOI8-R", "KOI8-R", {}, "Жизнь", {}},
        {"IBM037", "IBM037", "IBM037", {}, "cafe", {}},
        {"UTF-32LE with BOM", "UTF-32LE", "UTF-32", QByteArray("\xFF\xFE\x00\x00", 4), "café 😀",
         QByteArray("\x00\x00\x11\x00", 4)},
        {"UTF-32BE with BOM", "UTF-32BE", "UTF-32", QByteArray("\x00\x00\xFE\xFF", 4), "café 😀",
         QByteArray("\x00\x00\xD8\x00", 4)},
        {"UTF-32LE", "UTF-32LE", nullptr, {}, "café 😀", QByteArray("\x00\x00\x11\x00", 4)},
        {"UTF-32BE", "UTF-32BE", nullptr, {}, "café 😀", QByteArray("\x00\x00\xD8\x00", 4)},
    };
}

} // namespace

// Every fault is placed at its own line and column, and at its byte in the
// file, in every encoding, in the first read and past it.
void TestDocumentCheck::everyEncodingPlacesEveryFault_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("offset");
    for (const TestEncoding &e : testEncodings()) {
        for (const bool large : {false, true}) {
            // Line 4 holds the fault, after `padding` lines of text.
            const QString head = e.declared ? QStringLiteral("<?xml version=\"1.0\" encoding=\"%1\"?>\n").arg(QLatin1String(e.declared))
                                            : QStringLiteral("<?xml version=\"1.0\"?>\n");
            QString before = head + QStringLiteral("<a>\n");
            int padding = 0;
            if (large) {
                const QString line = QStringLiteral("<p>%1</p>\n").arg(QString::fromUtf8(e.sample).repeated(40));
                // Enough padding lines to pass 300 KiB in the target encoding: a line of 1,000
                // encoded bytes gives 307,200 / 1,000 = 307, plus 1, so 308 lines and 308,000
                // bytes.
                padding = 300 * 1024 / int(encoded(line, e.codec).size()) + 1;
                before += line.repeated(padding);
            }
            // The fault goes right after "<c>ab", whose five characters put it at column 6.
            before += QStringLiteral("<b>%1</b>\n<c>ab").arg(QString::fromUtf8(e.sample));
            // The mark comes before the encoded text, so every offset below includes its bytes.
            const QByteArray prefix = e.mark + encoded(before, e.codec);
            const QByteArray rest = encoded(QStringLiteral("cd</c>\n</a>\n"), e.codec);
            const QString size = large ? QStringLiteral("past the first read") : QStringLiteral("small");
            const int line = 4 + padding;
            const auto row = [&](const char *fault) -> QTestData & {
                return QTest::addRow("%s, %s, %s", e.label, fault, qPrintable(size));
            };
            row("valid") << QByteArray(prefix + rest) << 0 << 0 << 0;
            // "<<": the second "<" can begin no name.
            row("<<") << QByteArray(prefix + encoded(QStringLiteral("<<"), e.codec) + rest) << line << 7
                      << int(prefix.size() + encoded(QStringLiteral("<"), e.codec).size());
            // U+0001 is no legal XML 1.0 character, so the fault is at the character itself,
            // column 6, at the end of the prefix.
            row("U+0001") << QByteArray(prefix + encoded(QStringLiteral("\x01"), e.codec) + rest) << line << 6
                          << int(prefix.size());
            if (!e.illegal.isEmpty())
                row("illegal bytes") << QByteArray(prefix + e.illegal + rest) << line << 6 << int(prefix.size());
        }
    }
}

void TestDocumentCheck::everyEncodingPlacesEveryFault()
{
    QFETCH(QByteArray, content);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(int, offset);
    XmlDocument document;
    const bool loaded = document.load(writeFixture(QStringLiteral("encoded.xml"), content));
    const ParseErrorRecord &e = document.parseError();
    // A row expects a valid document exactly when its line is 0.
    QVERIFY2(loaded == (line == 0), qPrintable(failureDescription(e)));
    if (line == 0)
        return;
    QCOMPARE(e.line, line);
    QCOMPARE(e.linepos, column);
    QCOMPARE(e.filepos, offset);
}

void TestDocumentCheck::largeFilesAreReadInChunks()
{
    // An error far past the first read lands at its true offset and line.
    QByteArray doc = "<r>\n";
    for (int i = 0; i < 40000; ++i)
        doc += "  <item n=\"" + QByteArray::number(i) + "\">text</item>\n";
    const int lineStart = doc.size();
    doc += "  <bad></r>\n";
    XmlDocument document;
    QVERIFY(!document.load(writeFixture(QStringLiteral("chunks.xml"), doc)));
    const ParseErrorRecord &e = document.parseError();
    QCOMPARE(e.errorCode, 76);
    QCOMPARE(e.line, 40002);
    QCOMPARE(e.srcText, QStringLiteral("  <bad></r>"));
    // At the "</r>" that does not match.
    QCOMPARE(e.linepos, 8);
    QCOMPARE(e.filepos, lineStart + e.linepos - 1);
}

void TestDocumentCheck::aStoppedCheckEndsAfterItsFirstChunk()
{
    QByteArray doc = "<r>\n";
    // Adds item lines until the file holds at least 2 MiB, more than one read.
    while (doc.size() < 2 * 1024 * 1024)
        doc += "  <item>text</item>\n";
    doc += "</r>\n";
    const QString large = writeFixture(QStringLiteral("stopped.xml"), doc);
    const QString small = writeFixture(QStringLiteral("small.xml"), "<r/>");
    // The flag is set before loading and must outlive every load() made with it, since the
    // document keeps only its address.
    std::atomic<bool> stop{true};
    XmlDocument document;
    document.setStopFlag(&stop);
    QVERIFY(!document.load(large));
    // The stopped check reports the system code for ECANCELED and its own CR LF reason, not a
    // parse error.
    QCOMPARE(document.parseError().errorCode, systemErrorCode(ECANCELED));
    QCOMPARE(document.parseError().reason, QStringLiteral("The check was stopped before the end of the file.\r\n"));
    // A file read whole in one go has nothing left to stop.
    QVERIFY(document.load(small));
    // setStopFlag was called once; clearing the flag lets the same document read the whole file.
    stop = false;
    QVERIFY(document.load(large));
}

void TestDocumentCheck::libxmlPrintsNothingOnStandardError()
{
    // Standard error goes to a file while documents with every kind of fault
    // are checked, on this thread and on another.
    const QString captured = m_dir.path() + QStringLiteral("/stderr.txt");
    // Keeps a copy of the current standard error so it can be put back afterwards.
    const int saved = ::dup(STDERR_FILENO);
    const int sink = ::open(QFile::encodeName(captured).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    QVERIFY(saved >= 0 && sink >= 0);
    // Flushes buffered C output first, so nothing written earlier lands in the capture file.
    std::fflush(stderr);
    ::dup2(sink, STDERR_FILENO);
    const QList<QByteArray> faults = {kIllegalShiftJis, "<?xml version=\"1.0\" encoding=\"x-none\"?><a/>",
                                      "<a>\xff\xfe</a>", "<a><b></a>", "<p:a/>", "<a>",
                                      "<!DOCTYPE a SYSTEM \"http://example.invalid/a.dtd\"><a/>"};
    int invalid = 0;
    const auto checkAll = [&] {
        for (qsizetype i = 0; i < faults.size(); ++i) {
            XmlDocument document;
            // The index and the document's address go into the file name, so each load gets its
            // own file.
            const QString path = writeFixture(QStringLiteral("quiet%1-%2.xml").arg(i).arg(quintptr(&document)), faults[i]);
            if (!document.load(path))
                ++invalid;
        }
    };
    checkAll();
    // Repeats the checks on a thread that has not loaded a document before; join() means the two
    // passes run one after the other, not at once.
    std::thread other(checkAll);
    other.join();
    // Flushes before putting the old standard error back, so nothing buffered is written to the
    // capture later.
    std::fflush(stderr);
    ::dup2(saved, STDERR_FILENO);
    ::close(saved);
    ::close(sink);
    QFile file(captured);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QString::fromUtf8(file.readAll()), QString());
    // Seven documents with six faults, checked twice: 12 failures. The DTD that is never fetched
    // loads fine.
    QCOMPARE(invalid, 2 * (faults.size() - 1)); // all but the DTD that is never fetched
}

void TestDocumentCheck::aWriterWaitingOnAFifoIsNotReleased()
{
    const QString path = m_dir.path() + QStringLiteral("/waiting.xml");
    const QByteArray native = QFile::encodeName(path);
    QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    // A program waits to write into the FIFO until someone opens it to read.
    std::atomic<bool> released{false};
    std::thread writer([&] {
        // Opening a FIFO for writing blocks until a reader opens it, so released turns true only
        // once someone has opened it to read.
        const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
        released = true;
        if (fd >= 0) {
            [[maybe_unused]] const ssize_t n = ::write(fd, "<a/>", 4);
            ::close(fd);
        }
    });
    // Gives the writer time to reach its blocking open before the check runs.
    QThread::msleep(50);
    XmlDocument document;
    QVERIFY(!document.load(path));
    QVERIFY(document.parseError().reason.contains(QLatin1String("named pipe")));
    // A further 100 ms with released still false shows the check never opened the pipe for
    // reading.
    QThread::msleep(100);
    QVERIFY(!released);
    // The data is still there for the reader it was meant for.
    const int reader = ::open(native.constData(), O_RDONLY | O_CLOEXEC);
    char data[8] = {};
    qint64 got = 0;
    while (got < 4) {
        // Reads at most seven bytes in all, so the last byte of data stays 0 and QByteArray(data)
        // stops there.
        const ssize_t n = ::read(reader, data + got, sizeof data - 1 - got);
        if (n <= 0)
            break;
        got += n;
    }
    ::close(reader);
    // Joined only after a reader has opened the pipe; before that the writer could not return.
    writer.join();
    QCOMPARE(QByteArray(data), QByteArray("<a/>"));
}

void TestDocumentCheck::descriptionIsComposedPieceByPiece()
{
    // Each field is followed by CR LF except the reason, whose own line break is the only
    // separator before "Line #: ".
    ParseErrorRecord r;
    r.errorCode = 76;
    r.reason = QStringLiteral("Opening and ending tag mismatch: b line 1 and a\n");
    r.line = 1;
    r.linepos = 11;
    r.filepos = 10;
    r.srcText = QStringLiteral("<a><b></a>");
    r.url = QStringLiteral("/tmp/x y/bad.xml");
    QCOMPARE(failureDescription(r),
             QStringLiteral("Your XML Document failed to loaddue the following error.\r\n"
                            "Error #: 76: Opening and ending tag mismatch: b line 1 and a\n"
                            "Line #: 1\r\n"
                            "Line Position: 11\r\n"
                            "Position In File: 10\r\n"
                            "Source Text: <a><b></a>\r\n"
                            "Document URL: /tmp/x y/bad.xml"));
    // A reason without its own line break runs straight into "Line #: ".
    r.reason = QStringLiteral("no break");
    // With no break of its own the reason runs into the next field, which shows no separator is
    // added after it.
    QVERIFY(failureDescription(r).contains(QLatin1String(": no breakLine #: 1\r\n")));
}

void TestDocumentCheck::negativeAndZeroNumbersPrintAsSignedDecimals()
{
    ParseErrorRecord r;
    // Converting the unsigned constant to qint32 gives a negative code, -2146697210, which must
    // print with its minus sign.
    r.errorCode = static_cast<qint32>(0x800C0006u);
    QVERIFY(failureDescription(r).contains(QLatin1String("Error #: -2146697210: Line #: 0\r\n")));
    // A default record has zero positions and empty strings, and the description still prints
    // every field.
    QVERIFY(failureDescription(r).contains(QLatin1String("Line Position: 0\r\nPosition In File: 0\r\n")));
    QVERIFY(failureDescription(r).endsWith(QLatin1String("Source Text: \r\nDocument URL: ")));
    // Pins the code systemErrorCode gives for ENOENT to this exact negative number.
    QCOMPARE(systemErrorCode(ENOENT), qint32(-2147024894));
}

int main(int argc, char *argv[])
{
    // Used by the permission test: check one file as whoever runs this.
    if (argc == 3 && qstrcmp(argv[1], "--check-one") == 0) {
        QCoreApplication app(argc, argv);
        XmlDocument document;
        const bool ok = document.load(QString::fromLocal8Bit(argv[2]));
        const ParseErrorRecord &e = document.parseError();
        // No newline is printed; the parent checks only how the output begins. The exit status is
        // 0 whatever the verdict.
        std::printf("%s %d %s", ok ? "valid" : "invalid", e.errorCode, e.reason.toLocal8Bit().constData());
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestDocumentCheck test;
    // Any other command line runs all the tests, and qExec takes the arguments for its own
    // options.
    return QTest::qExec(&test, argc, argv);
}

#include "tst_documentcheck.moc"
