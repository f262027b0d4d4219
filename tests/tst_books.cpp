// Books made of many files: a master file that includes its chapters with
// XInclude, checked and validated whole, every error at its own file and
// line with the chain of includes, through vardenix-check and the window.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

namespace {

// A book's DTD, inline: chapters of titles and paragraphs.
const QByteArray kDoctype = "<?xml version=\"1.0\"?>\n"
                            "<!DOCTYPE book [\n"
                            "<!ELEMENT book (chapter+)>\n"
                            "<!ATTLIST book xmlns:xi CDATA #IMPLIED>\n"
                            "<!ELEMENT chapter (title, para*)>\n"
                            "<!ATTLIST chapter xmlns:xi CDATA #IMPLIED>\n"
                            "<!ELEMENT title (#PCDATA)>\n"
                            "<!ELEMENT para (#PCDATA)>\n"
                            "]>\n";

QByteArray book(const QByteArray &includes)
{
    return kDoctype + "<book xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n" + includes + "</book>\n";
}

// The two-space indent puts the element's "<" at column 3, which is where the ":11:3" places in
// the rows come from. The text in more is pasted right after the closing quote of href, so callers
// start it with a space, as in " parse=\"text\"".
QByteArray include(const QByteArray &href, const QByteArray &more = {})
{
    return "  <xi:include href=\"" + href + "\"" + more + "/>\n";
}

} // namespace

// Every test gets a fresh fixture folder that init() fills. The data-driven test runs the built
// vardenix-check in that folder, and the window test queues a book in Form1 against a scripted
// platform.
class TestBooks : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup() { m_fx.cleanup(); }

    void booksThroughTheExecutable_data();
    void booksThroughTheExecutable();
    void windowOpensTheChapterAtItsError();

private:
    // Writes content at a path relative to the fixture's folder and returns the path that
    // writeTestFile gives back.
    QString make(const QString &relative, const QByteArray &content)
    {
        return writeTestFile(m_fx.dir->path(), relative, content);
    }

    WindowFixture m_fx;
};

