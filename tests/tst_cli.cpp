// vardenix-check, run as users run it: the built executable on real files.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

#include <unistd.h>

using namespace vardenix;
using namespace vardenix::test;

namespace {

using Run = ProgramRun;

// Returns an empty array when the file cannot be opened, so a missing report or summary compares
// as empty instead of stopping the test.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Passes the input, prefix, working folder and environment to runProgram in that order; each one
// left out stays empty.
Run runCheck(const QStringList &arguments, const QByteArray &input = {}, const QStringList &prefix = {},
             const QString &workingFolder = {}, const QProcessEnvironment &environment = {})
{
    return runProgram(QStringLiteral(VARDENIX_CHECK_EXE), arguments, {input, prefix, workingFolder, environment});
}

} // namespace

// Each test gets a fresh fixture folder. Most tests run the built vardenix-check through runCheck
// on files written there, and recordsAreWhatTheWindowSaves also opens the window to compare the
// lists it saves.
class TestCli : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void mixedFolderGivesVerdictsAndExitCodes();
    void extensionSearchesFoldersLikeTheFolderButton();
    void orderIsKeptWhateverTheJobs();
    void jsonCarriesTheSevenFields();
    void everyCompilerLineHasAPlaceAndEveryReasonOneLine();
    void recordsAreWhatTheWindowSaves();
    void recordsGoToStandardOutputWithoutFiles();
    void filesFromTakesOddNames();
    void aMissingPathIsAnInvalidFile();
    void anUnreadableFolderIsReportedAndTheRestChecked();
    void usageErrorsExitWithTwo_data();
    void usageErrorsExitWithTwo();
    void helpAndVersion();

    void namedFoldersAreSearchedWhateverTheirName();
    void nulSeparatedListsCheckEveryPath();
    void standardInputIsADocument();
    void extensionsAddUpAndExcludesLeaveOut();
    void pathsArePrintedAsTheyAreAndCannotForgeLines();
    void githubAnnotationsAreEscaped();
    void sarifIsValidAgainstTheSchema();
    void junitAndCheckstyleAreXmlWithOneEntryPerFile();
    void gitlabFingerprintsAreStable();
    void sharesAndPipelinesAddUpToTheWholeRun();
    void recordsFormatIsTheOldRecordsOption();
    void quietColourAndOutputFile();
    void aRepositoryIsSearchedForItsXmlAlone();
    void readmeExamplesRunAsPrinted();
    void preCommitChecksTheFamilyAndLeavesOutTheExcluded();

private:
    QString make(const QString &relative, const QByteArray &content);

    WindowFixture m_fx;
    // Members are built in declaration order, so m_fx already exists when this reference binds to
    // its folder pointer, and m_dir->path() is the fixture's own folder.
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
};

void TestCli::initTestCase()
{
    // Stops the whole run at once, naming the expected path, when the executable is not where the
    // build put it, instead of failing each test separately.
    QVERIFY2(QFile::exists(QStringLiteral(VARDENIX_CHECK_EXE)), VARDENIX_CHECK_EXE);
}

void TestCli::init()
{
    m_fx.init(false);
}

void TestCli::cleanup()
{
    m_fx.cleanup();
}

QString TestCli::make(const QString &relative, const QByteArray &content)
{
    return writeTestFile(m_dir->path(), relative, content);
}

