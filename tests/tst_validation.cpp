// Validation against a document's DTD or schema, as users meet it: the
// built vardenix-check on real files and schemas, and the real window.
#include "app/Form1.h"
#include "check/CheckResult.h"
#include "lists/ListView.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QMenu>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPushButton>
#include <QSet>
#include <QtTest>

#include <libxml/parser.h>
#include <libxml/xmlschemas.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardenix;
using namespace vardenix::test;

namespace {

// Runs the built vardenix-check with the given arguments and hands the optional working folder,
// environment and standard-input bytes to runProgram; every test reads the returned status, out
// and err from it. Across the tests a run with a failing file ends with status 1, an all-passing
// run with 0, and a usage error with 2.
ProgramRun runCheck(const QStringList &arguments, const QString &workingFolder = {},
                    const QProcessEnvironment &environment = {}, const QByteArray &input = {})
{
    return runProgram(QStringLiteral(VARDENIX_CHECK_EXE), arguments, {input, {}, workingFolder, environment});
}

// An environment whose system catalog is `catalog` (none: an empty list), so
// that what the machine has installed decides nothing.
QProcessEnvironment withCatalogs(const QString &catalogs)
{
    // Starts from the whole system environment so that only XML_CATALOG_FILES differs.
    // withCatalogs(QString()) sets the variable to an empty value, which is how the tests keep
    // installed catalogs out of a run.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert replaces any value the machine already set, so the caller's list is the only catalog
    // list the child sees.
    environment.insert(QStringLiteral("XML_CATALOG_FILES"), catalogs);
    return environment;
}

// The JSON lines of a run, by the file's name below `root`.
QHash<QString, QJsonObject> byName(const QByteArray &json, const QString &root)
{
    // Expects one JSON object per output line. Each object is keyed by its "path" with `root` and
    // the slash after it cut off. For example, with root "/tmp/x/t", the path "/tmp/x/t/a.xml"
    // becomes the key "a.xml". A later line with the same key overwrites an earlier one.
    QHash<QString, QJsonObject> files;
    for (const QByteArray &line : json.split('\n')) {
        // Splitting output that ends in a newline leaves an empty last piece, which must not
        // become a record.
        if (line.isEmpty())
            continue;
        // A line that is not JSON gives an empty object, which lands under an empty key and so
        // matches no expected name.
        const QJsonObject object = QJsonDocument::fromJson(line).object();
        files.insert(object.value(QStringLiteral("path")).toString().mid(root.size() + 1), object);
    }
    return files;
}

// "note" must hold "to" and then "age" in that order, with age an xs:int. The tests break it with
// an age of "x" or "x3", a missing age, or an extra child.
const QByteArray kNoteXsd = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
                            "  <xs:element name=\"note\">\n"
                            "    <xs:complexType><xs:sequence>\n"
                            "      <xs:element name=\"to\" type=\"xs:string\"/>\n"
                            "      <xs:element name=\"age\" type=\"xs:int\"/>\n"
                            "    </xs:sequence></xs:complexType>\n"
                            "  </xs:element>\n"
                            "</xs:schema>\n";

// "list" must hold one or more text-only "item" elements. Any other child, or an empty list,
// fails. The project test adds a namespace to it by string replacement.
const QByteArray kListRng = "<element name=\"list\" xmlns=\"http://relaxng.org/ns/structure/1.0\">\n"
                            "  <oneOrMore><element name=\"item\"><text/></element></oneOrMore>\n"
                            "</element>\n";

// libxml2 2.12 made the error it hands over const.
#if LIBXML_VERSION >= 21200
using LibxmlTestError = const xmlError *;
#else
using LibxmlTestError = xmlErrorPtr;
#endif

} // namespace

// Each private slot is one test, run on a fresh WindowFixture that init prepares and cleanup tears
// down. The fixture supplies the temporary folder, the scripted platform and the window.
class TestValidation : public QObject
{
    Q_OBJECT
public:
    // QTEST_MAIN calls initMain before the application object exists, which is when this attribute
    // must be set. With it, dialogs are Qt's own widgets rather than native ones.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    // Qt Test calls init before every test function and cleanup after it, so no files or window
    // state pass from one test to the next.
    void init() { m_fx.init(false); }
    void cleanup() { m_fx.cleanup(); }

    void everyOutcomeThroughTheExecutable();
    void projectConfigurationMapsFilesToSchemas();
    void badConfigurationsAreUsageErrors_data();
    void badConfigurationsAreUsageErrors();
    void reportsTellTheKindsApart();
    void shardsSplitTheFilesStably();
    void standardInputIsValidatedToo();
    void windowValidatesWhenTheBoxIsTicked();
    void windowAndCommandLineReadTheSameSchemas();
    void verdictsOfRealLayouts_data();
    void verdictsOfRealLayouts();
    void streamingXsdAgreesWithTheTree();

private:
    // Writes `content` at `relative` below the fixture's folder, creating it as needed, and
    // returns the written file's path. Tests compare that path with list entries and error
    // records.
    QString make(const QString &relative, const QByteArray &content)
    {
        return writeTestFile(m_fx.dir->path(), relative, content);
    }
    QString root() const { return m_fx.dir->path(); }

    // Shared by every slot through init and cleanup; its dir is the root every made file lives
    // under.
    WindowFixture m_fx;
};