// The rows of booksThroughTheExecutable_data name these masters by file name, so renaming one here
// means changing it there too. The lines and columns those rows expect also rest on the exact text
// written below.
void TestBooks::init()
{
    m_fx.init(false);
    make(QStringLiteral("ch/one.xml"), "<chapter><title>One</title><para>fine</para></chapter>\n");
    // The nested include's href is relative to ch/. It must therefore resolve against the
    // chapter's own folder, not the master's, for whole.xml to pass.
    make(QStringLiteral("ch/two.xml"), "<chapter xmlns:xi=\"http://www.w3.org/2001/XInclude\"><title>Two</title>\n"
                                       "<xi:include href=\"sec.xml\"/>\n</chapter>\n");
    make(QStringLiteral("ch/sec.xml"), "<para>a section</para>\n");
    make(QStringLiteral("ch/two-bad.xml"), "<chapter xmlns:xi=\"http://www.w3.org/2001/XInclude\"><title>Two</title>\n"
                                           "\n<xi:include href=\"sec-bad.xml\"/>\n</chapter>\n");
    // "<para>a " is eight characters, so the undeclared <bad/> starts at column 9, giving
    // "ch/sec-bad.xml:1:9".
    make(QStringLiteral("ch/sec-bad.xml"), "<para>a <bad/> section</para>\n");
    make(QStringLiteral("ch/broken.xml"), "<chapter><title>Broken\n</chapter>\n");
    // The foo prefix is bound by no namespace declaration, so the chapter parses as XML but fails
    // the namespace rules.
    make(QStringLiteral("ch/prefix.xml"), "<chapter><title>P</title>\n<para><foo:bar>x</foo:bar></para></chapter>\n");
    // The chapter includes the very master that includes it, so expanding loop-book.xml comes back
    // round to itself.
    make(QStringLiteral("ch/loop.xml"), "<chapter xmlns:xi=\"http://www.w3.org/2001/XInclude\"><title>L</title>"
                                        "<xi:include href=\"../loop-book.xml\"/></chapter>\n");
    // Holds a bare "<" and "&", which only a parse="text" include, as in text.xml, can take in.
    make(QStringLiteral("ch/notes.txt"), "Plain text, <not markup> & no entities.\n");
    QByteArray big = "<chapter><title>Big</title>\n";
    for (int i = 2; i < 70000; ++i)
        big += "<para>line " + QByteArray::number(i) + "</para>\n";
    make(QStringLiteral("ch/big.xml"), big + "<para>x<bad/></para>\n</chapter>\n");
    make(QStringLiteral("ch/big-broken.xml"), big + "<para>x</oops>\n</chapter>\n");

    // Includes one.xml and two.xml, which includes sec.xml in turn, so the book is valid across
    // two levels of inclusion.
    make(QStringLiteral("whole.xml"), book(include("ch/one.xml") + include("ch/two.xml")));
    make(QStringLiteral("nested-bad.xml"), book(include("ch/one.xml") + include("ch/two-bad.xml")));
    make(QStringLiteral("broken-book.xml"), book(include("ch/broken.xml")));
    make(QStringLiteral("places.xml"),
         book("  <xi:include href=\"ch/none1.xml\"><xi:fallback><xi:include href=\"ch/none2.xml\"/></xi:fallback>"
              "</xi:include>\n  <xi:include href=\"/etc/passwd\" parse=\"text\"/> <xi:include href=\"/etc/hostname\" "
              "parse=\"text\"/>\n" + include("ch/none3.xml")));
    make(QStringLiteral("prefix-book.xml"), book(include("ch/one.xml") + include("ch/prefix.xml")));
    // With an external DTD, a reference to an entity it does not declare
    // leaves the book well-formed, and is an error against that DTD.
    make(QStringLiteral("book.dtd"), kDoctype.mid(kDoctype.indexOf("<!ELEMENT")).replace("]>\n", ""));
    // The internal subset declares xid as an ID of book, and ids.dtd declares id as one as well.
    // The book element thus ends up with two ID attributes, and the DTD is reported unusable at
    // 1:1.
    make(QStringLiteral("two-ids.xml"),
         "<!DOCTYPE book SYSTEM \"ids.dtd\" [<!ATTLIST book xid ID #IMPLIED>]>\n"
         "<book xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n" + include("ch/one.xml") + "</book>\n");
    make(QStringLiteral("ids.dtd"), "<!ELEMENT book (chapter+)>\n<!ATTLIST book id ID #IMPLIED xmlns:xi CDATA #IMPLIED>\n"
                                    "<!ELEMENT chapter (title, para*)>\n<!ELEMENT title (#PCDATA)>\n"
                                    "<!ELEMENT para (#PCDATA)>\n");
    make(QStringLiteral("entity-book.xml"),
         "<!DOCTYPE book SYSTEM \"book.dtd\">\n<book xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n"
         "<chapter><title>E</title>\n<para>a &nbps; b</para></chapter>\n" + include("ch/one.xml") + "</book>\n");
    // An entity declared, if anywhere, in a file the DOCTYPE reads: no
    // fault unvalidated, as for the document alone.
    make(QStringLiteral("vendor.ent"), "<!ENTITY other \"x\">\n");
    // vendor.ent declares only "other", yet &PRODUCT; passes when the book is not validated,
    // because a parameter entity read from a file could have declared it. The row also requires
    // that no "could not be read again" appears.
    make(QStringLiteral("vendor-book.xml"),
         "<!DOCTYPE book [\n<!ENTITY % vendor SYSTEM \"vendor.ent\">\n%vendor;\n]>\n"
         "<book xmlns:xi=\"http://www.w3.org/2001/XInclude\">\n<chapter><title>&PRODUCT;</title></chapter>\n"
         + include("ch/one.xml") + "</book>\n");
    // gtk-doc's chapters: the internal subset has the DTD declare xmlns:xi
    // on every element, the include element declares none.
    make(QStringLiteral("common.dtd"), "<!ENTITY % local.common.attrib \"\">\n<!ELEMENT book (chapter+)>\n"
                                       "<!ATTLIST book %local.common.attrib;>\n<!ELEMENT chapter (title, para*)>\n"
                                       "<!ELEMENT title (#PCDATA)>\n<!ELEMENT para (#PCDATA)>\n");
    // The book root writes no xmlns:xi itself. Only the #FIXED default that the internal subset
    // puts into local.common.attrib binds the prefix, and sec-bad.xml is included straight into
    // the book.
    make(QStringLiteral("gtk-doc-book.xml"),
         "<!DOCTYPE book SYSTEM \"common.dtd\" [\n<!ENTITY % local.common.attrib "
         "\"xmlns:xi CDATA #FIXED 'http://www.w3.org/2001/XInclude'\">\n]>\n<book>\n"
         "<xi:include href=\"ch/one.xml\"/>\n<xi:include href=\"ch/sec-bad.xml\"/>\n</book>\n");
    make(QStringLiteral("loop-book.xml"), book(include("ch/loop.xml")));
    make(QStringLiteral("missing.xml"), book(include("ch/none.xml")));
    // The fallback supplies a chapter in place of the missing file, so the book stays valid.
    make(QStringLiteral("fallback.xml"),
         book("  <xi:include href=\"ch/none.xml\"><xi:fallback><chapter><title>Later</title></chapter></xi:fallback>"
              "</xi:include>\n"));
    // This file is not built with book() because the text include sits inside a para, whose
    // #PCDATA takes in the included text.
    make(QStringLiteral("text.xml"),
         kDoctype + "<book xmlns:xi=\"http://www.w3.org/2001/XInclude\"><chapter><title>T</title><para>"
                    "<xi:include href=\"ch/notes.txt\" parse=\"text\"/></para></chapter></book>\n");
    // The xpointer selects the chapter element of one.xml, which is the whole chapter.
    make(QStringLiteral("pointer.xml"), book(include("ch/one.xml", " xpointer=\"xpointer(/chapter)\"")));
    // The next four masters each reach outside the test folder, through an absolute path, a
    // relative path that climbs out, a network address and a device. The rows expect each one to
    // be reported, with nothing read from it.
    make(QStringLiteral("passwd.xml"), book(include("/etc/passwd", " parse=\"text\"")));
    make(QStringLiteral("up.xml"), book(include("../../../../../../../etc/hostname", " parse=\"text\"")));
    make(QStringLiteral("net.xml"), book(include("http://example.com/chapter.xml")));
    make(QStringLiteral("device.xml"), book(include("/dev/zero", " parse=\"text\"")));
    make(QStringLiteral("big-book.xml"), book(include("ch/big.xml")));
    make(QStringLiteral("big-broken-book.xml"), book(include("ch/big-broken.xml")));
    QByteArray many;
    for (int i = 0; i < 300; ++i)
        many += include("ch/none.xml");
    make(QStringLiteral("many-missing.xml"), book(many));
    // This configuration turns XInclude on for its folder, so configured/book.xml is expanded with
    // no --xinclude on the command line. Both the "the configuration asks" row and the window test
    // depend on it.
    make(QStringLiteral("configured/.vardenix.toml"), "xinclude = true\n");
    make(QStringLiteral("configured/ch/broken.xml"), "<chapter><title>Broken\n</chapter>\n");
    make(QStringLiteral("configured/book.xml"), book(include("ch/broken.xml")));
}