void TestCli::mixedFolderGivesVerdictsAndExitCodes()
{
    make(QStringLiteral("mixed/a.xml"), "<a/>");
    const QString bad = make(QStringLiteral("mixed/b.xml"), "<a><b></a>");
    // The name starting with "~" and the file under a hidden folder are both broken, yet neither
    // is counted below: a folder search passes both by.
    make(QStringLiteral("mixed/~c.xml"), "<broken");
    make(QStringLiteral("mixed/sub/d.txt"), "<d/>");
    make(QStringLiteral("mixed/.hidden/e.xml"), "<broken");
    Run run = runCheck({m_dir->path() + QStringLiteral("/mixed")});
    QCOMPARE(run.status, 1);
    // Only b.xml is reported, at column 7, where "</a>" starts after "<a><b>".
    QCOMPARE(run.out, (bad + QStringLiteral(":1:7: error: Opening and ending tag mismatch: b line 1 and a\n")).toUtf8());
    // A folder search takes the XML family: d.txt only with --ext '*'.
    QVERIFY2(run.err.contains("2 files checked, 1 valid, 1 invalid"), run.err.constData());
    // With "*" every file is taken, so d.txt joins and three files are checked. Its "<d/>" is
    // valid, while ~c.xml and the hidden folder still stay out.
    run = runCheck({QStringLiteral("--ext"), QStringLiteral("*"), m_dir->path() + QStringLiteral("/mixed")});
    QVERIFY2(run.err.contains("3 files checked, 2 valid, 1 invalid"), run.err.constData());

    make(QStringLiteral("good/a.xml"), "<a/>");
    // The folder and a file inside it are both named, and a.xml is counted twice: paths named on
    // the command line are not merged.
    run = runCheck({m_dir->path() + QStringLiteral("/good/"), m_dir->path() + QStringLiteral("/good/a.xml")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.isEmpty());
    QVERIFY(run.err.contains("2 files checked, 2 valid, 0 invalid"));
}

void TestCli::extensionSearchesFoldersLikeTheFolderButton()
{
    make(QStringLiteral("ext/a.XML"), "<a/>");
    make(QStringLiteral("ext/b.txt"), "not xml");
    const QString file = make(QStringLiteral("ext/c.txt"), "given as a file, checked as it is");
    // a.XML matches "xml" whatever its case, and b.txt is passed by, leaving one file.
    Run run = runCheck({QStringLiteral("--ext"), QStringLiteral("xml"), m_dir->path() + QStringLiteral("/ext")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.err.contains("1 file checked"));
    // A file named directly is checked even though --ext leaves out its ending, and its plain text
    // fails as XML.
    run = runCheck({QStringLiteral("--ext"), QStringLiteral("xml"), file});
    QCOMPARE(run.status, 1);
}

void TestCli::orderIsKeptWhateverTheJobs()
{
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        // Sizes differ a lot, so that checks finish out of order.
        const QByteArray body = i % 7 == 0 ? QByteArray("<a>") : "<a>" + QByteArray((i % 13) * 20000, 'x') + "</a>";
        // Names are padded to three digits so that their order by name is their order by number.
        // expected[i] is then the path that line i of the report must hold.
        expected << make(QStringLiteral("order/%1.xml").arg(i, 3, 10, QLatin1Char('0')), body);
    }
    // One job and four jobs must give byte-identical JSON. The report therefore follows path order
    // however the workers finish.
    const Run one = runCheck({QStringLiteral("--json"), QStringLiteral("-j"), QStringLiteral("1"),
                              m_dir->path() + QStringLiteral("/order")});
    const Run four = runCheck({QStringLiteral("--json"), QStringLiteral("-j"), QStringLiteral("4"),
                               m_dir->path() + QStringLiteral("/order")});
    QCOMPARE(one.status, 1);
    QCOMPARE(four.status, 1);
    QCOMPARE(four.out, one.out);
    // With the quick pass turned off every file goes to libxml2: the same
    // verdicts and records.
    QProcessEnvironment noQuickPass = QProcessEnvironment::systemEnvironment();
    noQuickPass.insert(QStringLiteral("VARDENIX_QUICK_PASS"), QStringLiteral("0"));
    // This run leaves the job count at its default.
    QCOMPARE(runCheck({QStringLiteral("--json"), m_dir->path() + QStringLiteral("/order")}, {}, {}, {}, noQuickPass).out,
             one.out);
    const QList<QByteArray> lines = one.out.trimmed().split('\n');
    // There is one JSON line for every file, valid or not: three hundred in all.
    QCOMPARE(lines.size(), 300);
    for (int i = 0; i < 300; ++i)
        QCOMPARE(QJsonDocument::fromJson(lines[i]).object().value(QStringLiteral("path")).toString(), expected[i]);
}

void TestCli::everyCompilerLineHasAPlaceAndEveryReasonOneLine()
{
    // Records with a line and a column, a line alone (RELAX NG), none at all
    // (a missing file, a schema that cannot be used), and more validity
    // errors than are kept (a note).
    const QString rng = make(QStringLiteral("place/s.rng"), "<element name=\"a\" xmlns=\"http://relaxng.org/ns/structure/1.0\">"
                                                            "<zeroOrMore><element name=\"b\"><empty/></element></zeroOrMore>"
                                                            "</element>");
    // Holds 120 <c/> elements where the schema allows only b. That gives more validity errors than
    // are kept, and the note on 1:1 must count the 20 left out.
    const QString many = make(QStringLiteral("place/many.xml"), "<a>" + QByteArray("<c/>").repeated(120) + "</a>");
    make(QStringLiteral("place/bad.xml"), "<a>\n<b></a>\n");
    make(QStringLiteral("place/ok.xml"), "<a><b/></a>");
    const QString folder = m_dir->path() + QStringLiteral("/place");
    // Besides the three XML files, the folder holds s.rng itself, and missing.xml was never
    // written: these are the five files of the summary.
    const Run run = runCheck({QStringLiteral("--schema"), rng, folder, folder + QStringLiteral("/missing.xml")});
    QCOMPARE(run.status, 1);
    // The usual problem matcher's pattern, with the column required; and the
    // one shipped for GitHub takes every error line whole.
    const QRegularExpression place(QStringLiteral("^(.+?):(\\d+):(\\d+): (error|note): (.+)$"));
    // Reads the problem matcher shipped for GitHub and takes the first pattern of its first
    // matcher. Its "file" and "severity" fields are capture numbers into its regexp.
    const QJsonObject matcher = QJsonDocument::fromJson(readAll(QStringLiteral(VARDENIX_SOURCE_DIR)
                                                                + QStringLiteral("/data/github/vardenix-problem-matcher.json")))
                                    .object()
                                    .value(QStringLiteral("problemMatcher"))
                                    .toArray()
                                    .at(0)
                                    .toObject()
                                    .value(QStringLiteral("pattern"))
                                    .toArray()
                                    .at(0)
                                    .toObject();
    const QRegularExpression github(matcher.value(QStringLiteral("regexp")).toString());
    QVERIFY(github.isValid());
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    // There must be more than a hundred lines, since many.xml alone gives a long run of records
    // plus a note.
    QVERIFY2(lines.size() > 100, run.out.constData());
    for (const QByteArray &line : lines) {
        QVERIFY2(place.match(QString::fromUtf8(line)).hasMatch(), line.constData());
        // Notes only have to fit the first pattern; the shipped pattern is checked against error
        // lines alone.
        if (!line.contains(": note: ")) {
            const QRegularExpressionMatch m = github.match(QString::fromUtf8(line));
            QVERIFY2(m.hasMatch(), line.constData());
            // The captured file must exist, but missing.xml never does, so it is let through by
            // its name.
            QVERIFY(QFileInfo::exists(m.captured(matcher.value(QStringLiteral("file")).toInt()))
                    || m.captured(1).endsWith(QLatin1String("missing.xml")));
            QCOMPARE(m.captured(matcher.value(QStringLiteral("severity")).toInt()), QStringLiteral("error"));
        }
    }
    QVERIFY(run.out.contains(QByteArray(folder.toUtf8() + "/bad.xml:2:4: error: Opening and ending tag mismatch: b line 2 and a\n")));
    QVERIFY(run.out.contains(QByteArray(folder.toUtf8() + "/missing.xml:1:1: error: No such file or directory\n")));
    QVERIFY(run.out.contains(QByteArray(many.toUtf8() + ":1:1: note: and 20 more validity errors not listed\n")));
    QVERIFY2(run.err.contains("5 files checked"), run.err.constData());

    // JSON: every reason, and each error's, on one line with no line break.
    const Run json = runCheck({QStringLiteral("--json"), QStringLiteral("--schema"), rng, folder});
    // Each line is parsed as its own JSON object. A reason holding a line break would therefore
    // split a record across lines.
    for (const QByteArray &line : json.out.trimmed().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY(!o.value(QStringLiteral("reason")).toString().contains(QLatin1Char('\n')));
        for (const QJsonValue &e : o.value(QStringLiteral("errors")).toArray())
            QVERIFY2(!e.toObject().value(QStringLiteral("reason")).toString().contains(QLatin1Char('\n')), line.constData());
    }
}

void TestCli::jsonCarriesTheSevenFields()
{
    const QString bad = make(QStringLiteral("j/bad.xml"), "<?xml version=\"1.0\"?>\n<root>\n  <x>&foo;</x>\n</root>\n");
    const QString good = make(QStringLiteral("j/good.xml"), "<a/>");
    const Run run = runCheck({QStringLiteral("--json"), bad, good});
    const QList<QByteArray> lines = run.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    const QJsonObject b = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(b.value(QStringLiteral("path")).toString(), bad);
    QCOMPARE(b.value(QStringLiteral("valid")).toBool(), false);
    QCOMPARE(b.value(QStringLiteral("errorCode")).toInt(), 26);
    QCOMPARE(b.value(QStringLiteral("reason")).toString(), QStringLiteral("Entity 'foo' not defined"));
    QCOMPARE(b.value(QStringLiteral("line")).toInt(), 3);
    QCOMPARE(b.value(QStringLiteral("linepos")).toInt(), 6); // at the reference's "&"
    // 34 bytes come before the "&": 22 for the XML declaration and its line break, 7 for "<root>"
    // and its break, and 5 for "  <x>".
    QCOMPARE(b.value(QStringLiteral("filepos")).toInt(), 34);
    // srcText is the whole source line of the error, without its line break.
    QCOMPARE(b.value(QStringLiteral("srcText")).toString(), QStringLiteral("  <x>&foo;</x>"));
    QCOMPARE(b.value(QStringLiteral("url")).toString(), bad);
    // The second line is the good file's, since the report keeps the order in which the files were
    // named.
    const QJsonObject g = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(g.value(QStringLiteral("valid")).toBool(), true);
    // A valid file still carries its fields, with errorCode 0.
    QCOMPARE(g.value(QStringLiteral("errorCode")).toInt(), 0);
}

void TestCli::recordsAreWhatTheWindowSaves()
{
    const QString folder = m_dir->path() + QStringLiteral("/rec");
    QStringList files;
    // Names with spaces and non-ASCII letters, a UTF-8 body, a mismatched tag and two root
    // elements, so that both saved lists have entries.
    files << make(QStringLiteral("rec/1 good.xml"), "<a/>") << make(QStringLiteral("rec/2 bad.xml"), "<a><b></a>")
          << make(QStringLiteral("rec/3 ünï.xml"), "<r>\xc3\xbc</r>") << make(QStringLiteral("rec/4 bad.xml"), "<a/><b/>");

    // The window: the same files queued, checked with the option on, both lists saved.
    ScriptedPlatform &platform = m_fx.platform;
    Form1 &form = m_fx.openWindow();
    for (const QString &f : files)
        form.ListView1->append(f);
    form.Check1->setChecked(true);
    platform.expectMessageBox(MsgBox::Ok); // "Done."
    form.PushButton4->click();
    // The script answers each save dialog with a path in the test folder. PushButton6 saves the
    // valid list and PushButton1 the invalid one, each after its own expectation.
    platform.expectSaveFileName(m_dir->path() + QStringLiteral("/window-valid.txt"));
    form.PushButton6->click();
    platform.expectSaveFileName(m_dir->path() + QStringLiteral("/window-invalid.txt"));
    form.PushButton1->click();
    // The window is closed before its script is verified and before the command line runs on the
    // same folder.
    m_fx.form.reset();
    VERIFY_SCRIPT_FOLLOWED(platform);

    // Both lists go to files, so nothing is left for standard output.
    const Run run = runCheck({QStringLiteral("--records"), QStringLiteral("--errors"), QStringLiteral("--valid-out"),
                              m_dir->path() + QStringLiteral("/cli-valid.txt"), QStringLiteral("--invalid-out"),
                              m_dir->path() + QStringLiteral("/cli-invalid.txt"), folder});
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    for (const char *kind : {"valid", "invalid"}) {
        QFile window(m_dir->path() + QStringLiteral("/window-%1.txt").arg(QLatin1String(kind)));
        QFile cli(m_dir->path() + QStringLiteral("/cli-%1.txt").arg(QLatin1String(kind)));
        QVERIFY(window.open(QIODevice::ReadOnly) && cli.open(QIODevice::ReadOnly));
        const QByteArray expected = window.readAll();
        // Two empty files would also compare equal, so each list the window saved must hold
        // something.
        QVERIFY(!expected.isEmpty());
        QCOMPARE(cli.readAll(), expected);
    }
}

void TestCli::recordsGoToStandardOutputWithoutFiles()
{
    const QString good = make(QStringLiteral("s/a.xml"), "<a/>");
    const QString bad = make(QStringLiteral("s/b.xml"), "<a>");
    // Without a list file, the report is the invalid list alone: one stream
    // cannot hold two lists that a reader tells apart.
    const Run run = runCheck({QStringLiteral("--records"), bad, good});
    // Records end in "\r\n", and with no list file only the invalid b.xml appears.
    QCOMPARE(run.out, (bad + QStringLiteral("\r\n")).toUtf8());
    // The list that has no file of its own goes to the report.
    const QString invalidOut = m_dir->path() + QStringLiteral("/s/invalid.txt");
    const Run split = runCheck({QStringLiteral("--records"), QStringLiteral("--invalid-out"), invalidOut, bad, good});
    // Once the invalid list has a file, standard output takes the valid list instead.
    QCOMPARE(split.out, (good + QStringLiteral("\r\n")).toUtf8());
    QCOMPARE(readAll(invalidOut), (bad + QStringLiteral("\r\n")).toUtf8());
}

void TestCli::filesFromTakesOddNames()
{
    // The names hold a space, a leading dash, non-ASCII letters and both quote marks: names that a
    // careless splitter or option parser would take apart.
    const QStringList names = {QStringLiteral("with space.xml"), QStringLiteral("-dash.xml"),
                               QStringLiteral("ünïcödé 東京.xml"), QStringLiteral("quote'\"s.xml")};
    QByteArray list;
    QStringList paths;
    for (const QString &n : names) {
        paths << make(QStringLiteral("odd/") + n, "<a/>");
        // encodeName gives each path in the local file-system encoding, one per line, as a list
        // file holds it.
        list += QFile::encodeName(paths.last()) + '\n';
    }
    list += "\n"; // empty lines are skipped
    const QString listFile = make(QStringLiteral("list.txt"), list);

    // Reads the same list once from a file and once from standard input ("-"); only the second run
    // is given the list as input.
    for (const QString &from : {listFile, QStringLiteral("-")}) {
        const Run run = runCheck({QStringLiteral("--json"), QStringLiteral("--files-from"), from},
                                 from == QLatin1String("-") ? list : QByteArray());
        QCOMPARE(run.status, 0);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
            // The report keeps the order of the list.
            QCOMPARE(o.value(QStringLiteral("path")).toString(), paths[i]);
            QVERIFY(o.value(QStringLiteral("valid")).toBool());
        }
    }
    // A leading dash after "--" is a path too.
    const Run dash = runCheck({QStringLiteral("--"), paths[1]});
    QCOMPARE(dash.status, 0);
}