// One folder holds a file for each way validation can end; one run of
// --validate judges them all, and each verdict, place and reason is what a
// user should read.
void TestValidation::everyOutcomeThroughTheExecutable()
{
    // One expected outcome per file made under t/. The verdict is the JSON "verdict" string. An
    // empty reason matches any record, because every string contains the empty string.
    struct Case
    {
        const char *name;
        QByteArray content;
        const char *verdict;
        int line;       // of the first error; 0: not looked at
        int column;     // of the first error; -1: not looked at
        const char *reason; // a part of the first error's reason
    };
    // Schemas sit in t/schemas, so the documents in t/ reach them by the relative location
    // "schemas/…".
    make(QStringLiteral("t/schemas/note.xsd"), kNoteXsd);
    make(QStringLiteral("t/schemas/list.rng"), kListRng);
    make(QStringLiteral("t/schemas/list.rnc"), "element list { element item { text }+ }\n");
    // The schema text stops in the middle of an attribute, so it cannot be parsed. The expected
    // outcome is "could not be used".
    make(QStringLiteral("t/schemas/broken.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n  <xs:element name=\n");
    // The content model lacks its closing parenthesis, making the DTD itself unusable rather than
    // the document invalid.
    make(QStringLiteral("t/schemas/bad.dtd"), "<!ELEMENT a (b+>\n");
    // Needs one or more b, each holding text. The entity "who" is what dtd-external-valid.xml
    // expands inside its b.
    make(QStringLiteral("t/schemas/a.dtd"), "<!ELEMENT a (b+)>\n<!ELEMENT b (#PCDATA)>\n<!ENTITY who \"world\">\n");
    // Includes itself by its own name, which the checker reports as "cannot include itself"
    // instead of recursing.
    make(QStringLiteral("t/schemas/self.xsd"),
         "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n  <xs:include schemaLocation=\"self.xsd\"/>\n"
         "  <xs:element name=\"note\"/>\n</xs:schema>\n");
    // Asks for XSD 1.1 through vc:minVersion, which gives a schema-problem naming XSD 1.1.
    make(QStringLiteral("t/schemas/v11.xsd"),
         "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:vc=\"http://www.w3.org/2007/XMLSchema-versioning\" vc:minVersion=\"1.1\">\n"
         "  <xs:element name=\"note\"/>\n</xs:schema>\n");
    // Lies in the root, one level above the checked folder t, so "../secret.xsd" from t/ points
    // outside what was named.
    make(QStringLiteral("secret.xsd"), kNoteXsd); // beside the checked folder, not in it
    ::mkfifo(QFile::encodeName(root() + QStringLiteral("/t/schemas/fifo.xsd")).constData(), 0600);

    // Each use appends a quoted location right after the "=", e.g. `"schemas/note.xsd"`.
    const QByteArray xsi = " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=";
    // 150 undeclared c elements each raise an error, and a's content (b+) fails too. That is more
    // errors than the kept limit, so later checks see the cap and the counted remainder.
    QByteArray many = "<!DOCTYPE a SYSTEM \"schemas/a.dtd\">\n<a>\n";
    for (int i = 0; i < 150; ++i)
        many += "  <c/>\n";
    many += "</a>\n";
    // Lines past 65,535 keep their numbers.
    const QByteArray far = "<!DOCTYPE a SYSTEM \"schemas/a.dtd\">\n<a>\n" + QByteArray("<b>x</b>\n").repeated(70000)
                           + "<c/>\n</a>\n";
    // The internal subset declares a to hold exactly one empty b, and the external entity ch to
    // point at `file`. The document's only content is &ch;, so the entity file decides the
    // verdict.
    const auto entityDoc = [](const QByteArray &file) -> QByteArray {
        return "<!DOCTYPE a [\n<!ELEMENT a (b)>\n<!ELEMENT b EMPTY>\n<!ENTITY ch SYSTEM \"" + file
               + "\">\n]>\n<a>&ch;</a>\n";
    };
    // 27 cases, plus ch.xml, which is also an .xml file in t/: 28 files. By verdict: 4 valid, 2
    // no-schema (no-schema.xml and ch.xml), 8 invalid, 2 malformed, 12 schema-problem. These are
    // the counts the summary line is checked against.
    const QList<Case> cases = {
        {"dtd-internal-invalid.xml",
         "<?xml version=\"1.0\"?>\n<!DOCTYPE a [\n<!ELEMENT a (b+)>\n<!ELEMENT b EMPTY>\n]>\n<a>\n  <b/>\n  <c/>\n</a>\n",
         "invalid", 8, 3, "No declaration for element c"},
        {"dtd-external-valid.xml", "<!DOCTYPE a SYSTEM \"schemas/a.dtd\">\n<a><b>hello &who;</b></a>\n", "valid", 0, -1, ""},
        {"dtd-external-invalid.xml", "<!DOCTYPE a SYSTEM \"schemas/a.dtd\">\n<a>\n  <b>x</b><b><b/></b>\n</a>\n",
         "invalid", 3, 11, "Element b was declared #PCDATA but contains non text nodes"},
        {"dtd-broken.xml", "<!DOCTYPE a SYSTEM \"schemas/bad.dtd\">\n<a/>\n", "schema-problem", 0, -1,
         "could not be used"},
        {"dtd-many-errors.xml", many, "invalid", 0, -1, "No declaration for element c"},
        {"dtd-far-line.xml", far, "invalid", 70003, 1, "No declaration for element c"},
        {"xsd-valid.xml", "<note" + xsi + "\"schemas/note.xsd\"><to>A</to><age>3</age></note>\n", "valid", 0, -1, ""},
        {"xsd-invalid.xml", "<note" + xsi + "\"schemas/note.xsd\">\n  <to>A</to>\n  <age>x3</age>\n</note>\n",
         "invalid", 3, 3, "'x3' is not a valid value"},
        {"xsd-pairs-odd.xml",
         "<n:note xmlns:n=\"urn:n\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xsi:schemaLocation=\"urn:n schemas/n.xsd urn:other\"/>\n",
         "schema-problem", 0, -1, "3 token(s)"},
        {"xsd-not-compiling.xml", "<note" + xsi + "\"schemas/broken.xsd\"/>\n", "schema-problem", 0, -1,
         "could not be used"},
        {"xsd-includes-itself.xml", "<note" + xsi + "\"schemas/self.xsd\"/>\n", "schema-problem", 0, -1,
         "cannot include itself"},
        {"xsd-1-1.xml", "<note" + xsi + "\"schemas/v11.xsd\"/>\n", "schema-problem", 0, -1, "XSD 1.1"},
        {"xsd-fifo.xml", "<note" + xsi + "\"schemas/fifo.xsd\"/>\n", "schema-problem", 0, -1, "not a regular file"},
        {"xsd-dev-zero.xml", "<note" + xsi + "\"/dev/zero\"/>\n", "schema-problem", 0, -1, "not a regular file"},
        {"xsd-outside.xml", "<note" + xsi + "\"../secret.xsd\"/>\n", "schema-problem", 0, -1, "lies outside"},
        {"xsd-etc.xml", "<note" + xsi + "\"/etc/passwd\"/>\n", "schema-problem", 0, -1, "lies outside"},
        {"xsd-missing.xml", "<note" + xsi + "\"schemas/none.xsd\"/>\n", "schema-problem", 0, -1, "is not there"},
        {"dtd-network.xml", "<!DOCTYPE a SYSTEM \"http://example.com/a.dtd\">\n<a/>\n", "schema-problem", 0, -1,
         "The schema http://example.com/a.dtd is not available offline; add it to an XML catalog"},
        {"rng-invalid.xml",
         "<?xml-model href=\"schemas/list.rng\" schematypens=\"http://relaxng.org/ns/structure/1.0\"?>\n"
         "<list><item>a</item><bad/></list>\n",
         "invalid", 2, 21, "Did not expect element bad there"},
        {"rng-valid.xml",
         "<?xml-model href=\"schemas/list.rng\" schematypens=\"http://relaxng.org/ns/structure/1.0\"?>\n"
         "<list><item>a</item></list>\n",
         "valid", 0, -1, ""},
        {"rnc.xml", "<?xml-model href=\"schemas/list.rnc\" type=\"application/relax-ng-compact-syntax\"?>\n<list/>\n",
         "schema-problem", 0, -1, "compact syntax"},
        {"no-schema.xml", "<plain/>\n", "no-schema", 0, -1, ""},
        {"malformed.xml", "<a><b></a>\n", "malformed", 1, 7, "Opening and ending tag mismatch"},
        // External entities are read under the rules of every file read; an
        // error in one's text is placed in its own file.
        {"entity-read.xml", entityDoc("ch.xml"), "valid", 0, -1, ""},
        {"entity-outside.xml", entityDoc("../secret-ch.xml"), "invalid", 0, -1, ""},
        {"entity-invalid.xml", entityDoc("ch-invalid.ent"), "invalid", 2, 1, "No declaration for element c"},
        {"entity-broken.xml", entityDoc("ch-broken.ent"), "malformed", 2, -1, "Opening and ending tag mismatch"},
    };
    // ch.xml is checked as a document too, and has no schema.
    make(QStringLiteral("t/ch.xml"), "<b/>");
    // Lies beside t/, not in it, so entity-outside.xml's reference to it is refused.
    make(QStringLiteral("secret-ch.xml"), "<b/>");
    make(QStringLiteral("t/ch-invalid.ent"), "<b/>\n<c/>");
    // The mismatched end tag on the second line makes the entity text not well-formed, and the
    // error is placed there.
    make(QStringLiteral("t/ch-broken.ent"), "<b>\n</c>");
    for (const Case &c : cases)
        make(QStringLiteral("t/") + QLatin1String(c.name), c.content);

    // Validates all of t/ as JSON lines with no catalog, so the network DTD can only be a
    // schema-problem.
    const ProgramRun run = runCheck({QStringLiteral("--validate"), QStringLiteral("--format"), QStringLiteral("json"),
                                     QStringLiteral("--ext"), QStringLiteral("xml"), root() + QStringLiteral("/t")},
                                    {}, withCatalogs(QString()));
    // Status 1 because some files fail.
    QCOMPARE(run.status, 1);
    // Keys are relative to t/, matching the Case names.
    const QHash<QString, QJsonObject> files = byName(run.out, root() + QStringLiteral("/t"));
    for (const Case &c : cases) {
        // A name missing from the output gives an empty object, whose verdict "" fails the
        // comparison below.
        const QJsonObject file = files.value(QLatin1String(c.name));
        // The failure message carries the whole record, so a mismatch shows what the checker said.
        const QString what = QLatin1String(c.name) + QStringLiteral(": ") + QString::fromUtf8(QJsonDocument(file).toJson());
        QVERIFY2(file.value(QStringLiteral("verdict")).toString() == QLatin1String(c.verdict), qPrintable(what));
        // Sentinels: a line of 0 or a column of -1 means that field is not compared for this case.
        if (c.line > 0)
            QVERIFY2(file.value(QStringLiteral("line")).toInt() == c.line, qPrintable(what));
        if (c.column >= 0)
            QVERIFY2(file.value(QStringLiteral("linepos")).toInt() == c.column, qPrintable(what));
        QVERIFY2(file.value(QStringLiteral("reason")).toString().contains(QLatin1String(c.reason)), qPrintable(what));
    }
    // Every error has its place: line, column, and the byte offset of the
    // start tag, with the line's text.
    const QJsonObject dtd = files.value(QStringLiteral("dtd-external-invalid.xml"));
    const QJsonObject first = dtd.value(QStringLiteral("errors")).toArray().at(0).toObject();
    QCOMPARE(first.value(QStringLiteral("filepos")).toInt(), 50);
    // srcText is the offending line without its newline.
    QCOMPARE(first.value(QStringLiteral("srcText")).toString(), QStringLiteral("  <b>x</b><b><b/></b>"));
    // At most 100 errors are kept, and the rest counted.
    const QJsonObject manyErrors = files.value(QStringLiteral("dtd-many-errors.xml"));
    // kMaxValidityErrors comes from CheckResult.h; the kept errors stop at it and the rest go into
    // moreErrors.
    QCOMPARE(manyErrors.value(QStringLiteral("errors")).toArray().size(), kMaxValidityErrors);
    QVERIFY(manyErrors.value(QStringLiteral("moreErrors")).toInt() > 50);
    // An external entity outside the roots was not read: the record names
    // it and says why its content may be missing.
    const QJsonArray unread = files.value(QStringLiteral("entity-outside.xml")).value(QStringLiteral("errors")).toArray();
    // The last record names the refused entity file by its full path under the root.
    QVERIFY2(unread.last().toObject().value(QStringLiteral("reason")).toString().contains(
                 root() + QStringLiteral("/secret-ch.xml lies outside")),
             qPrintable(QString::fromUtf8(QJsonDocument(unread).toJson())));
    // Errors in an entity's text are in the entity's file, with its line.
    for (const char *name : {"entity-invalid.xml", "entity-broken.xml"}) {
        // For both entity cases the record's "file" is the .ent file and srcText is that file's
        // line, which starts with '<'.
        const QJsonObject file = files.value(QLatin1String(name));
        QVERIFY2(file.value(QStringLiteral("file")).toString().endsWith(QLatin1String(".ent"))
                     && file.value(QStringLiteral("srcText")).toString().startsWith(QLatin1Char('<')),
                 qPrintable(QString::fromUtf8(QJsonDocument(file).toJson())));
    }
    // The schema each file was held against is named.
    QCOMPARE(files.value(QStringLiteral("xsd-valid.xml")).value(QStringLiteral("schema")).toString(),
             root() + QStringLiteral("/t/schemas/note.xsd"));
    // (ch.xml, the entity's file, has no schema either.)
    QVERIFY2(run.err.contains("28 files checked: 4 valid, 2 well-formed with no schema, 8 not valid against their "
                              "schema, 2 not well-formed, 12 whose schema could not be used"),
             run.err.constData());

    // Without --validate, and with no project configuration, nothing changes.
    const ProgramRun plain = runCheck({QStringLiteral("--ext"), QStringLiteral("xml"), root() + QStringLiteral("/t")});
    // Without --validate only well-formedness counts, and of the 28 .xml files only one fails it.
    QVERIFY2(plain.err.contains("files checked, 27 valid, 1 invalid"), plain.err.constData());

    // A catalog maps the network address to a local file; a catalog that
    // refers to itself is a record, not a hang.
    make(QStringLiteral("cat/catalog.xml"),
         "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n"
         "  <system systemId=\"http://example.com/a.dtd\" uri=\"" + (root() + QStringLiteral("/t/schemas/a.dtd")).toUtf8() + "\"/>\n"
         "</catalog>\n");
    // Delegates lookups for the example.com prefix back to itself.
    make(QStringLiteral("cat/loop.xml"),
         "<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">\n"
         "  <delegateSystem systemIdStartString=\"http://example.com/\" catalog=\"loop.xml\"/>\n</catalog>\n");
    // The file whose DOCTYPE names a remote DTD.
    const QString network = root() + QStringLiteral("/t/dtd-network.xml");
    // The catalog maps the remote DTD to t/schemas/a.dtd. dtd-network.xml's bare <a/> lacks the b
    // that a.dtd requires, so the document becomes invalid with a content error and the run ends
    // with status 1.
    const ProgramRun resolved = runCheck({QStringLiteral("--validate"), network}, {},
                                         withCatalogs(root() + QStringLiteral("/cat/catalog.xml")));
    QVERIFY2(resolved.status == 1 && resolved.out.contains("Element a content does not follow the DTD"),
             resolved.out.constData());
    // A catalog at a network address is never fetched: it is left out, with
    // a warning, and the local catalog after it answers as before. (Nothing
    // ever answers at the address: a connection would wait in its queue.)
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Port 0 in a zeroed address lets the kernel pick a free loopback port; getsockname reads back
    // the one chosen.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // With listen in place, any connection attempt would sit in the backlog and make the socket
    // readable, which poll can detect later without ever accepting it.
    QVERIFY(listener >= 0 && ::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
            && ::listen(listener, 4) == 0
            && ::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    // A catalog URL on the chosen port; ntohs turns the port back to host order.
    const QString http = QStringLiteral("http://127.0.0.1:%1/catalog.xml").arg(ntohs(address.sin_port));
    // XML_CATALOG_FILES takes a space-separated list: the remote URL first, then the local catalog
    // that should still answer.
    const ProgramRun fetched = runCheck({QStringLiteral("--validate"), network}, {},
                                        withCatalogs(http + QLatin1Char(' ') + root() + QStringLiteral("/cat/catalog.xml")));
    pollfd waiting{listener, POLLIN, 0};
    // A zero timeout only asks whether a connection is already waiting; 0 ready descriptors means
    // the checker never connected.
    const int connections = ::poll(&waiting, 1, 0);
    ::close(listener);
    // With the remote catalog skipped, the verdict and output must equal the local-catalog-only
    // run byte for byte.
    QCOMPARE(connections, 0);
    QCOMPARE(fetched.status, resolved.status);
    QCOMPARE(fetched.out, resolved.out);
    QVERIFY2(fetched.err.contains(QByteArray("XML_CATALOG_FILES names " + http.toUtf8() + ", which is not a local file")),
             fetched.err.constData());
    // The self-delegating catalog must end in a record and status 1 rather than an endless lookup.
    const ProgramRun looping = runCheck({QStringLiteral("--validate"), QStringLiteral("--json"), network}, {},
                                        withCatalogs(root() + QStringLiteral("/cat/loop.xml")));
    QCOMPARE(looping.status, 1);
    QVERIFY2(looping.out.contains("\"verdict\":\"schema-problem\""), looping.out.constData());
}

// A project's .vardenix.toml: rules by glob and by root element, its own
// name endings and exclusions, and hints only when it asks for them.
void TestValidation::projectConfigurationMapsFilesToSchemas()
{
    // Extensions xml and conf, build/ excluded, and three rules: a glob for .conf files, a
    // namespace-and-root rule for list.rng, and a glob that matches nothing. With no "hints" key,
    // DOCTYPE and xsi hints are not followed.
    make(QStringLiteral("p/.vardenix.toml"),
         "# the project's settings\n"
         "extensions = [\"xml\", \"conf\"]\n"
         "exclude = [\"build/**\"]\n"
         "[[schema]]\n"
         "files = \"config/**/*.conf\"\n"
         "path = \"schemas/note.xsd\"\n"
         "[[schema]]\n"
         "namespace = \"urn:lists\"\n"
         "root = \"list\"\n"
         "path = \"schemas/list.rng\"\n"
         "[[schema]]\n"
         "files = \"nothing/*.xml\"\n"
         "path = \"schemas/note.xsd\"\n");
    make(QStringLiteral("p/schemas/note.xsd"), kNoteXsd);
    QByteArray listRng = kListRng;
    // Puts list.rng's root in urn:lists so that it matches the namespaced list in lists/l.xml.
    listRng.replace("<element name=\"list\" ", "<element name=\"list\" ns=\"urn:lists\" ");
    make(QStringLiteral("p/schemas/list.rng"), listRng);
    // Two folders deep under config, so only a "**" glob reaches it; its age "x" is not an xs:int.
    make(QStringLiteral("p/config/deep/a.conf"), "<note><to>A</to><age>x</age></note>");
    make(QStringLiteral("p/config/b.conf"), "<note><to>A</to><age>1</age></note>");
    // The namespace-and-root rule selects list.rng here, and <oops/> is not an allowed child.
    make(QStringLiteral("p/lists/l.xml"), "<list xmlns=\"urn:lists\"><item>a</item><oops/></list>");
    // The internal DTD declares a EMPTY but a holds b. That makes the file invalid only when hints
    // are followed.
    make(QStringLiteral("p/hinted.xml"), "<!DOCTYPE a [<!ELEMENT a EMPTY>]><a><b/></a>");
    make(QStringLiteral("p/build/out.xml"), "<broken");
    // Not well-formed, but .svg is not among the project's extensions.
    make(QStringLiteral("p/other.svg"), "<broken");

    ProgramRun run = runCheck({QStringLiteral("--json"), root() + QStringLiteral("/p")});
    QHash<QString, QJsonObject> files = byName(run.out, root() + QStringLiteral("/p"));
    // Exactly four records: schemas, the excluded build output, the .svg and the TOML file are all
    // left out.
    QCOMPARE(QSet<QString>(files.keyBegin(), files.keyEnd()),
             (QSet<QString>{QStringLiteral("config/deep/a.conf"), QStringLiteral("config/b.conf"),
                            QStringLiteral("lists/l.xml"), QStringLiteral("hinted.xml")}));
    QCOMPARE(files.value(QStringLiteral("config/deep/a.conf")).value(QStringLiteral("verdict")).toString(),
             QStringLiteral("invalid"));
    QCOMPARE(files.value(QStringLiteral("config/b.conf")).value(QStringLiteral("verdict")).toString(),
             QStringLiteral("valid"));
    QCOMPARE(files.value(QStringLiteral("lists/l.xml")).value(QStringLiteral("verdict")).toString(),
             QStringLiteral("invalid"));
    // The project asks for no hints: the DOCTYPE is not validated against.
    QCOMPARE(files.value(QStringLiteral("hinted.xml")).value(QStringLiteral("verdict")).toString(),
             QStringLiteral("no-schema"));
    // The unmatched rule is a warning on standard error, not a failed file.
    QVERIFY2(run.err.contains("files = \"nothing/*.xml\": the rule matched no file checked"), run.err.constData());

    // The command line wins: --validate adds the hints, --ext the endings;
    // --no-config leaves the project out altogether.
    run = runCheck({QStringLiteral("--json"), QStringLiteral("--validate"), QStringLiteral("--ext"),
                    QStringLiteral("svg"), QStringLiteral("--ext"), QStringLiteral("xml"), root() + QStringLiteral("/p")});
    // --ext replaces the project's endings: svg and xml are checked, the .conf files no longer
    // are. --validate turns hints on.
    files = byName(run.out, root() + QStringLiteral("/p"));
    QCOMPARE(files.value(QStringLiteral("hinted.xml")).value(QStringLiteral("verdict")).toString(),
             QStringLiteral("invalid"));
    QVERIFY(files.contains(QStringLiteral("other.svg")));
    QVERIFY(!files.contains(QStringLiteral("config/b.conf")));
    // (The XML family then: the schemas too, and the broken build output.)
    run = runCheck({QStringLiteral("--no-config"), root() + QStringLiteral("/p")});
    // With no project, the six files checked are the two .xml documents, the two schemas,
    // build/out.xml and other.svg. Without validation only the two "<broken" files fail.
    QVERIFY2(run.err.contains("6 files checked, 4 valid, 2 invalid"), run.err.constData());
}

void TestValidation::badConfigurationsAreUsageErrors_data()
{
    QTest::addColumn<QByteArray>("toml");
    QTest::addColumn<QString>("words");
    QTest::newRow("not TOML") << QByteArray("hints = = true\n") << QStringLiteral(".vardenix.toml:1: not TOML");
    QTest::newRow("unknown key") << QByteArray("\n\nhint = true\n")
                                 << QStringLiteral(".vardenix.toml:3: unknown key 'hint'");
    QTest::newRow("wrong type") << QByteArray("hints = \"yes\"\n")
                                << QStringLiteral(".vardenix.toml:1: 'hints' must be true or false");
    QTest::newRow("timeout of no time") << QByteArray("timeout = 0\n")
                                        << QStringLiteral(".vardenix.toml:1: 'timeout' must be a whole number of "
                                                          "seconds from 1 to 86400");
    QTest::newRow("rule without path") << QByteArray("[[schema]]\nfiles = \"*.xml\"\n")
                                       << QStringLiteral(".vardenix.toml:1: a [[schema]] rule needs 'path'");
    QTest::newRow("unknown rule key") << QByteArray("[[schema]]\nfile = \"*.xml\"\npath = \"a.xsd\"\n")
                                      << QStringLiteral(".vardenix.toml:2: unknown key 'file' in [[schema]]");
}

void TestValidation::badConfigurationsAreUsageErrors()
{
    QFETCH(QByteArray, toml);
    QFETCH(QString, words);
    // The configuration sits beside the one document, so both ways of finding it below read the
    // same file.
    const QString config = make(QStringLiteral("c/.vardenix.toml"), toml);
    make(QStringLiteral("c/a.xml"), "<a/>");
    // Named with --config it stops the run before any file is checked ...
    ProgramRun run = runCheck({QStringLiteral("--config"), config, root() + QStringLiteral("/c")});
    // A bad configuration named with --config is a usage error: status 2, and nothing on standard
    // output.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(words.toUtf8()), run.err.constData());
    QVERIFY(run.out.isEmpty());
    // ... and found above a file, the file's record says what is wrong.
    run = runCheck({QStringLiteral("--json"), root() + QStringLiteral("/c/a.xml")});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.contains("\"verdict\":\"schema-problem\"") && run.out.contains(words.toUtf8()),
             run.out.constData());
}

// Every format carries the kind of failure, and every error of a file.
void TestValidation::reportsTellTheKindsApart()
{
    make(QStringLiteral("r/note.xsd"), kNoteXsd);
    make(QStringLiteral("r/invalid.xml"), "<note><to>A</to>\n<age>x</age><more/></note>");
    make(QStringLiteral("r/malformed.xml"), "<note>");
    make(QStringLiteral("r/unusable.xml"), "<!DOCTYPE a SYSTEM \"http://example.com/a.dtd\"><a/>");
    const QString folder = root() + QStringLiteral("/r");
    // --schema forces note.xsd on every named file regardless of hints; "-j 1" runs a single
    // worker.
    const QStringList common = {QStringLiteral("--schema"), folder + QStringLiteral("/note.xsd"), QStringLiteral("-j"),
                                QStringLiteral("1")};
    // Each format run shares the schema and worker options and differs only in format and paths.
    const auto run = [&](const QString &format, const QStringList &paths) {
        return runCheck(common + QStringList{QStringLiteral("--format"), format} + paths);
    };
    const QStringList invalid = {folder + QStringLiteral("/invalid.xml"), folder + QStringLiteral("/malformed.xml")};

    const ProgramRun compiler = run(QStringLiteral("compiler"), invalid);
    // invalid.xml gives two validity errors (age "x" is not an int, <more/> is not allowed) and
    // malformed.xml gives one error for its unclosed note: three lines.
    QCOMPARE(compiler.out.count('\n'), 3); // two validity errors, one well-formedness error
    QVERIFY(compiler.out.contains("invalid.xml:2:1: error: Element 'age': 'x' is not a valid value"));

    const ProgramRun github = run(QStringLiteral("github"), invalid);
    QVERIFY(github.out.contains("title=XML not valid against its schema (error "));
    QVERIFY(github.out.contains("title=XML not well-formed (error "));

    const ProgramRun gitlab = run(QStringLiteral("gitlab"), invalid);
    QVERIFY(gitlab.out.contains("\"check_name\":\"xml-valid\""));
    QVERIFY(gitlab.out.contains("\"check_name\":\"xml-well-formed\""));

    const ProgramRun junit = run(QStringLiteral("junit"), invalid);
    QVERIFY(junit.out.contains("type=\"valid\""));

    const ProgramRun checkstyle = run(QStringLiteral("checkstyle"), invalid);
    // Only the two validity errors carry the Valid source; the well-formedness error is counted
    // apart.
    QCOMPARE(checkstyle.out.count("source=\"vardenix.Valid."), 2);

    // SARIF: a rule per kind, valid against the SARIF schema.
    const QString report = root() + QStringLiteral("/report.sarif");
    // With no catalogs the remote DTD is unusable, so SARIF's first result must use the
    // schema-usable rule.
    const ProgramRun sarif = runCheck({QStringLiteral("--validate"), QStringLiteral("--format"), QStringLiteral("sarif"),
                                       QStringLiteral("-o"), report, folder + QStringLiteral("/unusable.xml")},
                                      {}, withCatalogs(QString()));
    QCOMPARE(sarif.status, 1);
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject run0 =
        QJsonDocument::fromJson(file.readAll()).object().value(QStringLiteral("runs")).toArray().at(0).toObject();
    QCOMPARE(run0.value(QStringLiteral("results")).toArray().at(0).toObject().value(QStringLiteral("ruleId")).toString(),
             QStringLiteral("schema-usable"));
    // An external script checks the report against the SARIF schema. A status of 3 leaves it
    // unchecked; any other status must be 0.
    const ProgramRun schema = runProgram(QStringLiteral(VARDENIX_PYTHON),
                                         {QStringLiteral(VARDENIX_SOURCE_DIR "/tests/sarif/validate-sarif.py"), report});
    if (schema.status != 3)
        QVERIFY2(schema.status == 0, schema.out.constData());

    // The records keep the window's text for a file that is not well-formed.
    const ProgramRun records = run(QStringLiteral("records"), {folder + QStringLiteral("/malformed.xml")});
    // The records format begins with the file's path and a CRLF line end.
    QVERIFY(records.out.startsWith((folder + QStringLiteral("/malformed.xml\r\n")).toUtf8()));
}

// N runs with --shard K/N check every file once between them, and the same
// files each time.
void TestValidation::shardsSplitTheFilesStably()
{
    // 40 files spread over sub0, sub1 and sub2 by i % 3.
    for (int i = 0; i < 40; ++i)
        make(QStringLiteral("s/sub%1/f%2.xml").arg(i % 3).arg(i), "<a/>");
    QStringList all;
    for (int k = 1; k <= 3; ++k) {
        const QStringList shard = {QStringLiteral("--shard"), QStringLiteral("%1/3").arg(k), QStringLiteral("--json"),
                                   root() + QStringLiteral("/s")};
        const ProgramRun first = runCheck(shard);
        QCOMPARE(first.status, 0);
        // Running the same shard again must give byte-identical output, so membership does not
        // drift between runs.
        QCOMPARE(runCheck(shard).out, first.out);
        for (const QString &name : byName(first.out, root() + QStringLiteral("/s")).keys())
            all.append(name);
    }
    // 40 names with 40 distinct: the three shards together cover every file exactly once.
    QCOMPARE(all.size(), 40);
    QCOMPARE(QSet<QString>(all.begin(), all.end()).size(), 40);
    // The split is by the path in the git work tree: the same from another
    // working folder or another checkout, however the folder is spelled.
    make(QStringLiteral(".git/HEAD"), "ref: refs/heads/main\n");
    // The same shard named by the relative "s" from root as working folder must select as many
    // files as the absolute spelling.
    const ProgramRun here = runCheck({QStringLiteral("--shard"), QStringLiteral("2/3"), QStringLiteral("--json"),
                                      QStringLiteral("s")},
                                     root());
    QCOMPARE(byName(here.out, QStringLiteral("s")).keys().size(),
             byName(runCheck({QStringLiteral("--shard"), QStringLiteral("2/3"), QStringLiteral("--json"),
                              root() + QStringLiteral("/s")})
                        .out,
                    root() + QStringLiteral("/s"))
                 .keys()
                 .size());
    // A shard number above the shard count is a usage error.
    QCOMPARE(runCheck({QStringLiteral("--shard"), QStringLiteral("4/3"), root()}).status, 2);
}

void TestValidation::standardInputIsValidatedToo()
{
    make(QStringLiteral("in/note.xsd"), kNoteXsd);
    const QByteArray document = "<note xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                "xsi:noNamespaceSchemaLocation=\"note.xsd\">\n<to>A</to><age>x</age></note>";
    // "-" reads the document from standard input and --stdin-name labels its records. With in/ as
    // working folder, the hint's relative note.xsd resolves there.
    const ProgramRun run = runCheck({QStringLiteral("--validate"), QStringLiteral("--stdin-name"),
                                     QStringLiteral("buffer.xml"), QStringLiteral("-")},
                                    root() + QStringLiteral("/in"), {}, document);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.out.startsWith("buffer.xml:2:11: error: Element 'age'"), run.out.constData());
}