// Each row: the arguments (run in the test's folder, names relative to it),
// the exit status, what the report holds and what it must not.
void TestBooks::booksThroughTheExecutable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<QByteArrayList>("absent");
    // Splits the arguments at each space, so no single argument in a row can hold a space.
    const auto row = [](const char *name, const QString &arguments, int status, QByteArrayList expected,
                        QByteArrayList absent = {}) {
        QTest::newRow(name) << arguments.split(QLatin1Char(' ')) << status << expected << absent;
    };
    row("nested includes, valid", QStringLiteral("--xinclude --validate whole.xml"), 0, {});
    // There is no --validate either, so the undeclared xi:include element is not an error, and the
    // book passes although its chapter is broken.
    row("without --xinclude an include is an element", QStringLiteral("broken-book.xml"), 0, {});
    row("validity error in a nested chapter", QStringLiteral("--xinclude --validate nested-bad.xml"), 1,
        {"ch/sec-bad.xml:1:9: error: No declaration for element bad",
         "ch/sec-bad.xml:1:9: note: included from ch/two-bad.xml:3, from nested-bad.xml:12"});
    row("chapter not well-formed", QStringLiteral("--xinclude broken-book.xml"), 1,
        {"ch/broken.xml:2:11: error: Opening and ending tag mismatch", "note: included from broken-book.xml:11"});
    row("chapter with a prefix no namespace is declared for", QStringLiteral("--xinclude prefix-book.xml"), 1,
        {"ch/prefix.xml:2:", "error: Namespace prefix foo on bar is not defined",
         "note: included from prefix-book.xml:12"});
    row("an entity the book's DTD does not declare", QStringLiteral("--xinclude --validate entity-book.xml"), 1,
        {"entity-book.xml:4:", "error: Entity 'nbps' not defined"});
    row("records in the order of their places, each at its own include",
        QStringLiteral("--xinclude --format compiler places.xml"), 1,
        {"places.xml:11:48: error: The file ch/none2.xml is not there\n"
         "places.xml:12:3: error: /etc/passwd lies outside",
         "it was not read\nplaces.xml:12:49: error: /etc/hostname lies outside",
         "it was not read\nplaces.xml:13:3: error: The file ch/none3.xml is not there\n"});
    row("an entity a file the DOCTYPE reads may declare, unvalidated", QStringLiteral("--xinclude vendor-book.xml"), 0,
        {}, {"could not be read again"});
    row("xmlns:xi declared by the DTD, as the internal subset asks", QStringLiteral("--xinclude --validate gtk-doc-book.xml"),
        1, {"ch/sec-bad.xml:1:9: error: No declaration for element bad"}, {"Namespace prefix"});
    row("a DTD that gives an element two IDs, as alone", QStringLiteral("--xinclude --validate two-ids.xml"), 1,
        {"two-ids.xml:1:1: error: The DTD ids.dtd could not be used: ", "Element book has "});
    row("loop", QStringLiteral("--xinclude loop-book.xml"), 1,
        {"ch/loop.xml:1:", "../loop-book.xml is already being included on the way here"});
    row("missing chapter", QStringLiteral("--xinclude missing.xml"), 1,
        {"missing.xml:11:3: error: The file ch/none.xml is not there"});
    row("three hundred missing chapters: a hundred records and a count",
        QStringLiteral("--xinclude --format compiler many-missing.xml"), 1,
        {"many-missing.xml:110:3: error: The file ch/none.xml is not there", "and 200 more"},
        {"many-missing.xml:111:3:"});
    row("fallback", QStringLiteral("--xinclude --validate fallback.xml"), 0, {});
    row("text include", QStringLiteral("--xinclude --validate text.xml"), 0, {});
    row("xpointer", QStringLiteral("--xinclude --validate pointer.xml"), 0, {});
    row("a file outside the tree", QStringLiteral("--xinclude passwd.xml"), 1,
        {"passwd.xml:11:3: error: /etc/passwd lies outside"}, {"root:"});
    row("a path up and out", QStringLiteral("--xinclude up.xml"), 1, {"/etc/hostname lies outside"});
    row("the network", QStringLiteral("--xinclude net.xml"), 1,
        {"http://example.com/chapter.xml is on the network, which Vardenix never reads"});
    row("a device", QStringLiteral("--xinclude device.xml"), 1, {"/dev/zero"});
    row("lines past 65,535", QStringLiteral("--xinclude --validate big-book.xml big-broken-book.xml"), 1,
        {"ch/big.xml:70000:", "No declaration for element bad", "ch/big-broken.xml:70000:"});
    // There is no --xinclude here: the expansion, and the chapter's own place, come from
    // configured/.vardenix.toml.
    row("the configuration asks", QStringLiteral("configured/book.xml"), 1, {"configured/ch/broken.xml:2:11: error: "});
    row("JSON names the file and the chain", QStringLiteral("--xinclude --validate --format json nested-bad.xml"), 1,
        {"\"file\":\"ch/sec-bad.xml\"", "\"includedFrom\":\"included from ch/two-bad.xml:3, from nested-bad.xml:12\"",
         "\"path\":\"nested-bad.xml\""});
}