void TestCli::aMissingPathIsAnInvalidFile()
{
    const QString missing = m_dir->path() + QStringLiteral("/no such.xml");
    const Run run = runCheck({missing});
    QCOMPARE(run.status, 1);
    // The place is 1:1, and the reason is the system's message for a missing file.
    QCOMPARE(run.out, (missing + QStringLiteral(":1:1: error: No such file or directory\n")).toUtf8());
}

void TestCli::anUnreadableFolderIsReportedAndTheRestChecked()
{
    const QString root = m_dir->path() + QStringLiteral("/locked");
    make(QStringLiteral("locked/a/ok.xml"), "<a/>");
    make(QStringLiteral("locked/b/secret.xml"), "<a/>");
    // The test folder, and the folders on the way to ok.xml, can be read and entered by everyone,
    // and ok.xml can be read by all, so a run under another user still reaches it. b is shut to
    // everyone.
    QFile::setPermissions(m_dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                             | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    for (const QString &d : QStringList{root, root + QStringLiteral("/a")})
        QFile::setPermissions(d, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                     | QFile::ExeOther | QFile::ReadGroup | QFile::ExeGroup);
    QFile::setPermissions(root + QStringLiteral("/a/ok.xml"), QFile::ReadOwner | QFile::ReadOther | QFile::ReadGroup);
    QFile::setPermissions(root + QStringLiteral("/b"), QFileDevice::Permissions());

    QStringList prefix;
    if (::geteuid() == 0) {
        // Root reads every folder: run it as an unprivileged user.
        prefix = unprivilegedPrefix(QStringLiteral(VARDENIX_CHECK_EXE));
        if (prefix.isEmpty())
            QSKIP("cannot run vardenix-check as an unprivileged user here");
    }
    const Run run = runCheck({root}, {}, prefix);
    // Permissions are restored before any check can return early, so even a failed test leaves a
    // folder that cleanup can remove.
    QFile::setPermissions(root + QStringLiteral("/b"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(run.status, 1);
    // The unreadable folder gets its own line on standard error with the system's reason. The file
    // in a is still checked, and secret.xml is not counted.
    QVERIFY2(run.err.contains(QStringLiteral("%1/b: error: the folder could not be read (Permission denied); its "
                                             "files were not checked\n")
                                  .arg(root)
                                  .toUtf8()),
             run.err.constData());
    QVERIFY(run.err.contains("1 file checked, 1 valid, 0 invalid"));
}

void TestCli::usageErrorsExitWithTwo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");
    QTest::newRow("no path") << QStringList() << QStringLiteral("no PATH given");
    QTest::newRow("unknown option") << QStringList{QStringLiteral("--frobnicate"), QStringLiteral("x")}
                                    << QStringLiteral("Unknown option 'frobnicate'");
    QTest::newRow("bad job count") << QStringList{QStringLiteral("-j"), QStringLiteral("zero"), QStringLiteral("x")}
                                   << QStringLiteral("-j needs a number of jobs");
    QTest::newRow("errors without records") << QStringList{QStringLiteral("--errors"), QStringLiteral("x")}
                                            << QStringLiteral("go with --format records");
    QTest::newRow("records and json") << QStringList{QStringLiteral("--records"), QStringLiteral("--json"),
                                                     QStringLiteral("x")}
                                      << QStringLiteral("one report format at a time, not records and json");
    QTest::newRow("unknown format") << QStringList{QStringLiteral("--format"), QStringLiteral("yaml"), QStringLiteral("x")}
                                    << QStringLiteral("unknown format 'yaml'");
    QTest::newRow("bad colour") << QStringList{QStringLiteral("--color=sometimes"), QStringLiteral("x")}
                                << QStringLiteral("--color takes auto, always or never");
    QTest::newRow("null without a list") << QStringList{QStringLiteral("-0"), QStringLiteral("x")}
                                         << QStringLiteral("-0 (--null) goes with --files-from");
    QTest::newRow("NUL bytes in a list of lines")
        << QStringList{QStringLiteral("--files-from"), QStringLiteral("NULLIST")}
        << QStringLiteral("holds NUL bytes; read lists that find -print0 writes with -0 (--null)");
    QTest::newRow("list that is not there") << QStringList{QStringLiteral("--files-from"), QStringLiteral("/no/list")}
                                            << QStringLiteral("cannot read the list /no/list");
    QTest::newRow("empty folder") << QStringList{QStringLiteral("EMPTY")} << QStringLiteral("no file found");
    QTest::newRow("bad timeout") << QStringList{QStringLiteral("--timeout"), QStringLiteral("0"), QStringLiteral("x")}
                                 << QStringLiteral("--timeout needs a whole number of seconds from 1 to 86400, not '0'");
    QTest::newRow("bad memory size") << QStringList{QStringLiteral("--max-memory"), QStringLiteral("12X"),
                                                    QStringLiteral("x")}
                                     << QStringLiteral("--max-memory needs a size of at least 64M");
    QTest::newRow("memory too small") << QStringList{QStringLiteral("--max-memory"), QStringLiteral("1M"),
                                                     QStringLiteral("x")}
                                      << QStringLiteral("--max-memory needs a size of at least 64M");
}

void TestCli::usageErrorsExitWithTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QDir().mkpath(m_dir->path() + QStringLiteral("/empty"));
    arguments.replaceInStrings(QStringLiteral("EMPTY"), m_dir->path() + QStringLiteral("/empty"));
    // The explicit length of 12 keeps both NUL bytes; built from the literal alone, the array
    // would end at the first one.
    arguments.replaceInStrings(QStringLiteral("NULLIST"),
                               writeTestFile(m_dir->path(), QStringLiteral("nul.list"), QByteArray("a.xml\0b.xml\0", 12)));
    const Run run = runCheck(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
    // A usage error writes no report, only the message on standard error.
    QVERIFY(run.out.isEmpty());
}

void TestCli::helpAndVersion()
{
    Run run = runCheck({QStringLiteral("--help")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains("--files-from"));
    QVERIFY(run.out.contains("Exit status"));
    run = runCheck({QStringLiteral("--version")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.startsWith("vardenix-check "));
}

void TestCli::namedFoldersAreSearchedWhateverTheirName()
{
    const QString project = m_dir->path() + QStringLiteral("/project");
    make(QStringLiteral("project/a.xml"), "<a/>");
    make(QStringLiteral("project/sub/b.xml"), "<a><b></a>");
    make(QStringLiteral("project/.cache/c.xml"), "<c>");
    // Running from inside project with "." makes the reported paths start "./". .cache is hidden
    // and passed by, which leaves a.xml and sub/b.xml.
    Run run = runCheck({QStringLiteral(".")}, {}, {}, project);
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray("./sub/b.xml:1:7: error: Opening and ending tag mismatch: b line 1 and a\n"));
    QVERIFY2(run.err.contains("2 files checked"), run.err.constData());

    // From sub, ".." names the same project folder and finds the same two files.
    run = runCheck({QStringLiteral("..")}, {}, {}, project + QStringLiteral("/sub"));
    QVERIFY2(run.err.contains("2 files checked"), run.err.constData());
    // A hidden folder named on the command line is searched; below it, --hidden decides.
    run = runCheck({QStringLiteral(".cache")}, {}, {}, project);
    QVERIFY2(run.err.contains("1 file checked, 0 valid, 1 invalid"), run.err.constData());
    run = runCheck({QStringLiteral("--hidden"), QStringLiteral(".")}, {}, {}, project);
    QVERIFY2(run.err.contains("3 files checked"), run.err.constData());
    // "<c>" ends before it is closed, so the error is at column 4.
    QVERIFY(run.out.contains("./.cache/c.xml:1:4: error:"));
}

void TestCli::nulSeparatedListsCheckEveryPath()
{
    const QString a = make(QStringLiteral("n/a b.xml"), "<a/>");
    // This name holds a line break, so a list read by lines would split it in two.
    const QString b = make(QStringLiteral("n/new\nline.xml"), "<b>");
    const QString c = make(QStringLiteral("n/c.xml"), "<c/>");
    const QByteArray list = a.toUtf8() + '\0' + b.toUtf8() + '\0' + c.toUtf8() + '\0';
    const Run run = runCheck({QStringLiteral("-0"), QStringLiteral("--files-from"), QStringLiteral("-")}, list);
    QCOMPARE(run.status, 1);
    // The list is split only at NUL bytes, so all three names arrive whole and b is the one
    // invalid file.
    QVERIFY2(run.err.contains("3 files checked, 2 valid, 1 invalid"), run.err.constData());
    // The same list read by lines is refused, not half-read.
    const Run byLines = runCheck({QStringLiteral("--files-from"), QStringLiteral("-")}, list);
    QCOMPARE(byLines.status, 2);
    QVERIFY(byLines.err.contains("use") || byLines.err.contains("-0 (--null)"));
}

void TestCli::standardInputIsADocument()
{
    Run run = runCheck({QStringLiteral("-")}, "<a>\n<b></a>\n");
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, QByteArray("<stdin>:2:4: error: Opening and ending tag mismatch: b line 2 and a\n"));
    run = runCheck({QStringLiteral("--stdin-name"), QStringLiteral("docs/page.xml"), QStringLiteral("--json"),
                    QStringLiteral("-")},
                   "<a><b></a>");
    const QJsonObject o = QJsonDocument::fromJson(run.out.trimmed()).object();
    QCOMPARE(o.value(QStringLiteral("path")).toString(), QStringLiteral("docs/page.xml"));
    QCOMPARE(o.value(QStringLiteral("url")).toString(), QStringLiteral("docs/page.xml"));
    // "<a><b>" are the six bytes before "</a>", which is where filepos points.
    QCOMPARE(o.value(QStringLiteral("filepos")).toInt(), 6);
    // repeated(1) is the single "<ok/>". The 300,000 spaces after it are whitespace after the
    // root, which leaves the document valid.
    run = runCheck({QStringLiteral("-")}, QByteArray("<ok/>").repeated(1) + QByteArray(300000, ' '));
    QCOMPARE(run.status, 0); // more than one read's worth
}

void TestCli::extensionsAddUpAndExcludesLeaveOut()
{
    const QString root = m_dir->path() + QStringLiteral("/ex");
    make(QStringLiteral("ex/a.xml"), "<a>");
    make(QStringLiteral("ex/b.SVG"), "<b>");
    make(QStringLiteral("ex/c.txt"), "<c>");
    make(QStringLiteral("ex/x.generated.xml"), "<d>");
    make(QStringLiteral("ex/node_modules/e.xml"), "<e>");
    make(QStringLiteral("ex/lib/node_modules/f.xml"), "<f>");
    make(QStringLiteral("ex/build/g.xml"), "<g>");
    make(QStringLiteral("ex/build/deep/h.xml"), "<h>");
    make(QStringLiteral("ex/docs/build/i.xml"), "<i>");
    const Run run = runCheck({QStringLiteral("--ext"), QStringLiteral("xml"), QStringLiteral("--ext"),
                              QStringLiteral("svg"), QStringLiteral("--exclude"), QStringLiteral("node_modules"),
                              QStringLiteral("--exclude"), QStringLiteral("build/**"), QStringLiteral("--exclude"),
                              QStringLiteral("*.generated.xml"), root});
    // Every file here is broken, so each file checked gives exactly one line. The name before the
    // first ":", less the root and its slash, is that file.
    QStringList checked;
    for (const QByteArray &line : run.out.split('\n')) {
        if (!line.isEmpty())
            checked.append(QString::fromUtf8(line.left(line.indexOf(':'))).mid(root.size() + 1));
    }
    QCOMPARE(checked, (QStringList{QStringLiteral("a.xml"), QStringLiteral("b.SVG"), QStringLiteral("docs/build/i.xml")}));

    // The same files named one by one, as pre-commit names them: with
    // --force-exclude, the same are left out (the names below the working
    // folder), and a run that leaves out everything has nothing wrong.
    const QStringList named{QStringLiteral("a.xml"), QStringLiteral("b.SVG"), QStringLiteral("c.txt"),
                            QStringLiteral("x.generated.xml"), QStringLiteral("node_modules/e.xml"),
                            QStringLiteral("lib/node_modules/f.xml"), QStringLiteral("build/g.xml"),
                            QStringLiteral("build/deep/h.xml"), QStringLiteral("docs/build/i.xml")};
    const QStringList options{QStringLiteral("--force-exclude"), QStringLiteral("--ext"), QStringLiteral("xml"),
                              QStringLiteral("--ext"), QStringLiteral("svg"), QStringLiteral("--exclude"),
                              QStringLiteral("node_modules"), QStringLiteral("--exclude"), QStringLiteral("build/**"),
                              QStringLiteral("--exclude"), QStringLiteral("*.generated.xml")};
    // Named one by one from root, c.txt is left out as well: with --force-exclude, the --ext
    // filter applies to named files too.
    const Run forced = runCheck(options + named, {}, {}, root);
    QCOMPARE(forced.out, QByteArray("a.xml:1:4: error: Premature end of data in tag a line 1\n"
                                    "b.SVG:1:4: error: Premature end of data in tag b line 1\n"
                                    "docs/build/i.xml:1:4: error: Premature end of data in tag i line 1\n"));
    // With the only named file excluded, nothing is checked and the status is 0, not the usage
    // error an empty folder gives.
    const Run none = runCheck(options + QStringList{QStringLiteral("build/g.xml")}, {}, {}, root);
    QCOMPARE(none.status, 0);
    QVERIFY(none.out.isEmpty());
    // A project's exclusions too, named from a folder below it.
    make(QStringLiteral("ex/.vardenix.toml"), "exclude = [\"build/**\"]\n");
    const Run project = runCheck({QStringLiteral("--force-exclude"), QStringLiteral("../build/g.xml"),
                                  QStringLiteral("../a.xml")}, {}, {}, root + QStringLiteral("/docs"));
    // Paths are printed as they were given, including the "../".
    QCOMPARE(project.out, QByteArray("../a.xml:1:4: error: Premature end of data in tag a line 1\n"));
}

void TestCli::pathsArePrintedAsTheyAreAndCannotForgeLines()
{
    const QString percent = make(QStringLiteral("p/a%1b%2.xml"), "<a><b></a>");
    // The name holds a line break followed by the text of a report line.
    const QString newline = make(QStringLiteral("p/x\nforged.xml:1:1: error: fake"), "<x>");
    // Named on the command line, a file is checked whatever its name.
    const Run run = runCheck({percent, newline});
    const QList<QByteArray> lines = run.out.split('\n');
    QCOMPARE(lines.size(), 3); // two reports and the final empty piece: no forged line
    QVERIFY2(lines[0].startsWith(QByteArray(percent.toUtf8() + ":1:7: error: Opening")), lines[0].constData());
    // The line break is printed as "\n", so the forged text stays inside the file's own line,
    // followed by its real place, 1:4.
    QVERIFY2(lines[1].startsWith(QString(m_dir->path() + QStringLiteral("/p/x\\nforged.xml:1:1: error: fake:1:4: error: "))
                                     .toUtf8()),
             lines[1].constData());
    // JSON gives the exact name.
    const Run json = runCheck({QStringLiteral("--json"), newline});
    // Unlike the line report, the JSON path is the exact name, line break included.
    QCOMPARE(QJsonDocument::fromJson(json.out.trimmed()).object().value(QStringLiteral("path")).toString(), newline);
}

void TestCli::githubAnnotationsAreEscaped()
{
    const QString bad = make(QStringLiteral("g/a,b:c%.xml"), "<a>\n<b></a>");
    make(QStringLiteral("g/ok.xml"), "<ok/>");
    const Run run = runCheck({QStringLiteral("--format"), QStringLiteral("github"), m_dir->path() + QStringLiteral("/g")});
    QCOMPARE(run.status, 1);
    QString expectedFile = bad;
    // "%" is escaped first, so the "%" that the other two escapes bring in is not escaped a second
    // time. ":" and "," would otherwise split the annotation's properties.
    expectedFile.replace(QLatin1Char('%'), QLatin1String("%25")).replace(QLatin1Char(','), QLatin1String("%2C"))
        .replace(QLatin1Char(':'), QLatin1String("%3A"));
    // The whole output is one annotation line, for the invalid file; ok.xml gives none.
    QCOMPARE(QString::fromUtf8(run.out),
             QStringLiteral("::error file=%1,line=2,col=4,title=XML not well-formed (error 76)::Opening and ending tag "
                            "mismatch: b line 2 and a\n")
                 .arg(expectedFile));
}

void TestCli::sarifIsValidAgainstTheSchema()
{
    const QString bad = make(QStringLiteral("s/bad file.xml"), "<a>\n  <b></a>");
    make(QStringLiteral("s/ok.xml"), "<ok/>");
    const QString missing = m_dir->path() + QStringLiteral("/s/missing.xml");
    const QString report = m_dir->path() + QStringLiteral("/report.sarif");
    // -o writes the report to a file, so standard output stays empty.
    const Run run = runCheck({QStringLiteral("-f"), QStringLiteral("sarif"), QStringLiteral("-o"), report,
                              m_dir->path() + QStringLiteral("/s"), missing});
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QJsonObject log = QJsonDocument::fromJson(file.readAll()).object();
    QCOMPARE(log.value(QStringLiteral("version")).toString(), QStringLiteral("2.1.0"));
    const QJsonObject run0 = log.value(QStringLiteral("runs")).toArray().at(0).toObject();
    const QJsonObject driver = run0.value(QStringLiteral("tool")).toObject().value(QStringLiteral("driver")).toObject();
    QCOMPARE(driver.value(QStringLiteral("name")).toString(), QStringLiteral("vardenix-check"));
    QVERIFY(!driver.value(QStringLiteral("version")).toString().isEmpty());
    const QJsonArray results = run0.value(QStringLiteral("results")).toArray();
    // The bad file and missing.xml get one result each, and ok.xml gets none.
    QCOMPARE(results.size(), 2); // one per invalid file
    const QJsonObject location = results.at(0).toObject().value(QStringLiteral("locations")).toArray().at(0).toObject()
                                     .value(QStringLiteral("physicalLocation")).toObject();
    QCOMPARE(location.value(QStringLiteral("artifactLocation")).toObject().value(QStringLiteral("uri")).toString(),
             QStringLiteral("file://") + QString::fromLatin1(QUrl::toPercentEncoding(bad, "/")));
    QCOMPARE(location.value(QStringLiteral("region")).toObject().value(QStringLiteral("startLine")).toInt(), 2);
    QCOMPARE(location.value(QStringLiteral("region")).toObject().value(QStringLiteral("startColumn")).toInt(), 6);
    QVERIFY(!results.at(0).toObject().value(QStringLiteral("message")).toObject().value(QStringLiteral("text"))
                 .toString().contains(QLatin1Char('\n')));

    // Against the schema, with Debian's python3-jsonschema.
    const auto validate = [](const QString &sarif) {
        return runProgram(QStringLiteral(VARDENIX_PYTHON),
                          {QStringLiteral(VARDENIX_SOURCE_DIR "/tests/sarif/validate-sarif.py"), sarif});
    };
    const Run valid = validate(report);
    // The validator script signals the missing library with status 3 and a rejected report with 1.
    if (valid.status == 3)
        QSKIP("python3-jsonschema is not installed: the report's shape was checked, not its schema");
    QVERIFY2(valid.status == 0, valid.out.constData());
    // The validator does reject what breaks the schema.
    const QString broken = writeTestFile(m_dir->path(), QStringLiteral("broken.sarif"),
                                         "{\"version\":\"2.1.0\",\"runs\":[{\"results\":[]}]}");
    QCOMPARE(validate(broken).status, 1);
}

void TestCli::junitAndCheckstyleAreXmlWithOneEntryPerFile()
{
    make(QStringLiteral("x/1 ok.xml"), "<ok/>");
    // The names hold "&", "<" and a control byte, which XML must escape or cannot hold at all.
    make(QStringLiteral("x/2 bad&<.xml"), "<a><b></a>");
    make(QStringLiteral("x/3 ctl\x01.xml"), "<c>");
    for (const QString &format : QStringList{QStringLiteral("junit"), QStringLiteral("checkstyle")}) {
        const Run run = runCheck({QStringLiteral("--format"), format, m_dir->path() + QStringLiteral("/x")});
        QCOMPARE(run.status, 1);
        QXmlStreamReader xml(run.out);
        QStringList names;
        int failures = 0;
        QString root;
        QXmlStreamAttributes rootAttributes;
        while (!xml.atEnd()) {
            // Skips everything but start elements; the first start element is taken as the root.
            if (xml.readNext() != QXmlStreamReader::StartElement)
                continue;
            if (root.isEmpty()) {
                root = xml.name().toString();
                rootAttributes = xml.attributes();
            } else if (xml.name() == QLatin1String("testcase") || xml.name() == QLatin1String("file")) {
                names.append(xml.attributes().value(QLatin1String("name")).toString());
            } else if (xml.name() == QLatin1String("failure") || xml.name() == QLatin1String("error")) {
                ++failures;
                QVERIFY(!xml.attributes().value(QLatin1String("message")).contains(QLatin1Char('\n')));
            }
        }
        QVERIFY2(!xml.hasError(), qPrintable(format + QLatin1String(": ") + xml.errorString()));
        // The three entries come in name order, so index 1 is "2 bad" and index 2 is "3 ctl".
        QCOMPARE(names.size(), 3);
        QCOMPARE(names[1], m_dir->path() + QStringLiteral("/x/2 bad&<.xml"));
        QCOMPARE(names[2], m_dir->path() + QStringLiteral("/x/3 ctl\\x01.xml")); // XML cannot hold the byte itself
        // "2 bad" and "3 ctl" are broken and "1 ok" is not, which makes two failures.
        QCOMPARE(failures, 2);
        if (format == QLatin1String("junit")) {
            QCOMPARE(root, QStringLiteral("testsuite"));
            QCOMPARE(rootAttributes.value(QLatin1String("tests")).toString(), QStringLiteral("3"));
            QCOMPARE(rootAttributes.value(QLatin1String("failures")).toString(), QStringLiteral("2"));
        } else {
            QCOMPARE(root, QStringLiteral("checkstyle"));
        }
    }
}

void TestCli::sharesAndPipelinesAddUpToTheWholeRun()
{
    // Thirty files are spread over four folders. Those with i % 7 == 3 (3, 10, 17 and 24) are
    // unclosed, and they are the four malformed ones.
    for (int i = 0; i < 30; ++i)
        make(QStringLiteral("split/d%1/f%2.xml").arg(i % 4).arg(i), i % 7 == 3 ? QByteArray("<a>") : QByteArray("<a/>"));
    const QString out = m_dir->path() + QStringLiteral("/summaries");
    QDir().mkpath(out);
    // Each summary's counts, added up; and the JSON lines, sorted.
    const auto sum = [&](const QStringList &files) {
        QMap<QString, qint64> total;
        for (const QString &file : files) {
            const QJsonObject o = QJsonDocument::fromJson(readAll(file)).object();
            for (const char *key : {"files", "valid", "noSchema", "invalid", "malformed", "schemaProblem"})
                total[QLatin1String(key)] += o.value(QLatin1String(key)).toInteger();
        }
        return total;
    };
    // Lines are sorted before comparing, because shares and pipeline pieces produce the same lines
    // in another order.
    const auto sortedLines = [](const QByteArray &text) {
        QList<QByteArray> lines = text.trimmed().split('\n');
        std::sort(lines.begin(), lines.end());
        return lines;
    };
    const Run whole = runCheck({QStringLiteral("--json"), QStringLiteral("--summary-out"), out + QStringLiteral("/whole.json"),
                                QStringLiteral("split")},
                               {}, {}, m_dir->path());
    const auto expected = sum({out + QStringLiteral("/whole.json")});
    QCOMPARE(expected.value(QStringLiteral("files")), 30);
    QCOMPARE(expected.value(QStringLiteral("malformed")), 4);

    // Three shares: every file in one of them.
    QByteArray shareLines;
    QStringList shareSummaries;
    for (int k = 1; k <= 3; ++k) {
        shareSummaries << out + QStringLiteral("/share-%1.json").arg(k);
        // --shard k/3 for k from 1 to 3. The summed counts and the sorted lines must match the
        // whole run, so every file falls in exactly one share.
        shareLines += runCheck({QStringLiteral("--json"), QStringLiteral("--shard"), QStringLiteral("%1/3").arg(k),
                                QStringLiteral("--summary-out"), shareSummaries.last(), QStringLiteral("split")},
                               {}, {}, m_dir->path())
                          .out;
    }
    QCOMPARE(sum(shareSummaries), expected);
    QCOMPARE(sortedLines(shareLines), sortedLines(whole.out));

    // The README's pipeline for more than one machine's worth of files.
    if (QStandardPaths::findExecutable(QStringLiteral("parallel")).isEmpty())
        QSKIP("GNU parallel is not installed (the test set-up installs Debian's)");
    // The prefix puts a shell in front of the executable, which the script reads as "$0". parallel
    // hands each piece seven NUL-ended paths, and {#} gives each piece's summary its own number.
    const Run piped = runCheck(
        {}, {}, {QStringLiteral("/bin/sh"), QStringLiteral("-c"),
                 QStringLiteral("find split -name '*.xml' -print0 | parallel --pipe --recend '\\0' -N 7 \"$0\" -q -0 --files-from - "
                                "--format json --summary-out '%1/piece-{#}.json'").arg(out)},
        m_dir->path());
    QStringList pieces;
    for (const QString &name : QDir(out).entryList({QStringLiteral("piece-*.json")}))
        pieces << out + QLatin1Char('/') + name;
    // Thirty paths at seven per piece make pieces of 7, 7, 7, 7 and 2: five summaries.
    QCOMPARE(pieces.size(), 5);
    QCOMPARE(sum(pieces), expected);
    QCOMPARE(sortedLines(piped.out), sortedLines(whole.out));
}

void TestCli::gitlabFingerprintsAreStable()
{
    make(QStringLiteral("gl/a.xml"), "<a><b></a>");
    make(QStringLiteral("gl/b.xml"), "<a><b></a>");
    const QStringList arguments = {QStringLiteral("-f"), QStringLiteral("gitlab"), m_dir->path() + QStringLiteral("/gl")};
    const Run first = runCheck(arguments);
    // Rewrites a.xml with the same content two lines lower, so only its place changes between the
    // runs.
    make(QStringLiteral("gl/a.xml"), "\n\n<a><b></a>"); // the same fault, two lines lower
    const Run second = runCheck(arguments);
    const QJsonArray one = QJsonDocument::fromJson(first.out).array();
    const QJsonArray two = QJsonDocument::fromJson(second.out).array();
    QCOMPARE(one.size(), 2);
    QCOMPARE(two.size(), 2);
    const auto fingerprint = [](const QJsonArray &a, int i) {
        return a.at(i).toObject().value(QStringLiteral("fingerprint")).toString();
    };
    QCOMPARE(fingerprint(one, 0), fingerprint(two, 0));
    // The same fault and the same text in another file give a different fingerprint, so the file
    // takes part in it.
    QVERIFY(fingerprint(one, 0) != fingerprint(one, 1));
    const QJsonObject issue = two.at(0).toObject();
    QCOMPARE(issue.value(QStringLiteral("location")).toObject().value(QStringLiteral("lines")).toObject()
                 .value(QStringLiteral("begin")).toInt(), 3);
    QVERIFY(!issue.value(QStringLiteral("description")).toString().isEmpty());
    QCOMPARE(issue.value(QStringLiteral("severity")).toString(), QStringLiteral("major"));
}

void TestCli::recordsFormatIsTheOldRecordsOption()
{
    make(QStringLiteral("r/a.xml"), "<a/>");
    make(QStringLiteral("r/b.xml"), "<a><b></a>");
    const QString folder = m_dir->path() + QStringLiteral("/r");
    const Run old = runCheck({QStringLiteral("--records"), QStringLiteral("--errors"), folder});
    const Run now = runCheck({QStringLiteral("--format"), QStringLiteral("records"), QStringLiteral("--errors"), folder});
    // The format option and the older --records option must give byte-identical output.
    QCOMPARE(now.out, old.out);
    QVERIFY(now.out.contains("\r\nDocument URL: "));
}

void TestCli::quietColourAndOutputFile()
{
    const QString bad = make(QStringLiteral("q/bad.xml"), "<a><b></a>");
    Run run = runCheck({QStringLiteral("-q"), bad});
    QCOMPARE(run.status, 1);
    // -q leaves standard error empty even when a file is invalid.
    QVERIFY(run.err.isEmpty());
    run = runCheck({bad});
    QVERIFY(!run.err.contains('\r')); // no progress line where standard error is no terminal
    QVERIFY(!run.out.contains('\x1b'));
    run = runCheck({QStringLiteral("--color=always"), bad});
    // The place is bold and "error:" is bold red, each reset after it; the reason stays plain.
    QCOMPARE(run.out, QByteArray("\x1b[1m" + bad.toUtf8() + ":1:7:\x1b[0m \x1b[1;31merror:\x1b[0m Opening and ending "
                                 "tag mismatch: b line 1 and a\n"));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // NO_COLOR switches colour off under --color=auto.
    env.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
    run = runCheck({QStringLiteral("--color=auto"), bad}, {}, {}, {}, env);
    QVERIFY(!run.out.contains('\x1b'));

    const QString report = m_dir->path() + QStringLiteral("/out/report.txt");
    QDir().mkpath(m_dir->path() + QStringLiteral("/out"));
    run = runCheck({QStringLiteral("--output"), report, bad});
    QCOMPARE(run.status, 1);
    QVERIFY(run.out.isEmpty());
    QFile file(report);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QVERIFY(file.readAll().startsWith(QByteArray(bad.toUtf8() + ":1:7: error:")));
    // A report in a folder that does not exist is a usage error, status 2, with nothing checked.
    run = runCheck({QStringLiteral("--output"), m_dir->path() + QStringLiteral("/nowhere/r.txt"), bad});
    QCOMPARE(run.status, 2);
    QVERIFY(run.err.contains("does not exist"));
}

// A real repository: sources, pictures and the reports of earlier runs
// beside its XML. Only the XML family is checked, never the run's own
// report and record files; a name no record can hold is written escaped and
// said so; under a memory limit the run starts the workers it can.
void TestCli::aRepositoryIsSearchedForItsXmlAlone()
{
    const QString repo = m_dir->path() + QStringLiteral("/repo");
    make(QStringLiteral("repo/src/main.cpp"), "int main() {}\n");
    make(QStringLiteral("repo/src/logo.png"), QByteArray("\x89PNG\r\n\x1a\n", 8));
    make(QStringLiteral("repo/README"), "words\n");
    make(QStringLiteral("repo/doc/manual.dbk"), "<book/>");
    make(QStringLiteral("repo/icons/a.SVG"), "<svg/>");
    make(QStringLiteral("repo/ui/form.ui"), "<ui/>");
    make(QStringLiteral("repo/pom.xml"), "<project/>");
    // Endings other formats share: taken when the file begins as XML does.
    make(QStringLiteral("repo/web/app.ts"), "export const x = 1;\n");
    // de.ts has leading bytes, a blank line and indentation before its first element, and still
    // counts as XML. app.ts and Info.plist do not begin as XML and are passed by.
    make(QStringLiteral("repo/i18n/de.ts"), "\xEF\xBB\xBF\n  <TS version=\"2.1\"/>");
    make(QStringLiteral("repo/mac/Info.plist"), "bplist00\xD1\x01\x02");
    const QStringList family = {QStringLiteral("doc/manual.dbk"), QStringLiteral("i18n/de.ts"),
                                QStringLiteral("icons/a.SVG"), QStringLiteral("pom.xml"), QStringLiteral("ui/form.ui")};
    // The JSON paths start with "./", which mid(2) drops. Sorting then gives the order of the
    // family list.
    const auto checked = [&](const Run &run) {
        QStringList names;
        for (const QByteArray &line : run.out.split('\n')) {
            if (line.isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            names.append(o.value(QStringLiteral("path")).toString().mid(2));
        }
        names.sort();
        return names;
    };
    // The XML family alone; "*" every file.
    Run run = runCheck({QStringLiteral("--json"), QStringLiteral(".")}, {}, {}, repo);
    QCOMPARE(run.status, 0);
    // Status 0: the five files of the family are all valid.
    QCOMPARE(checked(run), family);
    run = runCheck({QStringLiteral("--json"), QStringLiteral("--ext"), QStringLiteral("*"), QStringLiteral(".")}, {},
                   {}, repo);
    QCOMPARE(run.status, 1);
    // "*" takes all ten files, and the ones that are not XML set the status to 1.
    QCOMPARE(checked(run).size(), 10);

    // Its own reports, earlier and now, temporary or final, are never checked.
    QDir().mkpath(repo + QStringLiteral("/out"));
    for (const char *format : {"sarif", "junit", "checkstyle"}) {
        for (int round = 0; round < 2; ++round) {
            // Each format writes out/report.xml inside the repository with --ext xml, twice. The
            // second run finds the first run's report, and still only pom.xml is counted.
            run = runCheck({QStringLiteral("--format"), QString::fromLatin1(format), QStringLiteral("-o"),
                            QStringLiteral("out/report.xml"), QStringLiteral("--ext"), QStringLiteral("xml"),
                            QStringLiteral(".")},
                           {}, {}, repo);
            QVERIFY2(run.status == 0, run.err.constData());
            QVERIFY2(run.err.contains("1 file checked, 1 valid"), run.err.constData());
        }
    }
    // An earlier report under the same name is already there before the records run.
    make(QStringLiteral("repo/out/report.xml"), "<old/>");
    run = runCheck({QStringLiteral("--format"), QStringLiteral("records"), QStringLiteral("--valid-out"),
                    QStringLiteral("out/report.xml"), QStringLiteral(".")},
                   {}, {}, repo);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QByteArray()); // the invalid list, on standard output, is empty
    // The valid list written to out/report.xml does not name the file itself.
    QVERIFY(!readAll(repo + QStringLiteral("/out/report.xml")).contains("out/report.xml"));

    // A name with a line break: written escaped, said so, a failure only
    // when asked for.
    make(QStringLiteral("repo/x\r\nforged.xml"), "<x/>");
    run = runCheck({QStringLiteral("--records"), QStringLiteral("--invalid-out"), QStringLiteral("out/invalid.txt"),
                    QStringLiteral("x\r\nforged.xml")},
                   {}, {}, repo);
    QCOMPARE(run.status, 0);
    // The only list file is the invalid one and this file is valid, so its name goes to standard
    // output with "\r\n" written as escapes. The status stays 0.
    QCOMPARE(run.out, QByteArray("x\\r\\nforged.xml\r\n"));
    QVERIFY2(run.err.contains("x\\r\\nforged.xml: a file name with a line break cannot be one record"),
             run.err.constData());
    run = runCheck({QStringLiteral("--records"), QStringLiteral("--strict-names"), QStringLiteral("x\r\nforged.xml")},
                   {}, {}, repo);
    // --strict-names turns such a name into a usage error.
    QCOMPARE(run.status, 2);

    // Under a memory limit, as many workers as can be started.
    const Run limited = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("ulimit -v 200000 && exec \"$0\" -j 32 -q --ext '*' ."),
         QStringLiteral(VARDENIX_CHECK_EXE)},
        {{}, {}, repo, {}});
    // The status is 1 from the non-XML files that --ext '*' takes in.
    QVERIFY2(limited.status == 1, limited.err.constData());
    // This is the text an uncaught C++ exception prints as the program ends.
    QVERIFY(!limited.err.contains("terminate called"));
    QVERIFY2(limited.err.contains("could be started"), limited.err.constData());
    // Fewer files than --jobs is no shortage of workers.
    run = runCheck({QStringLiteral("-j"), QStringLiteral("32"), QStringLiteral("pom.xml"), QStringLiteral("ui/form.ui")},
                   {}, {}, repo);
    QCOMPARE(run.status, 0);
    QVERIFY2(!run.err.contains("could be started"), run.err.constData());
}