// The window: the second box in the option frame, stored as "Validate";
// ticked, files are validated, and the item menu copies every error.
void TestValidation::windowValidatesWhenTheBoxIsTicked()
{
    Form1 &form = m_fx.openWindow();
    QVERIFY(form.Check2);
    // Check2 is the validation box; its caption is compared word for word.
    QCOMPARE(form.Check2->text(), QStringLiteral("Validate against DTD or schema"));
    QCOMPARE(form.Check2->parentWidget(), form.Frame1);
    // Beside "Show XML error message in invalid results", inside the frame,
    // its caption whole.
    const QRect one = form.Check1->geometry();
    const QRect two = form.Check2->geometry();
    // Same top as Check1 and right of it: one row, side by side.
    QCOMPARE(two.top(), one.top());
    QVERIFY(two.left() > one.right());
    QVERIFY(form.Frame1->contentsRect().contains(two));
    // Only used in the failure message; the check itself compares the box's size hint with its
    // width.
    const int caption = form.Check2->fontMetrics().horizontalAdvance(form.Check2->text());
    QVERIFY2(form.Check2->sizeHint().width() <= two.width(),
             qPrintable(QStringLiteral("caption %1, box %2").arg(caption).arg(two.width())));
    QVERIFY(!form.Check2->isChecked());
    form.Check2->setChecked(true);
    // Ticking stores "1" under the Validate setting at once, before any run.
    QCOMPARE(m_fx.platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"),
                                      QStringLiteral("Validate"), QString()),
             QStringLiteral("1"));

    make(QStringLiteral("w/note.xsd"), kNoteXsd);
    // Two faults against note.xsd: age "x" and the extra <more/>, so its record counts 2 errors.
    const QString invalid = make(QStringLiteral("w/invalid.xml"),
                                 "<note xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                 "xsi:noNamespaceSchemaLocation=\"note.xsd\">\n<to>A</to><age>x</age><more/></note>");
    const QString plain = make(QStringLiteral("w/plain.xml"), "<plain/>");
    const QString unusable = make(QStringLiteral("w/unusable.xml"), "<!DOCTYPE a SYSTEM \"http://example.com/a.dtd\"><a/>");
    // Check1 makes the invalid list carry the XML error messages whose text is compared below.
    form.Check1->setChecked(true);
    for (const QString &path : {invalid, plain, unusable})
        form.ListView1->append(path);
    // The run ends with a message box, which the scripted platform must see exactly as expected.
    m_fx.platform.expectMessageBox();
    form.PushButton4->click();
    VERIFY_SCRIPT_FOLLOWED(m_fx.platform);
    // ListView2 receives the files that passed and ListView3 those that failed. Their text() rows
    // are one-based, since count() is 2 and text(2) is the last.
    QCOMPARE(listItems(form.ListView2), QStringList{plain});
    QCOMPARE(form.ListView3->count(), 2);
    QVERIFY(form.ListView3->text(1).startsWith(invalid + QStringLiteral(" - Your XML Document failed to load")));
    // The window writes line and position with CRLF, the same place as the stdin run.
    QVERIFY(form.ListView3->text(1).contains(QLatin1String("Line #: 2\r\nLine Position: 11\r\n")));
    QVERIFY(form.ListView3->text(2).contains(QLatin1String("not available offline")));

    // Opens the item menu on ListView3's first row and triggers CopyError; the clipboard receives
    // a single text in which the failure phrase appears twice.
    form.showItemMenu(form.ListView3, 1, QPoint(10, 10));
    QAction *copy = form.itemMenu()->findChild<QAction *>(QStringLiteral("CopyError"));
    QVERIFY(copy);
    copy->trigger();
    form.itemMenu()->close();
    const QList<PlatformCall> calls = m_fx.platform.callsOf(QStringLiteral("clipboard"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].text.count(QLatin1String("Your XML Document failed to load")), 2);

    // Each item's tool tip says what was made of the file.
    const auto tip = [](ListView *list, int row) {
        // The tool tip is read from the model's zero-based index after the model is flushed,
        // unlike the one-based text() rows.
        list->listModel()->flush();
        return list->listModel()->index(row).data(Qt::ToolTipRole).toString();
    };
    QVERIFY2(tip(form.ListView2, 0).startsWith(QLatin1String("Well-formed. No schema applies")), qPrintable(tip(form.ListView2, 0)));
    // The invalid file's tip names the schema's path and the error count, then a blank line.
    QVERIFY2(tip(form.ListView3, 0).startsWith(QLatin1String("Not valid against "))
                 && tip(form.ListView3, 0).contains(QLatin1String("/w/note.xsd: 2 errors.\n\n")),
             qPrintable(tip(form.ListView3, 0)));
    QVERIFY(tip(form.ListView3, 1).startsWith(QLatin1String("The schema http://example.com/a.dtd could not be used.")));

    // Unticked, hints are not honoured, but the project's rules are, as on
    // the command line without --validate: the same files, one more that
    // a rule covers.
    make(QStringLiteral("w/.vardenix.toml"), "[[schema]]\nfiles = \"ruled.xml\"\npath = \"note.xsd\"\n");
    // A rule-covered file with no age, so note.xsd fails it even with hints off.
    const QString ruled = make(QStringLiteral("w/ruled.xml"), "<note><to>A</to></note>");
    form.ListView1->append(ruled);
    // Unticked, the next run follows no hints; the script is reset so only this run's calls are
    // checked.
    form.Check2->setChecked(false);
    m_fx.platform.reset();
    m_fx.platform.expectMessageBox();
    form.PushButton4->click();
    VERIFY_SCRIPT_FOLLOWED(m_fx.platform);
    // With hints off, invalid.xml and unusable.xml fall back to well-formed, joining plain.xml: 3
    // passed. Only ruled.xml, held to its rule, fails.
    QCOMPARE(form.ListView2->count(), 3);
    QCOMPARE(form.ListView3->count(), 1);
    QVERIFY(form.ListView3->text(1).startsWith(ruled + QStringLiteral(" - Your XML Document failed to load")));
    // The command line without --validate, given the same four files, must report exactly one
    // failure, as the window did.
    const ProgramRun run = runCheck({QStringLiteral("--format"), QStringLiteral("records"), QStringLiteral("--errors"),
                                     invalid, plain, unusable, ruled});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out.count(" - Your XML Document failed to load"), 1);
}

