// vardenix-check, run as users run it: the built executable on real files.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <unistd.h>

using namespace vardenix;
using namespace vardenix::test;

namespace {

struct Run
{
    int status = -1;
    QByteArray out;
    QByteArray err;
};

Run runCheck(const QStringList &arguments, const QByteArray &input = {}, const QStringList &prefix = {})
{
    QProcess process;
    if (prefix.isEmpty()) {
        process.start(QStringLiteral(VARDENIX_CHECK_EXE), arguments);
    } else {
        process.start(prefix.first(), prefix.mid(1) + QStringList{QStringLiteral(VARDENIX_CHECK_EXE)} + arguments);
    }
    process.waitForStarted();
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace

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
    void recordsAreWhatTheWindowSaves();
    void recordsGoToStandardOutputWithoutFiles();
    void filesFromTakesOddNames();
    void aMissingPathIsAnInvalidFile();
    void anUnreadableFolderIsReportedAndTheRestChecked();
    void usageErrorsExitWithTwo_data();
    void usageErrorsExitWithTwo();
    void helpAndVersion();

private:
    QString make(const QString &relative, const QByteArray &content);

    WindowFixture m_fx;
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
};

void TestCli::initTestCase()
{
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
    make(QStringLiteral("mixed/~c.xml"), "<broken");
    make(QStringLiteral("mixed/sub/d.txt"), "<d/>");
    make(QStringLiteral("mixed/.hidden/e.xml"), "<broken");
    Run run = runCheck({m_dir->path() + QStringLiteral("/mixed")});
    QCOMPARE(run.status, 1);
    QCOMPARE(run.out, (bad + QStringLiteral(":1:11: error: Opening and ending tag mismatch: b line 1 and a\n")).toUtf8());
    QVERIFY2(run.err.contains("3 files checked, 2 valid, 1 invalid"), run.err.constData());

    make(QStringLiteral("good/a.xml"), "<a/>");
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
    Run run = runCheck({QStringLiteral("--ext"), QStringLiteral("xml"), m_dir->path() + QStringLiteral("/ext")});
    QCOMPARE(run.status, 0);
    QVERIFY(run.err.contains("1 files checked"));
    run = runCheck({QStringLiteral("--ext"), QStringLiteral("xml"), file});
    QCOMPARE(run.status, 1);
}

void TestCli::orderIsKeptWhateverTheJobs()
{
    QStringList expected;
    for (int i = 0; i < 300; ++i) {
        // Sizes differ a lot, so that checks finish out of order.
        const QByteArray body = i % 7 == 0 ? QByteArray("<a>") : "<a>" + QByteArray((i % 13) * 20000, 'x') + "</a>";
        expected << make(QStringLiteral("order/%1.xml").arg(i, 3, 10, QLatin1Char('0')), body);
    }
    const Run one = runCheck({QStringLiteral("--json"), QStringLiteral("-j"), QStringLiteral("1"),
                              m_dir->path() + QStringLiteral("/order")});
    const Run four = runCheck({QStringLiteral("--json"), QStringLiteral("-j"), QStringLiteral("4"),
                               m_dir->path() + QStringLiteral("/order")});
    QCOMPARE(one.status, 1);
    QCOMPARE(four.status, 1);
    QCOMPARE(four.out, one.out);
    const QList<QByteArray> lines = one.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 300);
    for (int i = 0; i < 300; ++i)
        QCOMPARE(QJsonDocument::fromJson(lines[i]).object().value(QStringLiteral("path")).toString(), expected[i]);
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
    QCOMPARE(b.value(QStringLiteral("reason")).toString(), QStringLiteral("Entity 'foo' not defined\n"));
    QCOMPARE(b.value(QStringLiteral("line")).toInt(), 3);
    QCOMPARE(b.value(QStringLiteral("linepos")).toInt(), 11);
    QCOMPARE(b.value(QStringLiteral("filepos")).toInt(), 39);
    QCOMPARE(b.value(QStringLiteral("srcText")).toString(), QStringLiteral("  <x>&foo;</x>"));
    QCOMPARE(b.value(QStringLiteral("url")).toString(), bad);
    const QJsonObject g = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(g.value(QStringLiteral("valid")).toBool(), true);
    QCOMPARE(g.value(QStringLiteral("errorCode")).toInt(), 0);
}