// The README's examples, as a user types them, in a folder that holds the
// files they name and, the second time round, the reports they wrote.
void TestCli::readmeExamplesRunAsPrinted()
{
    QFile readme(QStringLiteral(VARDENIX_SOURCE_DIR "/README.md"));
    QVERIFY(readme.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(readme.readAll());
    const qsizetype section = text.indexOf(QStringLiteral("## vardenix-check"));
    // Takes the first sh block after the "## vardenix-check" heading; 6 skips the "```sh\n" fence
    // line.
    const qsizetype start = text.indexOf(QStringLiteral("```sh\n"), section) + 6;
    // Each non-empty line is one example, run through a shell as it was typed.
    const QStringList examples = text.mid(start, text.indexOf(QStringLiteral("```"), start) - start)
                                     .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QVERIFY(examples.size() >= 5);
    const QString folder = m_dir->path() + QStringLiteral("/project");
    // These are the files and folders that the examples name.
    for (const char *file : {"page.xml", "docs/page.xml", "src/a.xml", "src/node_modules/b.xml", "src/build/c.xml",
                             "DIR/d.xml", "DIR/sub/e.svg"})
        make(QStringLiteral("project/") + QLatin1String(file), "<a/>");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Puts the build folder first on PATH, so "vardenix-check" in the examples is the built one.
    environment.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(VARDENIX_CHECK_EXE)).absolutePath()
                                                   + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // The second round runs in a folder that already holds the reports the first round wrote.
    for (int round = 0; round < 2; ++round) {
        for (const QString &example : examples) {
            const Run run = runProgram(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), example},
                                       {{}, {}, folder, environment});
            QVERIFY2(run.status == 0, qPrintable(example + QLatin1Char('\n') + QString::fromUtf8(run.out + run.err)));
            // No file whose name contains ".vardenix" may be left in the folder after any example.
            const QStringList hidden = QDir(folder).entryList(QDir::Files | QDir::Hidden).filter(QStringLiteral(".vardenix"));
            QVERIFY2(hidden.isEmpty(), qPrintable(hidden.join(QLatin1Char(' '))));
        }
    }
}