// A folder added to the window's queue is, like a folder named to
// vardenix-check, a place its documents' hints may read below: the same
// files get the same records in the window's saved list and the command's.
void TestValidation::windowAndCommandLineReadTheSameSchemas()
{
    make(QStringLiteral("data/proj/schemas/config.xsd"), kNoteXsd);
    // From data/rng the hint climbs to data/proj/schemas, still inside the named data folder.
    const QByteArray hinted = "<note xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                              "xsi:noNamespaceSchemaLocation=\"../proj/schemas/config.xsd\">";
    make(QStringLiteral("data/rng/x.xml"), hinted + "<to>A</to><age>1</age></note>");
    make(QStringLiteral("data/rng/y.xml"), hinted + "<to>A</to><age>y</age></note>");
    // This hint climbs out of data/, so both the command line and the window refuse it.
    make(QStringLiteral("data/rng/z.xml"), "<z xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                           "xsi:noNamespaceSchemaLocation=\"../../elsewhere.xsd\"/>");
    const QString data = root() + QStringLiteral("/data");
    const QString cliList = root() + QStringLiteral("/cli-invalid.txt");
    // --invalid-out writes the list of failing files that the window's saved list is compared
    // with.
    const ProgramRun run = runCheck({QStringLiteral("--validate"), QStringLiteral("--format"), QStringLiteral("records"),
                                     QStringLiteral("--errors"), QStringLiteral("--invalid-out"), cliList, data},
                                    {}, withCatalogs(QString()));
    QCOMPARE(run.status, 1);

    Form1 &form = m_fx.openWindow();
    form.Check1->setChecked(true);
    form.Check2->setChecked(true);
    // Queues the folder as a drop and waits for its scan to end, so the run sees every file below
    // data/.
    form.queueAsDropped({data});
    QTRY_VERIFY(!form.isScanning());
    m_fx.platform.expectMessageBox();
    form.PushButton4->click();
    VERIFY_SCRIPT_FOLLOWED(m_fx.platform);
    QVERIFY(listItems(form.ListView2).contains(data + QStringLiteral("/rng/x.xml")));
    const QString windowList = root() + QStringLiteral("/window-invalid.txt");
    // The save dialog is scripted to answer windowList; PushButton1 saves the invalid list there.
    m_fx.platform.expectSaveFileName(windowList);
    form.PushButton1->click();
    VERIFY_SCRIPT_FOLLOWED(m_fx.platform);
    // A file that cannot be read yields "(not there)", so a missing list never equals an empty
    // one.
    const auto bytes = [](const QString &path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(not there)");
    };
    QVERIFY(bytes(cliList).contains("rng/y.xml"));
    // Byte-identical lists: the window and the command line gave the same files the same records.
    QCOMPARE(bytes(windowList), bytes(cliList));
}