void TestCli::recordsAreWhatTheWindowSaves()
{
    const QString folder = m_dir->path() + QStringLiteral("/rec");
    QStringList files;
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
    platform.expectSaveFileName(m_dir->path() + QStringLiteral("/window-valid.txt"));
    form.PushButton6->click();
    platform.expectSaveFileName(m_dir->path() + QStringLiteral("/window-invalid.txt"));
    form.PushButton1->click();
    m_fx.form.reset();
    VERIFY_SCRIPT_FOLLOWED(platform);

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
        QVERIFY(!expected.isEmpty());
        QCOMPARE(cli.readAll(), expected);
    }
}

void TestCli::recordsGoToStandardOutputWithoutFiles()
{
    const QString good = make(QStringLiteral("s/a.xml"), "<a/>");
    const QString bad = make(QStringLiteral("s/b.xml"), "<a>");
    const Run run = runCheck({QStringLiteral("--records"), bad, good});
    QCOMPARE(run.out, (good + QStringLiteral("\r\n") + bad + QStringLiteral("\r\n")).toUtf8());
}

void TestCli::filesFromTakesOddNames()
{
    const QStringList names = {QStringLiteral("with space.xml"), QStringLiteral("-dash.xml"),
                               QStringLiteral("ünïcödé 東京.xml"), QStringLiteral("quote'\"s.xml")};
    QByteArray list;
    QStringList paths;
    for (const QString &n : names) {
        paths << make(QStringLiteral("odd/") + n, "<a/>");
        list += QFile::encodeName(paths.last()) + '\n';
    }
    list += "\n"; // empty lines are skipped
    const QString listFile = make(QStringLiteral("list.txt"), list);

    for (const QString &from : {listFile, QStringLiteral("-")}) {
        const Run run = runCheck({QStringLiteral("--json"), QStringLiteral("--files-from"), from},
                                 from == QLatin1String("-") ? list : QByteArray());
        QCOMPARE(run.status, 0);
        const QList<QByteArray> lines = run.out.trimmed().split('\n');
        QCOMPARE(lines.size(), names.size());
        for (int i = 0; i < names.size(); ++i) {
            const QJsonObject o = QJsonDocument::fromJson(lines[i]).object();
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
    QCOMPARE(run.out, (missing + QStringLiteral(": error: No such file or directory\n")).toUtf8());
}

void TestCli::anUnreadableFolderIsReportedAndTheRestChecked()
{
    const QString root = m_dir->path() + QStringLiteral("/locked");
    make(QStringLiteral("locked/a/ok.xml"), "<a/>");
    make(QStringLiteral("locked/b/secret.xml"), "<a/>");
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
    QFile::setPermissions(root + QStringLiteral("/b"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(QStringLiteral("%1/b: error: the folder could not be read (Permission denied); its "
                                             "files were not checked\n")
                                  .arg(root)
                                  .toUtf8()),
             run.err.constData());
    QVERIFY(run.err.contains("1 files checked, 1 valid, 0 invalid"));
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
                                            << QStringLiteral("go with --records");
    QTest::newRow("records and json") << QStringList{QStringLiteral("--records"), QStringLiteral("--json"),
                                                     QStringLiteral("x")}
                                      << QStringLiteral("cannot be used together");
    QTest::newRow("list that is not there") << QStringList{QStringLiteral("--files-from"), QStringLiteral("/no/list")}
                                            << QStringLiteral("cannot read the list /no/list");
    QTest::newRow("empty folder") << QStringList{QStringLiteral("EMPTY")} << QStringLiteral("no file found");
}

void TestCli::usageErrorsExitWithTwo()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);
    QDir().mkpath(m_dir->path() + QStringLiteral("/empty"));
    arguments.replaceInStrings(QStringLiteral("EMPTY"), m_dir->path() + QStringLiteral("/empty"));
    const Run run = runCheck(arguments);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(message.toUtf8()), run.err.constData());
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

QTEST_MAIN(TestCli)

#include "tst_cli.moc"