void TestBooks::booksThroughTheExecutable()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArrayList, expected);
    QFETCH(QByteArrayList, absent);
    // Runs the checker quietly, with the fixture's folder as its working folder. The relative
    // names in the arguments and in the expected text then match what the checker prints.
    const ProgramRun run = runProgram(QStringLiteral(VARDENIX_CHECK_EXE), QStringList{QStringLiteral("-q")} + arguments,
                                      {{}, {}, m_fx.dir->path(), {}});
    // Joins both streams for the failure messages and for the absent check. The expected parts,
    // however, must appear on standard output alone.
    const QByteArray said = run.out + run.err;
    QVERIFY2(run.status == status, said.constData());
    for (const QByteArray &part : std::as_const(expected))
        QVERIFY2(run.out.contains(part), QByteArray(said + "\nlacks: " + part).constData());
    for (const QByteArray &part : std::as_const(absent))
        QVERIFY2(!said.contains(part), said.constData());
}

// A book queued in the window (its folder's configuration asks for books):
// the invalid list names the master, and "Open at Error" opens the chapter
// at the line of the error.
void TestBooks::windowOpensTheChapterAtItsError()
{
    Form1 &form = m_fx.openWindow();
    ScriptedPlatform &platform = m_fx.platform;
    // Scripts the platform so that "Open at Error" can resolve an editor. It supplies the default
    // application for text/plain, that entry's command line with %U, and where its program is
    // found, the path the started process is compared against below.
    platform.setDefaultApplication(QStringLiteral("text/plain"), QStringLiteral("org.gnome.gedit.desktop"));
    platform.setDesktopEntry(QStringLiteral("org.gnome.gedit.desktop"), QStringLiteral("gedit %U"));
    platform.setProgram(QStringLiteral("gedit"), QStringLiteral("/usr/bin/gedit"));
    const QString master = m_fx.path(QStringLiteral("configured/book.xml"));
    // Only the master is queued; the chapter that holds the error has to be found through its
    // include.
    form.ListView1->append(master);
    // The check ends with a message box, which the script must expect before PushButton4 starts
    // the check.
    platform.expectMessageBox();
    form.PushButton4->click();
    VERIFY_SCRIPT_FOLLOWED(platform);
    // ListView3 is the invalid list, and it names the master, not the chapter the error lies in.
    QCOMPARE(form.ListView3->count(), 1);
    QCOMPARE(form.ListView3->item(1).result->path, master);

    // Opening at the error must start one process, which the script is told to expect before the
    // menu action fires.
    platform.expectStartProcess();
    form.showItemMenu(form.ListView3, 1, QPoint(10, 10));
    // The action is found by its object name, so renaming it in the window breaks this lookup.
    QAction *open = form.itemMenu()->findChild<QAction *>(QStringLiteral("OpenAtError"));
    QVERIFY(open);
    open->trigger();
    form.itemMenu()->close();
    const PlatformCall call = platform.calls().constLast();
    QCOMPARE(call.text, QStringLiteral("/usr/bin/gedit"));
    QCOMPARE(call.arguments.size(), 2);
    // "+2:11" carries the line and column of the error in ch/broken.xml, in the form the editor's
    // command line takes.
    QVERIFY2(call.arguments.at(0) == QStringLiteral("+2:11"), qPrintable(call.arguments.join(QLatin1Char(' '))));
    // Compares canonical paths on both sides, so links in the temporary folder's path cannot make
    // the same file compare unequal.
    QCOMPARE(QFileInfo(call.arguments.at(1)).canonicalFilePath(),
             QFileInfo(m_fx.path(QStringLiteral("configured/ch/broken.xml"))).canonicalFilePath());
}

QTEST_MAIN(TestBooks)

#include "tst_books.moc"