void TestCli::preCommitChecksTheFamilyAndLeavesOutTheExcluded()
{
    const QString preCommit = QStandardPaths::findExecutable(QStringLiteral("pre-commit"));
    const QString git = QStandardPaths::findExecutable(QStringLiteral("git"));
    if (preCommit.isEmpty() || git.isEmpty())
        QSKIP("pre-commit or git is not installed (the test set-up installs Debian's)");
    const QString source = QStringLiteral(VARDENIX_SOURCE_DIR);
    const QByteArray hooks = readAll(source + QStringLiteral("/.pre-commit-hooks.yaml"));
    const QByteArray readme = readAll(source + QStringLiteral("/README.md"));

    // One pattern in the hooks and the README, naming the family that --help
    // lists for a folder search, no more and no less.
    const QRegularExpression filesLine(QStringLiteral("files: '([^']+)'"));
    // Counts distinct patterns, so the hooks file and the README may repeat the same one but not
    // differ.
    QSet<QString> patterns;
    for (const QByteArray &text : {hooks, readme}) {
        for (auto it = filesLine.globalMatch(QString::fromUtf8(text)); it.hasNext();)
            patterns.insert(it.next().captured(1));
    }
    QCOMPARE(patterns.size(), 1);
    const QString pattern = *patterns.begin();
    // The pattern must have the form (?i)\.(a|b|...)$ with lowercase endings; capture 1 holds the
    // list of endings.
    const QRegularExpressionMatch endings = QRegularExpression(QStringLiteral("^\\(\\?i\\)\\\\\\.\\(([a-z0-9|]+)\\)\\$$")).match(pattern);
    QVERIFY2(endings.hasMatch(), qPrintable(pattern));
    const QStringList inPattern = endings.captured(1).split(QLatin1Char('|'));
    // simplified() joins the help's lines, so the family list may wrap across lines.
    const QString help = QString::fromUtf8(runCheck({QStringLiteral("--help")}).out).simplified();
    const qsizetype family = help.indexOf(QLatin1String("the XML family: "));
    QVERIFY(family > 0);
    // 16 skips "the XML family: ", and the list ends at the first character that is not a
    // lowercase letter, digit, comma or space.
    QString listed = help.mid(family + 16);
    listed = listed.left(listed.indexOf(QRegularExpression(QStringLiteral("[^a-z0-9, ]"))));
    QStringList inHelp = listed.remove(QLatin1Char(' ')).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // Compared as sets, so order and repeats do not matter.
    QCOMPARE(QSet<QString>(inPattern.begin(), inPattern.end()), QSet<QString>(inHelp.begin(), inHelp.end()));

    // A scratch repository: a broken file of every ending, a good one, a
    // TypeScript source, and a broken file in a folder the project excludes.
    const QString repository = m_dir->path() + QStringLiteral("/repository");
    for (const QString &ending : inPattern)
        make(QStringLiteral("repository/broken.") + ending, "<a");
    make(QStringLiteral("repository/ok.xml"), "<a/>");
    make(QStringLiteral("repository/code.ts"), "const a: number = 1;\n");
    make(QStringLiteral("repository/excluded/broken.xml"), "<a");
    make(QStringLiteral("repository/.vardenix.toml"), "exclude = [\"excluded/**\"]\n");
    // The README's configuration, as printed.
    const qsizetype block = readme.indexOf("```yaml\nrepos:\n  - repo: local");
    QVERIFY(block > 0);
    // 8 skips the "```yaml\n" fence, keeping the block from "repos:" up to the closing fence.
    const QByteArray config = readme.mid(block + 8, readme.indexOf("```", block + 8) - block - 8);
    make(QStringLiteral("repository/.pre-commit-config.yaml"), config);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PATH"), QFileInfo(QStringLiteral(VARDENIX_CHECK_EXE)).absolutePath()
                                                   + QLatin1Char(':') + environment.value(QStringLiteral("PATH")));
    // PRE_COMMIT_HOME sits in the test folder, so pre-commit's cache is made and removed with that
    // folder.
    environment.insert(QStringLiteral("PRE_COMMIT_HOME"), m_dir->path() + QStringLiteral("/pre-commit-home"));
    const auto inRepository = [&](const QString &program, const QStringList &arguments) {
        return runProgram(program, arguments, {{}, {}, repository, environment});
    };
    // pre-commit's --all-files works on the files git tracks, so the repository is created and
    // everything in it staged.
    QCOMPARE(inRepository(git, {QStringLiteral("init"), QStringLiteral("-q")}).status, 0);
    QCOMPARE(inRepository(git, {QStringLiteral("add"), QStringLiteral("-A")}).status, 0);
    const auto expectFindings = [&](const ProgramRun &run) {
        QCOMPARE(run.status, 1);
        for (const QString &ending : inPattern)
            QVERIFY2(run.out.contains(QByteArray("broken." + ending.toUtf8() + ":1:3: error: ")), run.out.constData());
        // The excluded folder, the TypeScript source and the good file must not appear in the
        // output.
        QVERIFY2(!run.out.contains("excluded/") && !run.out.contains("code.ts") && !run.out.contains("ok.xml"),
                 run.out.constData());
    };
    expectFindings(inRepository(preCommit, {QStringLiteral("run"), QStringLiteral("--all-files")}));

    // This repository's own hooks, from its sources at their last commit.
    const ProgramRun head = runProgram(git, {QStringLiteral("-C"), source, QStringLiteral("rev-parse"), QStringLiteral("HEAD")});
    if (head.status != 0)
        QSKIP("the sources are not a git work tree");
    // Replaces the configuration with one that takes the hooks from these sources at HEAD, and
    // stages it again before running.
    make(QStringLiteral("repository/.pre-commit-config.yaml"),
         "repos:\n  - repo: " + source.toUtf8() + "\n    rev: " + head.out.trimmed() + "\n    hooks:\n      - id: vardenix-check\n");
    QCOMPARE(inRepository(git, {QStringLiteral("add"), QStringLiteral("-A")}).status, 0);
    expectFindings(inRepository(preCommit, {QStringLiteral("run"), QStringLiteral("--all-files")}));
}

QTEST_MAIN(TestCli)

#include "tst_cli.moc"