// Layouts met in real sets of documents, each a few files in a folder of
// its own: "@" in a file, in the arguments and in what is expected stands
// for that folder; a file whose content is "-> TARGET" is a link to TARGET.
// Each expected line is "FILE VERDICT [PART OF THE REASON OR OF THE
// WARNING]"; the verdicts must be the same whatever the order of the named
// paths and the number of workers.
void TestValidation::verdictsOfRealLayouts_data()
{
    // files alternates path and content. A content starting with "-> " becomes a symbolic link,
    // and '@' in any column is replaced with the layout folder.
    QTest::addColumn<QStringList>("files"); // name, content, name, content, ...
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("expected");

    const QString xsi = QStringLiteral(" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=");
    const QString anyXsd = QStringLiteral("<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">%1</xs:schema>");
    // An external DTD's entity holds markup (DocBook 4.5's layout): the
    // entity's content once crashed the run at the second document.
    const QString markupDtd = QStringLiteral("<!ELEMENT doc (#PCDATA|b)*> <!ELEMENT b (#PCDATA)> <!ENTITY e \"<b>x</b>\">");
    // one.xml is named twice, and all three share one DTD whose entity holds markup. three.xml
    // alone has an undeclared c.
    QTest::newRow("entity holding markup in an external DTD")
        << QStringList{QStringLiteral("a.dtd"), markupDtd,
                       QStringLiteral("one.xml"), QStringLiteral("<!DOCTYPE doc SYSTEM \"a.dtd\"><doc>&e;</doc>"),
                       QStringLiteral("two.xml"), QStringLiteral("<!DOCTYPE doc SYSTEM \"a.dtd\"><doc>&e;&e;</doc>"),
                       QStringLiteral("three.xml"), QStringLiteral("<!DOCTYPE doc SYSTEM \"a.dtd\"><doc>&e;<c/></doc>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@/one.xml"), QStringLiteral("@/two.xml"),
                       QStringLiteral("@/three.xml"), QStringLiteral("@/one.xml")}
        << QStringList{QStringLiteral("one.xml valid"), QStringLiteral("two.xml valid"),
                       QStringLiteral("three.xml invalid No declaration for element c")};
    // "xml" is bound by definition: a QName value with it resolves, on the
    // path that re-reads the document and on the one that follows the check.
    const QString qnameXsd = anyXsd.arg(QStringLiteral(
        "<xs:element name=\"r\"><xs:complexType><xs:attribute name=\"q\" type=\"xs:QName\"/></xs:complexType></xs:element>"));
    // xml:lang resolves because the xml prefix is always bound, and p:x through the root's own
    // binding. xm:lang has no binding, so unbound.xml is invalid.
    QTest::newRow("xml prefix in a QName, from a hint")
        << QStringList{QStringLiteral("q.xsd"), qnameXsd,
                       QStringLiteral("ok.xml"), QStringLiteral("<r") + xsi + QStringLiteral("\"q.xsd\" q=\"xml:lang\"/>"),
                       QStringLiteral("unbound.xml"), QStringLiteral("<r") + xsi + QStringLiteral("\"q.xsd\" q=\"xm:lang\"/>"),
                       QStringLiteral("ancestor.xml"),
                       QStringLiteral("<r xmlns:p=\"urn:p\"") + xsi + QStringLiteral("\"q.xsd\" q=\"p:x\"/>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@")}
        << QStringList{QStringLiteral("ok.xml valid"), QStringLiteral("ancestor.xml valid"),
                       QStringLiteral("unbound.xml invalid no corresponding namespace declaration")};
    // The same QName check with the schema given by --schema instead of a hint.
    QTest::newRow("xml prefix in a QName, with --schema")
        << QStringList{QStringLiteral("q.xsd"), qnameXsd, QStringLiteral("ok.xml"), QStringLiteral("<r q=\"xml:lang\"/>")}
        << QStringList{QStringLiteral("--schema"), QStringLiteral("@/q.xsd"), QStringLiteral("@/ok.xml")}
        << QStringList{QStringLiteral("ok.xml valid")};
    // <!DOCTYPE html> names no DTD and declares nothing.
    QTest::newRow("DOCTYPE that declares nothing")
        << QStringList{QStringLiteral("page.xhtml"), QStringLiteral("<!DOCTYPE html>\n<html><body/></html>\n"),
                       QStringLiteral("comment.xml"), QStringLiteral("<!DOCTYPE a [<!-- nothing -->]><a/>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("--ext"), QStringLiteral("xhtml"),
                       QStringLiteral("--ext"), QStringLiteral("xml"), QStringLiteral("@")}
        << QStringList{QStringLiteral("page.xhtml no-schema"), QStringLiteral("comment.xml no-schema")};
    // A RELAX NG schema's IDs: every IDREF must name an ID of the document
    // (DocBook 5's linkend), which libxml2's streaming reader never checks.
    const QString idRng = QStringLiteral(
        "<element name=\"doc\" xmlns=\"http://relaxng.org/ns/structure/1.0\" "
        "datatypeLibrary=\"http://www.w3.org/2001/XMLSchema-datatypes\"><zeroOrMore><element name=\"p\">"
        "<optional><attribute name=\"id\"><data type=\"ID\"/></attribute></optional><optional>"
        "<attribute name=\"ref\"><data type=\"IDREF\"/></attribute></optional><text/></element></zeroOrMore>"
        "</element>");
    // linked.xml refers to an existing ID; dangling.xml refers to "b", which no element has.
    // twice.xml repeats ID "a" and adds an undeclared q.
    QTest::newRow("RELAX NG references to IDs")
        << QStringList{QStringLiteral("id.rng"), idRng,
                       QStringLiteral("linked.xml"), QStringLiteral("<doc><p id=\"a\">x</p><p ref=\"a\"/></doc>"),
                       QStringLiteral("dangling.xml"), QStringLiteral("<doc>\n<p id=\"a\">x</p>\n<p ref=\"b\"/></doc>"),
                       QStringLiteral("twice.xml"), QStringLiteral("<doc><p id=\"a\"/><p id=\"a\"/><q/></doc>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("--schema"), QStringLiteral("@/id.rng"),
                       QStringLiteral("@/linked.xml"), QStringLiteral("@/dangling.xml"), QStringLiteral("@/twice.xml")}
        << QStringList{QStringLiteral("linked.xml valid"),
                       QStringLiteral("dangling.xml invalid IDREF attribute ref references an unknown ID \"b\""),
                       QStringLiteral("twice.xml invalid")};
    // The xml-model names no schematypens, so the .rng file alone must mark it as RELAX NG.
    QTest::newRow("RELAX NG references to IDs, from a hint")
        << QStringList{QStringLiteral("id.rng"), idRng, QStringLiteral("hinted.xml"),
                       QStringLiteral("<?xml-model href=\"id.rng\"?><doc><p ref=\"c\"/></doc>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@")}
        << QStringList{QStringLiteral("hinted.xml invalid IDREF attribute ref references an unknown ID \"c\"")};
    // An interleave's refusal of an element comes from validating the
    // element around it whole: at the element refused (the one of its name,
    // or the one the failure of the content that follows is raised at).
    const QString interleaveRng = QStringLiteral(
        "<grammar xmlns=\"http://relaxng.org/ns/structure/1.0\"><start><element name=\"doc\">"
        "<interleave><zeroOrMore><ref name=\"sec\"/></zeroOrMore><optional><element name=\"c\"><text/></element>"
        "</optional></interleave></element></start><define name=\"sec\"><element name=\"sec\"><interleave>"
        "<element name=\"a\"><text/></element><zeroOrMore><element name=\"b\"><optional><attribute name=\"x\"/>"
        "</optional><text/></element></zeroOrMore></interleave></element></define></grammar>");
    QTest::newRow("RELAX NG interleave refusing an element")
        << QStringList{QStringLiteral("i.rng"), interleaveRng,
                       QStringLiteral("content.xml"),
                       QStringLiteral("<doc>\n<sec><a/></sec>\n<c/>\n<sec>\n<a/><b x=\"1\"/><d/>\n</sec>\n</doc>"),
                       QStringLiteral("second.xml"), QStringLiteral("<doc>\n<sec><a/></sec>\n<c/>\n\n<c/>\n</doc>")}
        << QStringList{QStringLiteral("--schema"), QStringLiteral("@/i.rng"), QStringLiteral("@/content.xml"),
                       QStringLiteral("@/second.xml")}
        << QStringList{QStringLiteral("content.xml invalid 4: Extra element sec in interleave"),
                       QStringLiteral("second.xml invalid 5: Extra element c in interleave")};
    // What the internal subset changes in the DTD it reads: a parameter
    // entity declared first (DocBook's customisation), a namespace the DTD
    // declares by default.
    QTest::newRow("the internal subset's parameter entity first, a namespace declared by default")
        << QStringList{QStringLiteral("doc.dtd"),
                       QStringLiteral("<!ENTITY % local.attrib \"\"><!ELEMENT doc (#PCDATA|x:b)*>"
                                      "<!ATTLIST doc id ID #IMPLIED %local.attrib;><!ELEMENT x:b EMPTY>"),
                       QStringLiteral("ns.dtd"),
                       QStringLiteral("<!ELEMENT a (x:b)*><!ATTLIST a xmlns:x CDATA #FIXED \"urn:x\"><!ELEMENT x:b EMPTY>"),
                       QStringLiteral("role.xml"),
                       QStringLiteral("<!DOCTYPE doc SYSTEM \"doc.dtd\" [<!ENTITY % local.attrib \"role CDATA #IMPLIED\">]>"
                                      "<doc role=\"x\">text</doc>"),
                       QStringLiteral("unknown.xml"),
                       QStringLiteral("<!DOCTYPE doc SYSTEM \"doc.dtd\" [<!ENTITY % local.attrib \"role CDATA #IMPLIED\">]>"
                                      "<doc kind=\"x\">text</doc>"),
                       QStringLiteral("defaulted.xml"), QStringLiteral("<!DOCTYPE a SYSTEM \"ns.dtd\">\n<a><x:b/></a>"),
                       QStringLiteral("undeclared.xml"),
                       QStringLiteral("<!DOCTYPE a SYSTEM \"ns.dtd\">\n<a><x:b/><y:c/></a>"),
                       QStringLiteral("references.xml"),
                       QStringLiteral("<!DOCTYPE r [<!ELEMENT r (p*)><!ELEMENT p EMPTY><!ATTLIST p to IDREF #IMPLIED>]>\n"
                                      "<r>\n<p to=\"f\"/>\n<p to=\"e\"/>\n<p to=\"d\"/>\n<p to=\"c\"/>\n<p to=\"b\"/>\n"
                                      "<p to=\"a\"/>\n</r>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@")}
        << QStringList{QStringLiteral("role.xml valid"),
                       QStringLiteral("unknown.xml invalid No declaration for attribute kind of element doc"),
                       QStringLiteral("defaulted.xml valid"),
                       QStringLiteral("undeclared.xml malformed Namespace prefix y on c is not defined"),
                       QStringLiteral("references.xml invalid 3: IDREF attribute to references an unknown ID \"f\"\n"
                                      "4: IDREF attribute to references an unknown ID \"e\"\n"
                                      "5: IDREF attribute to references an unknown ID \"d\"\n"
                                      "6: IDREF attribute to references an unknown ID \"c\"")};
    // R is a git work tree; Q is not. b's hint names R's schema, which
    // includes a file outside Q's roots: b's verdict is the same in every
    // order, and never one made with files b's own rules refuse.
    const QStringList shared{QStringLiteral("R/.git/HEAD"), QString(),
                             QStringLiteral("R/common/c.xsd"),
                             anyXsd.arg(QStringLiteral("<xs:element name=\"a\"/><xs:element name=\"b\"/>")),
                             QStringLiteral("R/docs/s.xsd"), anyXsd.arg(QStringLiteral("<xs:include schemaLocation=\"../common/c.xsd\"/>")),
                             QStringLiteral("R/docs/a.xml"), QStringLiteral("<a") + xsi + QStringLiteral("\"s.xsd\"/>"),
                             QStringLiteral("Q/b.xml"), QStringLiteral("<b") + xsi + QStringLiteral("\"@/R/docs/s.xsd\"/>")};
    // Whichever folder comes first, a.xml inside R passes while b.xml in Q is refused the include
    // that lies outside its roots.
    const QStringList sharedVerdicts{QStringLiteral("R/docs/a.xml valid"),
                                     QStringLiteral("Q/b.xml schema-problem c.xsd lies outside")};
    // Same files and verdicts as the next row; only the order of the named folders differs.
    QTest::newRow("a shared schema, its repository first")
        << shared << QStringList{QStringLiteral("--validate"), QStringLiteral("--ext"), QStringLiteral("xml"),
                                 QStringLiteral("@/R/docs"), QStringLiteral("@/Q")}
        << sharedVerdicts;
    QTest::newRow("a shared schema, the other folder first")
        << shared << QStringList{QStringLiteral("--validate"), QStringLiteral("--ext"), QStringLiteral("xml"),
                                 QStringLiteral("@/Q"), QStringLiteral("@/R/docs")}
        << sharedVerdicts;
    // A schema named on the command line is the runner's own: its imports
    // are read wherever they lie. A project's rule is not: its schema is
    // read only where a hint's could be.
    const QStringList spread{QStringLiteral("s/a/main.xsd"), anyXsd.arg(QStringLiteral("<xs:include schemaLocation=\"../b/t.xsd\"/>")),
                             QStringLiteral("s/b/t.xsd"), anyXsd.arg(QStringLiteral("<xs:element name=\"x\"/>")),
                             QStringLiteral("d/x.xml"), QStringLiteral("<x/>"),
                             // The document's own entity is held to its own
                             // rules, whoever named the schema.
                             QStringLiteral("d/e.xml"),
                             QStringLiteral("<!DOCTYPE x [<!ENTITY e SYSTEM \"../s/b/t.xsd\">]><x>&e;</x>")};
    // main.xsd, named by --schema, may include ../b/t.xsd outside d/. e.xml's own entity pointing
    // at the same file is still refused.
    QTest::newRow("--schema reads its imports wherever they lie")
        << spread << QStringList{QStringLiteral("--schema"), QStringLiteral("@/s/a/main.xsd"), QStringLiteral("@/d")}
        << QStringList{QStringLiteral("d/x.xml valid"),
                       QStringLiteral("d/e.xml schema-problem The external entity @/s/b/t.xsd was not read: "
                                      "@/s/b/t.xsd lies outside")};
    // The rule's path climbs out of p/, so the schema is refused even though it exists.
    QTest::newRow("a project's rule cannot read outside its roots")
        << QStringList{QStringLiteral("p/.vardenix.toml"),
                       QStringLiteral("[[schema]]\nfiles = \"*.xml\"\npath = \"../secret/s.xsd\"\n"),
                       QStringLiteral("secret/s.xsd"), anyXsd.arg(QStringLiteral("<xs:element name=\"x\"/>")),
                       QStringLiteral("p/x.xml"), QStringLiteral("<x/>")}
        << QStringList{QStringLiteral("@/p")}
        << QStringList{QStringLiteral("p/x.xml schema-problem lies outside")};
    // A project's rule, catalog or catalog entry that names a file outside
    // the roots is refused before the file is looked at: the same words
    // whether it is there or not, and whatever it holds. A schema inside
    // that is not there is said to be missing, as always.
    const QString outside = QStringLiteral(" lies outside the checked files' folders, the project's folder and the "
                                           "system's XML folders; it was not read");
    // Rules a, b and c name files outside p/ (present, absent, and in a missing folder) and get
    // the same words. Rule d names a missing file inside p/ and gets "is not there".
    QTest::newRow("a project's rule names a file outside its roots, there or not")
        << QStringList{QStringLiteral("p/.vardenix.toml"),
                       QStringLiteral("[[schema]]\nfiles = \"a.xml\"\npath = \"../secret/passwd\"\n"
                                      "[[schema]]\nfiles = \"b.xml\"\npath = \"../secret/none.xsd\"\n"
                                      "[[schema]]\nfiles = \"c.xml\"\npath = \"../nowhere/none.xsd\"\n"
                                      "[[schema]]\nfiles = \"d.xml\"\npath = \"schemas/none.xsd\"\n"),
                       QStringLiteral("secret/passwd"), QStringLiteral("root:x:0:0:root:/root:/bin/sh\n"),
                       QStringLiteral("p/a.xml"), QStringLiteral("<x/>"), QStringLiteral("p/b.xml"), QStringLiteral("<x/>"),
                       QStringLiteral("p/c.xml"), QStringLiteral("<x/>"), QStringLiteral("p/d.xml"), QStringLiteral("<x/>")}
        << QStringList{QStringLiteral("@/p")}
        << QStringList{QStringLiteral("p/a.xml schema-problem @/secret/passwd") + outside,
                       QStringLiteral("p/b.xml schema-problem @/secret/none.xsd") + outside,
                       QStringLiteral("p/c.xml schema-problem @/nowhere/none.xsd") + outside,
                       QStringLiteral("p/d.xml schema-problem The schema @/p/schemas/none.xsd is not there")};
    // %1 takes the entries, so each row builds a full catalog around its own lines.
    const QString catalog = QStringLiteral("<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">%1</catalog>");
    // Five projects: c and n name an outside catalog directly; x and y reach one through a catalog
    // inside, y through xml:base; w names a network catalog.
    QTest::newRow("a project's catalog outside its roots, there or not")
        << QStringList{QStringLiteral("secret/cat.xml"),
                       catalog.arg(QStringLiteral("<system systemId=\"urn:x:d.dtd\" uri=\"@/c/d.dtd\"/>")),
                       QStringLiteral("c/.vardenix.toml"), QStringLiteral("hints = true\ncatalogs = [\"../secret/cat.xml\"]\n"),
                       QStringLiteral("c/d.dtd"), QStringLiteral("<!ELEMENT d EMPTY>"),
                       QStringLiteral("c/doc.xml"), QStringLiteral("<!DOCTYPE d SYSTEM \"urn:x:d.dtd\"><d/>"),
                       QStringLiteral("n/.vardenix.toml"), QStringLiteral("hints = true\ncatalogs = [\"../secret/none.xml\"]\n"),
                       QStringLiteral("n/doc.xml"), QStringLiteral("<d/>"),
                       // Catalogs the project's catalog names in turn, through
                       // xml:base too.
                       QStringLiteral("x/.vardenix.toml"), QStringLiteral("hints = true\ncatalogs = [\"cat.xml\"]\n"),
                       QStringLiteral("x/cat.xml"), catalog.arg(QStringLiteral("<nextCatalog catalog=\"../secret/cat.xml\"/>")),
                       QStringLiteral("x/doc.xml"), QStringLiteral("<d/>"),
                       QStringLiteral("y/.vardenix.toml"), QStringLiteral("hints = true\ncatalogs = [\"cat.xml\"]\n"),
                       QStringLiteral("y/cat.xml"),
                       catalog.arg(QStringLiteral("<group xml:base=\"@/secret/\"><delegateSystem systemIdStartString=\"urn:\" "
                                                  "catalog=\"none.xml\"/></group>")),
                       QStringLiteral("y/doc.xml"), QStringLiteral("<d/>"),
                       QStringLiteral("w/.vardenix.toml"), QStringLiteral("hints = true\ncatalogs = [\"cat.xml\"]\n"),
                       QStringLiteral("w/cat.xml"), catalog.arg(QStringLiteral("<nextCatalog catalog=\"http://127.0.0.1:9/c.xml\"/>")),
                       QStringLiteral("w/doc.xml"), QStringLiteral("<d/>")}
        << QStringList{QStringLiteral("@/c"), QStringLiteral("@/n"), QStringLiteral("@/x"), QStringLiteral("@/y"),
                       QStringLiteral("@/w")}
        << QStringList{QStringLiteral("c/doc.xml schema-problem @/c/.vardenix.toml: the catalog @/secret/cat.xml") + outside,
                       QStringLiteral("n/doc.xml schema-problem @/n/.vardenix.toml: the catalog @/secret/none.xml") + outside,
                       QStringLiteral("x/doc.xml schema-problem @/x/.vardenix.toml: the catalog @/secret/cat.xml, which the "
                                      "catalog @/x/cat.xml names,") + outside,
                       QStringLiteral("y/doc.xml schema-problem @/y/.vardenix.toml: the catalog @/secret/none.xml, which the "
                                      "catalog @/y/cat.xml names,") + outside,
                       QStringLiteral("w/doc.xml schema-problem @/w/.vardenix.toml: the catalog http://127.0.0.1:9/c.xml, "
                                      "which the catalog @/w/cat.xml names, is not a local file; catalogs are never fetched")};
    // A schema declaring just the element d, for the catalog's outside mapping.
    const QString anyElement = anyXsd.arg(QStringLiteral("<xs:element name=\"d\"/>"));
    // Every catalog mapping to secret/ is refused, including the one reached from inc.xsd's
    // include. Only inside.xml, mapped to e/e.dtd, is valid.
    QTest::newRow("a project's catalog maps names outside its roots, there or not")
        << QStringList{QStringLiteral("secret/d.dtd"), QStringLiteral("<!ELEMENT d EMPTY>"),
                       QStringLiteral("secret/s.xsd"), anyElement,
                       QStringLiteral("e/.vardenix.toml"), QStringLiteral("hints = true\ncatalogs = [\"cat.xml\"]\n"),
                       QStringLiteral("e/cat.xml"),
                       catalog.arg(QStringLiteral("<system systemId=\"urn:x:d.dtd\" uri=\"@/secret/d.dtd\"/>"
                                                  "<system systemId=\"urn:x:none.dtd\" uri=\"@/secret/none.dtd\"/>"
                                                  "<uri name=\"urn:x:s.xsd\" uri=\"@/secret/s.xsd\"/>"
                                                  "<system systemId=\"urn:x:inc.xsd\" uri=\"@/secret/s.xsd\"/>"
                                                  "<system systemId=\"urn:x:e.dtd\" uri=\"@/e/e.dtd\"/>")),
                       QStringLiteral("e/e.dtd"), QStringLiteral("<!ELEMENT d EMPTY>"),
                       QStringLiteral("e/inc.xsd"), anyXsd.arg(QStringLiteral("<xs:include schemaLocation=\"urn:x:inc.xsd\"/>")),
                       QStringLiteral("e/dtd.xml"), QStringLiteral("<!DOCTYPE d SYSTEM \"urn:x:d.dtd\"><d/>"),
                       QStringLiteral("e/none.xml"), QStringLiteral("<!DOCTYPE d SYSTEM \"urn:x:none.dtd\"><d/>"),
                       QStringLiteral("e/xsd.xml"), QStringLiteral("<d") + xsi + QStringLiteral("\"urn:x:s.xsd\"/>"),
                       QStringLiteral("e/include.xml"), QStringLiteral("<d") + xsi + QStringLiteral("\"inc.xsd\"/>"),
                       QStringLiteral("e/inside.xml"), QStringLiteral("<!DOCTYPE d SYSTEM \"urn:x:e.dtd\"><d/>")}
        << QStringList{QStringLiteral("--ext"), QStringLiteral("xml"), QStringLiteral("@/e")}
        << QStringList{QStringLiteral("e/dtd.xml schema-problem @/secret/d.dtd") + outside,
                       QStringLiteral("e/none.xml schema-problem @/secret/none.dtd") + outside,
                       QStringLiteral("e/xsd.xml schema-problem @/secret/s.xsd") + outside,
                       QStringLiteral("e/include.xml schema-problem @/secret/s.xsd") + outside,
                       QStringLiteral("e/inside.xml valid")};
    // What could not be used is said, never left to a misleading record.
    QTest::newRow("a DTD's parameter entity outside the roots")
        << QStringList{QStringLiteral("secret/decl.ent"), QStringLiteral("<!ELEMENT a EMPTY>"),
                       QStringLiteral("t/a.dtd"), QStringLiteral("<!ENTITY % decl SYSTEM \"../secret/decl.ent\"> %decl;"),
                       QStringLiteral("t/a.xml"), QStringLiteral("<!DOCTYPE a SYSTEM \"a.dtd\"><a/>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@/t")}
        << QStringList{QStringLiteral("t/a.xml schema-problem decl.ent lies outside")};
    // A link is judged by where it leads, and the record names that file.
    // DocBook 4.1.2 as Debian ships it (the set-up installs docbook-xml): its
    // entity file in /usr/share/xml is a link into /etc/sgml, a system folder
    // too.
    QTest::newRow("links: one into /etc/sgml, one out of the checked folder")
        << QStringList{QStringLiteral("secret/a.dtd"), QStringLiteral("<!ELEMENT a EMPTY>"),
                       QStringLiteral("l/a.dtd"), QStringLiteral("-> ../secret/a.dtd"),
                       QStringLiteral("l/a.xml"), QStringLiteral("<!DOCTYPE a SYSTEM \"a.dtd\"><a/>"),
                       QStringLiteral("l/book.xml"),
                       QStringLiteral("<!DOCTYPE book SYSTEM \"/usr/share/xml/docbook/schema/dtd/4.1.2/docbookx.dtd\">"
                                      "<book><title>T</title><chapter><title>C</title><para>&mdash;</para></chapter></book>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@/l")}
        << QStringList{QStringLiteral("l/book.xml valid"),
                       QStringLiteral("l/a.xml schema-problem @/secret/a.dtd (the file a.dtd leads to) lies outside")};
    // An attribute list in the internal subset for an element the external
    // DTD declares (DocBook books declare xmlns:xi so): the element keeps its
    // declaration, the attributes theirs.
    const QString attlist = QStringLiteral("<!DOCTYPE r SYSTEM \"r.dtd\" [<!ATTLIST %1 lang CDATA %2>]>%3");
    // An ATTLIST for r added by the internal subset is honoured (lang allowed, or required and
    // missing). One for q does not declare q itself.
    QTest::newRow("an attribute list in the internal subset, its element in the DTD")
        << QStringList{QStringLiteral("i/r.dtd"), QStringLiteral("<!ELEMENT r (s*)> <!ELEMENT s EMPTY>"),
                       QStringLiteral("i/lang.xml"),
                       attlist.arg(QStringLiteral("r"), QStringLiteral("#IMPLIED"), QStringLiteral("<r lang=\"en\"><s/></r>")),
                       QStringLiteral("i/plain.xml"), QStringLiteral("<!DOCTYPE r SYSTEM \"r.dtd\"><r><s/></r>"),
                       QStringLiteral("i/required.xml"),
                       attlist.arg(QStringLiteral("r"), QStringLiteral("#REQUIRED"), QStringLiteral("<r><s/></r>")),
                       QStringLiteral("i/other.xml"),
                       attlist.arg(QStringLiteral("q"), QStringLiteral("#IMPLIED"), QStringLiteral("<r><q/></r>"))}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@/i")}
        << QStringList{QStringLiteral("i/lang.xml valid"), QStringLiteral("i/plain.xml valid"),
                       QStringLiteral("i/required.xml invalid does not carry attribute lang"),
                       QStringLiteral("i/other.xml invalid No declaration for element q")};
    // A DOCTYPE whose parameter entity is on the network, in a document held
    // to RELAX NG or XML Schema: the DTD is not its schema; the schema's
    // verdict, with a warning of what was not read.
    const QString offlineEntity = QStringLiteral("<!DOCTYPE r [<!ENTITY % ext SYSTEM \"http://127.0.0.1:9/ext.ent\"> %ext;]>%1");
    // Both documents pull an unreachable parameter entity through their DOCTYPE while a RELAX NG
    // or XML Schema decides the verdict. ok.xml fits, bad.xml has an extra s.
    const QStringList offline{QStringLiteral("g/r.rng"),
                              QStringLiteral("<element name=\"r\" xmlns=\"http://relaxng.org/ns/structure/1.0\"><empty/></element>"),
                              QStringLiteral("g/r.xsd"), anyXsd.arg(QStringLiteral("<xs:element name=\"r\"><xs:complexType/></xs:element>")),
                              QStringLiteral("g/.vardenix.toml"), QStringLiteral("[[schema]]\nfiles = \"*.xml\"\npath = \"r.xsd\"\n"),
                              QStringLiteral("g/ok.xml"), offlineEntity.arg(QStringLiteral("<r/>")),
                              QStringLiteral("g/bad.xml"), offlineEntity.arg(QStringLiteral("<r><s/></r>"))};
    // Appended to each verdict line: the warning must name the unread entity whether the file
    // passed or failed.
    const QString notRead = QStringLiteral(" http://127.0.0.1:9/ext.ent is not available offline");
    // The RELAX NG schema comes from --schema; the next row reaches r.xsd through the project's
    // rule.
    QTest::newRow("a DOCTYPE's parameter entity offline, the schema RELAX NG")
        << offline << QStringList{QStringLiteral("--schema"), QStringLiteral("@/g/r.rng"), QStringLiteral("@/g")}
        << QStringList{QStringLiteral("g/ok.xml valid") + notRead, QStringLiteral("g/bad.xml invalid") + notRead};
    QTest::newRow("a DOCTYPE's parameter entity offline, the schema a project's XML Schema")
        << offline << QStringList{QStringLiteral("@/g")}
        << QStringList{QStringLiteral("g/ok.xml valid") + notRead, QStringLiteral("g/bad.xml invalid") + notRead};
    // Two catalogs that name each other as the next: the loop is left out,
    // and a DTD no catalog maps is found beside the document.
    const QString nextCatalog = QStringLiteral("<catalog xmlns=\"urn:oasis:names:tc:entity:xmlns:xml:catalog\">"
                                               "<nextCatalog catalog=\"%1\"/></catalog>");
    // a.cat and b.cat name each other as next catalog; d.dtd sits beside doc.xml, so it is found
    // without any catalog.
    QTest::newRow("a loop of catalogs")
        << QStringList{QStringLiteral("k/.vardenix.toml"), QStringLiteral("hints = true\ncatalogs = [\"a.cat\"]\n"),
                       QStringLiteral("k/a.cat"), nextCatalog.arg(QStringLiteral("b.cat")),
                       QStringLiteral("k/b.cat"), nextCatalog.arg(QStringLiteral("a.cat")),
                       QStringLiteral("k/d.dtd"), QStringLiteral("<!ELEMENT d EMPTY>"),
                       QStringLiteral("k/doc.xml"), QStringLiteral("<!DOCTYPE d SYSTEM \"d.dtd\"><d/>")}
        << QStringList{QStringLiteral("@/k/doc.xml")}
        << QStringList{QStringLiteral("k/doc.xml valid")};
    // No schematypens or type, and a name that gives no kind away, so the checker says it cannot
    // tell the kind.
    QTest::newRow("an xml-model of no kind that can be told")
        << QStringList{QStringLiteral("m.xml"), QStringLiteral("<?xml-model href=\"rules.sch.xml\"?><m/>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@/m.xml")}
        << QStringList{QStringLiteral("m.xml schema-problem without saying what kind of schema it is")};
    // Hostile schemas and configurations cost a record, never the stack.
    const QString deepRng = QStringLiteral("<element name=\"a\" xmlns=\"http://relaxng.org/ns/structure/1.0\">")
                            + QStringLiteral("<group>").repeated(50000) + QStringLiteral("<empty/>")
                            + QStringLiteral("</group>").repeated(50000) + QStringLiteral("</element>");
    // 200000 nested sequences, like the 50000 nested groups above, exceed the limit the records
    // name (200 levels) and must become schema-problems.
    const QString deepXsd = anyXsd.arg(QStringLiteral("<xs:element name=\"a\"><xs:complexType>")
                                       + QStringLiteral("<xs:sequence>").repeated(200000)
                                       + QStringLiteral("<xs:element name=\"b\"/>")
                                       + QStringLiteral("</xs:sequence>").repeated(200000)
                                       + QStringLiteral("</xs:complexType></xs:element>"));
    QTest::newRow("schemas nested too deep")
        << QStringList{QStringLiteral("deep.rng"), deepRng, QStringLiteral("deep.xsd"), deepXsd,
                       QStringLiteral("r.xml"),
                       QStringLiteral("<?xml-model href=\"deep.rng\" schematypens=\"http://relaxng.org/ns/structure/1.0\"?><a/>"),
                       QStringLiteral("x.xml"), QStringLiteral("<a") + xsi + QStringLiteral("\"deep.xsd\"/>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@/r.xml"), QStringLiteral("@/x.xml")}
        << QStringList{QStringLiteral("r.xml schema-problem more than 200 levels deep"),
                       QStringLiteral("x.xml schema-problem more than 200 levels deep")};
    QTest::newRow("configuration nested too deep, after a comment")
        << QStringList{QStringLiteral("c/.vardenix.toml"), QStringLiteral("# the project's \"settings\"\n\na")
                                                               + QStringLiteral(".a").repeated(50000)
                                                               + QStringLiteral(" = 1\n"),
                       QStringLiteral("c/x.xml"), QStringLiteral("<x/>")}
        << QStringList{QStringLiteral("@/c")}
        << QStringList{QStringLiteral("c/x.xml schema-problem .vardenix.toml:3: keys, arrays or tables nested more than 64")};
    // A DTD named on the command line: a small document is validated on a
    // tree, a large one as it streams; both find the same faults.
    const QString idDtd = QStringLiteral("<!ELEMENT root (r|s)*> <!ELEMENT s (#PCDATA)> <!ELEMENT r (#PCDATA|b)*>"
                                         "<!ELEMENT b EMPTY> <!ATTLIST r id ID #REQUIRED ref IDREF #IMPLIED kind (x|y) \"x\">");
    // Pairs of base name and body inside root. The reasons list gives each pair's expected words
    // at index i/2; an empty reason means valid.
    const QStringList faults{QStringLiteral("fine"), QStringLiteral("<r id=\"a\"><b/></r><r id=\"c\" ref=\"a\"/>"),
                             QStringLiteral("missing"), QStringLiteral("<r>no id</r>"),
                             QStringLiteral("twice"), QStringLiteral("<r id=\"a\"/><r id=\"a\"/>"),
                             QStringLiteral("dangling"), QStringLiteral("<r id=\"c\" ref=\"nowhere\"/>"),
                             QStringLiteral("kind"), QStringLiteral("<r id=\"d\" kind=\"z\"/>"),
                             QStringLiteral("child"), QStringLiteral("<r id=\"e\"><s/></r>"),
                             QStringLiteral("declares"), QStringLiteral("<r id=\"f\">&e;</r>")};
    const QStringList reasons{QString(), QStringLiteral("does not carry attribute id"),
                              QStringLiteral("ID a already defined"), QStringLiteral("references an unknown ID \"nowhere\""),
                              QStringLiteral("is not among the enumerated set"), QStringLiteral("Element s is not declared in r list"),
                              QString()};
    // 200000 padding lines, valid under the DTD, make the large copies big enough for the
    // streaming path.
    const QString bulk = QStringLiteral("<s>a line of text that pads the document out</s>\n").repeated(200000);
    QStringList sized{QStringLiteral("id.dtd"), idDtd};
    QStringList sizedVerdicts;
    // For example, i = 2 is "missing": small/missing.xml and large/missing.xml both expect
    // "invalid does not carry attribute id".
    for (qsizetype i = 0; i < faults.size(); i += 2) {
        // Only "declares" uses &e;, so only it gets an internal subset declaring that entity.
        const QString head = faults.at(i) == QLatin1String("declares") ? QStringLiteral("<!DOCTYPE root [<!ENTITY e \"t\">]>")
                                                                        : QString();
        for (const QString &size : {QStringLiteral("small"), QStringLiteral("large")}) {
            const QString name = size + QLatin1Char('/') + faults.at(i) + QStringLiteral(".xml");
            sized << name << head + QStringLiteral("<root>\n") + (size == QLatin1String("large") ? bulk : QString())
                                 + faults.at(i + 1) + QStringLiteral("</root>\n");
            const QString reason = reasons.at(i / 2);
            sizedVerdicts << name + (reason.isEmpty() ? QStringLiteral(" valid") : QStringLiteral(" invalid ") + reason);
        }
    }
    // 20,000 errors about one line of 20,000 tags of one name: each placed
    // without walking the line again from its start.
    QTest::newRow("a line of 20,000 nested tags, each an error")
        << QStringList{QStringLiteral("id.dtd"), idDtd, QStringLiteral("nest/deep.xml"),
                       QStringLiteral("<root><r id=\"a\">") + QStringLiteral("<b>").repeated(20000)
                           + QStringLiteral("</b>").repeated(20000) + QStringLiteral("</r></root>")}
        << QStringList{QStringLiteral("--schema"), QStringLiteral("@/id.dtd"), QStringLiteral("@/nest")}
        << QStringList{QStringLiteral("nest/deep.xml invalid")}; // the reason: libxml2 2.12+ stop at 2,048 levels
    // Both sizes must reach the same verdicts, whichever way the checker validates them.
    QTest::newRow("DTD named on the command line, small and large documents")
        << sized << QStringList{QStringLiteral("--schema"), QStringLiteral("@/id.dtd"), QStringLiteral("@/small"),
                                QStringLiteral("@/large")}
        << sizedVerdicts;
    // A schema cut off in the middle, and one in a folder whose name is not
    // UTF-8, reached through the hint's percent escape.
    const QString noteSchema = anyXsd.arg(QStringLiteral("<xs:element name=\"n\"/>"));
    // cut.xsd holds only the first half of the schema text. The folder name's %E9 becomes a single
    // non-UTF-8 byte on disk, and b.xml's hint spells it with the same escape.
    QTest::newRow("schema cut off, schema below a name that is not UTF-8")
        << QStringList{QStringLiteral("cut.xsd"), noteSchema.left(noteSchema.size() / 2),
                       QStringLiteral("caf%E9/n.xsd"), noteSchema,
                       QStringLiteral("a.xml"), QStringLiteral("<n") + xsi + QStringLiteral("\"cut.xsd\"/>"),
                       QStringLiteral("b.xml"), QStringLiteral("<n") + xsi + QStringLiteral("\"caf%E9/n.xsd\"/>")}
        << QStringList{QStringLiteral("--validate"), QStringLiteral("@/a.xml"), QStringLiteral("@/b.xml")}
        << QStringList{QStringLiteral("a.xml schema-problem could not be used"), QStringLiteral("b.xml valid")};
}

void TestValidation::verdictsOfRealLayouts()
{
    QFETCH(QStringList, files);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, expected);
    // Every row builds its files below this one folder, which replaces each '@'.
    const QString folder = root() + QStringLiteral("/layout");
    // A name's %XX stands for the byte (a name that is not UTF-8, as a hint
    // would write it).
    for (qsizetype i = 0; i + 1 < files.size(); i += 2) {
        // Decodes %XX in the name to raw bytes, e.g. "caf%E9" to "caf" plus the byte 0xE9, and
        // joins it to the encoded folder.
        const QByteArray path = QFile::encodeName(folder) + '/' + QByteArray::fromPercentEncoding(files.at(i).toUtf8());
        // Creates every parent folder in turn. Starting the search at index 1 skips the leading
        // '/', and mkdir failing on an existing folder is ignored.
        for (qsizetype slash = path.indexOf('/', 1); slash > 0; slash = path.indexOf('/', slash + 1))
            ::mkdir(path.left(slash).constData(), 0700);
        // '@' in the content becomes the folder, so hints and catalog entries can name absolute
        // paths.
        const QByteArray content = QString(files.at(i + 1)).replace(QLatin1Char('@'), folder).toUtf8();
        // The link target is written as given, so a relative target resolves from the link's own
        // folder.
        if (content.startsWith("-> ")) {
            QVERIFY2(::symlink(content.mid(3).constData(), path.constData()) == 0, path.constData());
            continue;
        }
        // The raw byte path goes straight to open(2), so the decoded name reaches the file system
        // unchanged.
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY2(fd >= 0 && ::write(fd, content.constData(), size_t(content.size())) == content.size(), path.constData());
        ::close(fd);
    }
    QStringList args;
    for (const QString &argument : std::as_const(arguments))
        args.append(QString(argument).replace(QLatin1Char('@'), folder));
    // The same arguments run with one and with two workers, and each run must meet every
    // expectation.
    for (const QString &jobs : {QStringLiteral("1"), QStringLiteral("2")}) {
        const ProgramRun run = runCheck(QStringList{QStringLiteral("--format"), QStringLiteral("json"),
                                                    QStringLiteral("-j"), jobs} + args,
                                        {}, withCatalogs(QString()));
        // 0 or 1 are the verdict statuses; a usage error or a crash fails here with standard error
        // shown.
        QVERIFY2(run.status == 0 || run.status == 1, run.err.constData());
        const QHash<QString, QJsonObject> results = byName(run.out, folder);
        for (const QString &line : std::as_const(expected)) {
            // The first word is the file, the second the verdict, and the rest is joined back with
            // spaces. For example, "three.xml invalid No declaration for element c" expects "No
            // declaration for element c".
            const QStringList parts = QString(line).replace(QLatin1Char('@'), folder).split(QLatin1Char(' '));
            const QJsonObject file = results.value(parts.at(0));
            const QString what = line + QStringLiteral(" <- ") + QString::fromUtf8(QJsonDocument(file).toJson());
            QVERIFY2(file.value(QStringLiteral("verdict")).toString() == parts.at(1), qPrintable(what));
            // The first reason, the warning, and every record as "LINE: REASON".
            QString said =
                file.value(QStringLiteral("reason")).toString() + QLatin1Char('\n') + file.value(QStringLiteral("warning")).toString();
            // Each record is appended as "\nLINE: REASON", so an expectation like "4: Extra
            // element sec in interleave" also pins the line.
            for (const QJsonValue record : file.value(QStringLiteral("errors")).toArray()) {
                said += QStringLiteral("\n%1: %2").arg(record[QStringLiteral("line")].toInt())
                            .arg(record[QStringLiteral("reason")].toString());
            }
            // With no words after the verdict the joined text is empty and always matches.
            QVERIFY2(said.contains(parts.mid(2).join(QLatin1Char(' '))), qPrintable(what));
        }
    }
}

// XML Schema validation streams through the parser, building no tree;
// libxml2's validation of a whole tree is the reference. Both must find the
// same errors in the same documents: QName values resolved through the
// document's bindings, xsi:type, the default namespace, prefixes declared on
// ancestors, identity constraints, fixed and default values.
void TestValidation::streamingXsdAgreesWithTheTree()
{
    // Target namespace urn:t, with items of type base (an optional int v and a QName attribute q).
    // "more" extends base with k fixed to "k1". The key byQ requires each item's q to be present
    // and unique.
    const QByteArray xsd = R"XSD(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema" xmlns:t="urn:t"
    targetNamespace="urn:t" elementFormDefault="qualified">
  <xs:import namespace="http://www.w3.org/XML/1998/namespace"/>
  <xs:complexType name="base"><xs:sequence><xs:element name="v" type="xs:int" minOccurs="0"/></xs:sequence>
    <xs:attribute name="q" type="xs:QName"/></xs:complexType>
  <xs:complexType name="more"><xs:complexContent><xs:extension base="t:base">
    <xs:attribute name="k" type="xs:string" fixed="k1"/></xs:extension></xs:complexContent></xs:complexType>
  <xs:element name="root"><xs:complexType><xs:sequence>
    <xs:element name="item" type="t:base" maxOccurs="unbounded"/>
    <xs:element name="name" type="xs:QName" minOccurs="0" maxOccurs="unbounded"/>
  </xs:sequence></xs:complexType>
    <xs:key name="byQ"><xs:selector xpath="t:item"/><xs:field xpath="@q"/></xs:key>
  </xs:element>
</xs:schema>
)XSD";
    const QString schema = make(QStringLiteral("diff/t.xsd"), xsd);
    // Binds the default namespace and t to urn:t, p to urn:p, and xsi, so QName values in the
    // bodies can resolve through the root.
    const QByteArray open = "<root xmlns=\"urn:t\" xmlns:t=\"urn:t\" xmlns:p=\"urn:p\" "
                            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">";
    // The bodies cover resolving prefixes, an unbound prefix, a repeated key, xsi:type with a
    // wrong fixed value and an unknown type, a bad int, a prefix rebound on the element, extra v
    // children, unprefixed QNames under the default namespace, and a foreign default namespace.
    const QList<QByteArray> bodies = {
        "<item q=\"p:a\"/><item q=\"t:b\"><v>1</v></item><name>xml:lang</name><name>p:c</name>",
        "<item q=\"zz:a\"/>",
        "<item q=\"p:a\"/><item q=\"p:a\"/>",
        "<item xsi:type=\"t:more\" q=\"p:a\" k=\"k1\"/><item xsi:type=\"t:more\" q=\"p:b\" k=\"other\"/>",
        "<item xsi:type=\"t:nothing\" q=\"p:a\"/>",
        "<item q=\"p:a\"><v>x</v></item><item q=\"p:b\" xmlns:p=\"urn:other\"><v>2</v><v>3</v></item>",
        "<item q=\"a\"/><item q=\"b\" xmlns=\"urn:elsewhere\"/>",
        "<name>unbound:x</name>",
    };
    // From memory: the run's reading rules, which earlier tests installed in
    // this process, let no file be read outside a check.
    xmlSchemaParserCtxtPtr parser = xmlSchemaNewMemParserCtxt(xsd.constData(), int(xsd.size()));
    // The schema is compiled once from memory and reused for every document; the parser context is
    // not needed after parsing.
    xmlSchemaPtr compiled = xmlSchemaParse(parser);
    xmlSchemaFreeParserCtxt(parser);
    QVERIFY(compiled);
    for (qsizetype i = 0; i < bodies.size(); ++i) {
        const QByteArray document = open + "\n" + bodies.at(i) + "\n</root>\n";
        const QString path = make(QStringLiteral("diff/d%1.xml").arg(i), document);
        // The tree's errors, as libxml2 words them.
        QStringList tree;
        // A new validation context per document, so errors never carry over between bodies.
        xmlSchemaValidCtxtPtr valid = xmlSchemaNewValidCtxt(compiled);
        // The structured handler appends each libxml2 message to tree, passed through the
        // user-data pointer.
        xmlSchemaSetValidStructuredErrors(
            valid,
            [](void *into, LibxmlTestError error) {
                // Messages end with a newline, which trimmed removes so they compare with the
                // checker's reasons.
                static_cast<QStringList *>(into)->append(QString::fromUtf8(error->message).trimmed());
            },
            &tree);
        // XML_PARSE_NONET keeps the reference parse off the network; "d.xml" is only the name
        // errors are reported under.
        xmlDocPtr doc = xmlReadMemory(document.constData(), int(document.size()), "d.xml", nullptr, XML_PARSE_NONET);
        QVERIFY(doc);
        // 0 means valid; any other result counts as not valid in the verdict comparison.
        const int treeVerdict = xmlSchemaValidateDoc(valid, doc);
        xmlFreeDoc(doc);
        xmlSchemaFreeValidCtxt(valid);
        // The streaming validation's, through the executable.
        const ProgramRun run = runCheck({QStringLiteral("--schema"), schema, QStringLiteral("--format"),
                                         QStringLiteral("json"), path});
        // One file is checked, so the first JSON line is its record.
        const QJsonObject result = QJsonDocument::fromJson(run.out.split('\n').constFirst()).object();
        QStringList streamed;
        for (const QJsonValue &error : result.value(QStringLiteral("errors")).toArray())
            streamed.append(error.toObject().value(QStringLiteral("reason")).toString().trimmed());
        const QString what = QString::fromUtf8(bodies.at(i)) + QStringLiteral("\ntree: ") + tree.join(QLatin1Char('|'))
                             + QStringLiteral("\nstreamed: ") + streamed.join(QLatin1Char('|'));
        // The tree's verdict and the checker's must agree on valid or not.
        QVERIFY2((treeVerdict == 0) == (result.value(QStringLiteral("verdict")).toString() == QLatin1String("valid")),
                 qPrintable(what));
        // Compared as sets, so the order of errors and repeated messages do not matter, only which
        // messages appear.
        QVERIFY2(QSet<QString>(tree.begin(), tree.end()) == QSet<QString>(streamed.begin(), streamed.end()),
                 qPrintable(what));
    }
    xmlSchemaFree(compiled);
}

// QTEST_MAIN builds the application, calls initMain first, and runs every private slot of
// TestValidation.
QTEST_MAIN(TestValidation)
#include "tst_validation.moc"
