// Vardenix as a Linux desktop program: the installed layout and where an
// installed program finds its files, its command line, and the files that
// tell the desktop, the manual and the shells about it (each checked against
// the program's own --help, so that none can drift from it).
#include "app/AppFiles.h"
#include "app/CommandLine.h"
#include "cli/ReportWriter.h"
#include "TestSupport.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

namespace {

const QString kSource = QStringLiteral(VARDENIX_SOURCE_DIR);
const QString kBuild = QStringLiteral(VARDENIX_BINARY_DIR);
const QString kAppId = QStringLiteral("example.vardenix.Vardenix");

struct Run
{
    int status = -1;
    QString out;
    QString err;
};

// Runs a program with nothing of this session's environment but PATH: no
// display, no platform plugin chosen.
Run runBare(const QString &program, const QStringList &arguments)
{
    // A default-constructed QProcessEnvironment is empty, so the child inherits nothing but the
    // PATH copied in next. DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are all absent, and --help
    // and --version must still succeed.
    QProcessEnvironment env;
    env.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
    ProgramSetup setup;
    setup.environment = env;
    const ProgramRun run = runProgram(program, arguments, setup);
    // Both streams are decoded with the local 8-bit codec. Comparing them with QString help text
    // therefore assumes the program writes in the locale's encoding.
    return {run.status, QString::fromLocal8Bit(run.out), QString::fromLocal8Bit(run.err)};
}

// A file that cannot be opened reads as an empty string rather than an error. Callers catch that
// through isEmpty checks or through option sets that then fail to match.
QString readText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The long and short options a text names: "--files-from", "-j".
QSet<QString> optionsIn(const QString &text, const QRegularExpression &pattern)
{
    QSet<QString> options;
    // Each match's first capture group is the option. The set drops duplicates, so a completion
    // file that names an option twice still compares equal to --help.
    for (const QRegularExpressionMatch &m : pattern.globalMatch(text))
        options.insert(m.captured(1));
    return options;
}

// The options of --help: at the start of its option lines.
QSet<QString> helpOptions(const QString &help)
{
    QSet<QString> options;
    // An option line starts with exactly two spaces, then a dash and a non-space. The lazy capture
    // stops at the first double space, where the description starts, or at the line end. For a
    // line beginning "  -j, --files-from FILE" followed by two spaces, the capture is "-j,
    // --files-from FILE". The option pattern then yields "-j" and "--files-from".
    static const QRegularExpression line(QStringLiteral("^  (-[^ ].*?)(?:  |$)"), QRegularExpression::MultilineOption);
    // A letter or digit must follow the dashes, so a bare "-" or "--" is not taken as an option.
    // Metavariables such as FILE carry no dash and are skipped.
    static const QRegularExpression option(QStringLiteral("(--?[A-Za-z0-9][A-Za-z0-9-]*)"));
    for (const QRegularExpressionMatch &m : line.globalMatch(help)) {
        for (const QRegularExpressionMatch &o : option.globalMatch(m.captured(1)))
            options.insert(o.captured(1));
    }
    return options;
}

// The options a manual page documents: its .TP headings, roff dashes undone.
QSet<QString> manOptions(const QString &page)
{
    QSet<QString> options;
    const QStringList lines = page.split(QLatin1Char('\n'));
    static const QRegularExpression option(QStringLiteral("(--?[A-Za-z0-9][A-Za-z0-9-]*)"));
    // The loop stops one line early because each .TP needs the heading line after it. A .TP on the
    // very last line is ignored.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] != QLatin1String(".TP"))
            continue;
        QString heading = lines[i + 1];
        // roff writes a literal dash as "\-" and switches fonts with \fB, \fI, \fR and \fP. Both
        // are undone, so "\fB\-j\fR, \fB\-\-files\-from\fR" becomes "-j, --files-from".
        heading.replace(QLatin1String("\\-"), QLatin1String("-"));
        heading.remove(QRegularExpression(QStringLiteral("\\\\f[BIRP]")));
        // Only a heading that is a .B request or starts directly with a dash counts. Any other
        // tagged paragraph is skipped, so dashes inside its words add no options.
        if (!heading.startsWith(QLatin1String(".B")) && !heading.startsWith(QLatin1Char('-')))
            continue;
        for (const QRegularExpressionMatch &o : option.globalMatch(heading))
            options.insert(o.captured(1));
    }
    return options;
}

// Sets have no order. Sorting and joining turns each one into a single string, so a failing
// QCOMPARE prints both sides readably.
QString sorted(const QSet<QString> &set)
{
    QStringList list(set.cbegin(), set.cend());
    list.sort();
    return list.join(QLatin1Char(' '));
}

} // namespace

class TestInstall : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void appFolderIsBesideTheExecutableThenInShare();
    void installPutsOnlyExecutablesInBin();

    void commandLineTakesFilesFoldersAndUrls();
    void helpAndVersionNeedNoDisplay();

    void manualPagesDocumentEveryOptionOfHelp_data();
    void manualPagesDocumentEveryOptionOfHelp();
    void completionsOfferEveryOptionOfHelp();
    void everyReportFormatIsDocumentedAndCompleted();
    void desktopEntryAndMetainfoValidate();
};

void TestInstall::appFolderIsBesideTheExecutableThenInShare()
{
    // The temporary folder acts as a fake root. usr/bin is created empty, and usr/share/vardenix
    // does not exist yet.
    QTemporaryDir dir;
    const QString bin = dir.path() + QStringLiteral("/usr/bin");
    const QString share = dir.path() + QStringLiteral("/usr/share/vardenix");
    QDir().mkpath(bin);
    // Nothing anywhere: beside the executable, as always.
    QCOMPARE(findAppFolder(bin), bin);
    // Installed: the share folder.
    writeTestFile(share, QStringLiteral("Samples/valid_sample1.xml"), "<a/>");
    // Once a sample file exists under the share folder, findAppFolder returns that folder instead
    // of the executable's.
    QCOMPARE(findAppFolder(bin), share);
    // Any of the files beside the executable (a build, an unpacked program) wins.
    for (const QString &name : QStringList{QStringLiteral("HAND-M.CUR"), QStringLiteral("x/o.cjs"), QStringLiteral("Splash/p.png")}) {
        // Each name gets a fresh tree, so nothing is left over from the previous round. An empty
        // share/vardenix exists beside it, yet any one of these three files next to the executable
        // is enough to choose the executable's folder.
        QTemporaryDir local;
        writeTestFile(local.path() + QStringLiteral("/bin"), name, "x");
        QDir().mkpath(local.path() + QStringLiteral("/share/vardenix"));
        QCOMPARE(findAppFolder(local.path() + QStringLiteral("/bin")), local.path() + QStringLiteral("/bin"));
    }
    // The build folder holds its copies beside the executable.
    QCOMPARE(findAppFolder(kBuild), kBuild);
}

void TestInstall::installPutsOnlyExecutablesInBin()
{
    QTemporaryDir prefix;
    QProcess install;
    // Installs the already-built tree into an empty temporary prefix, using the CMake binary the
    // build was configured with.
    install.start(QStringLiteral(CMAKE_COMMAND), {QStringLiteral("--install"), kBuild, QStringLiteral("--prefix"), prefix.path()});
    // With a two-minute limit, a hanging install fails the test instead of blocking the whole run.
    QVERIFY(install.waitForFinished(120000));
    QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

    QDir bin(prefix.path() + QStringLiteral("/bin"));
    // Hidden entries are listed too, so any extra file, link or dot file in bin fails this
    // comparison. entryList sorts by name, which gives this order.
    QCOMPARE(bin.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             (QStringList{QStringLiteral("vardenix"), QStringLiteral("vardenix-check")}));
    const QString share = prefix.path() + QStringLiteral("/share");
    for (const QString &file : QStringList{
             QStringLiteral("vardenix/HAND-M.CUR"), QStringLiteral("vardenix/Samples/valid_sample1.xml"),
          QStringLiteral("vardenix/Samples/invalid_sample2.xml"), QStringLiteral("vardenix/Splash/vardenix-splash.png"),
          QStringLiteral("applications/") + kAppId + QStringLiteral(".desktop"),
          QStringLiteral("metainfo/") + kAppId + QStringLiteral(".metainfo.xml"),
          QStringLiteral("icons/hicolor/scalable/apps/") + kAppId + QStringLiteral(".svg"),
          QStringLiteral("icons/hicolor/48x48/apps/") + kAppId + QStringLiteral(".png"),
          QStringLiteral("icons/hicolor/256x256/apps/") + kAppId + QStringLiteral(".png"),
          QStringLiteral("man/man1/vardenix.1.gz"), QStringLiteral("man/man1/vardenix-check.1.gz"),
          QStringLiteral("bash-completion/completions/vardenix-check"),
          QStringLiteral("zsh/vendor-completions/_vardenix-check"),
          QStringLiteral("fish/vendor_completions.d/vardenix-check.fish"), QStringLiteral("doc/vardenix/copyright"),
          QStringLiteral("vardenix/vardenix-problem-matcher.json")}) {
        // Each path must exist as a regular file. The failing path becomes the message.
        QVERIFY2(QFileInfo(share + QLatin1Char('/') + file).isFile(), qPrintable(file));
    }
    // The installed program finds its files in share/vardenix.
    QCOMPARE(findAppFolder(bin.path()), QDir::cleanPath(share + QStringLiteral("/vardenix")));
}

void TestInstall::commandLineTakesFilesFoldersAndUrls()
{
    // The working folder need not exist. Relative arguments are resolved against it as text, as
    // the expected "/home/u/up.xml" for "../up.xml" shows.
    const QString here = QStringLiteral("/home/u/project");
    WindowCommandLine c = parseWindowCommandLine(
        {QStringLiteral("a.xml"), QStringLiteral("/data/docs/"), QStringLiteral("file:///tmp/b%20c.xml"),
         QStringLiteral("../up.xml"), QStringLiteral("--"), QStringLiteral("-dash.xml")},
        here);
    QCOMPARE(c.action, WindowCommandLine::Run);
    // The expected results show several rules. The trailing slash of "/data/docs/" is dropped. The
    // file URL is percent-decoded to a local path. ".." is collapsed. After "--", a name starting
    // with a dash is a path, not an option.
    QCOMPARE(c.paths, (QStringList{QStringLiteral("/home/u/project/a.xml"), QStringLiteral("/data/docs"),
                                   QStringLiteral("/tmp/b c.xml"), QStringLiteral("/home/u/up.xml"),
                                   QStringLiteral("/home/u/project/-dash.xml")}));

    // Qt's own options and their values are no paths.
    c = parseWindowCommandLine({QStringLiteral("-platform"), QStringLiteral("offscreen"), QStringLiteral("-style=Fusion"),
                                QStringLiteral("x.xml")},
                               here);
    // "-platform" consumes the next argument, and "-style=Fusion" carries its value inline.
    // Neither one reaches the path list.
    QCOMPARE(c.paths, QStringList{QStringLiteral("/home/u/project/x.xml")});

    // --help decides the action even when it comes after a path.
    QCOMPARE(parseWindowCommandLine({QStringLiteral("x.xml"), QStringLiteral("--help")}, here).action,
             WindowCommandLine::ShowHelp);
    QCOMPARE(parseWindowCommandLine({QStringLiteral("-V")}, here).action, WindowCommandLine::ShowVersion);
    c = parseWindowCommandLine({QStringLiteral("--frobnicate")}, here);
    QCOMPARE(c.action, WindowCommandLine::UsageError);
    // The usage error names the offending option, so the message can point the user at it.
    QVERIFY(c.error.contains(QLatin1String("--frobnicate")));
}

void TestInstall::helpAndVersionNeedNoDisplay()
{
    const QString exe = QStringLiteral(VARDENIX_EXE);
    Run run = runBare(exe, {QStringLiteral("--help")});
    QCOMPARE(run.status, 0);
    // The text printed by the executable must equal windowHelpText() as linked into the test. The
    // help shown and the help compiled in cannot then differ.
    QCOMPARE(run.out, windowHelpText());
    run = runBare(exe, {QStringLiteral("--version")});
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QStringLiteral("vardenix %1\n").arg(QStringLiteral(VARDENIX_VERSION)));
    run = runBare(exe, {QStringLiteral("--no-such-option")});
    // An unknown option exits with status 2 and reports itself on stderr, not stdout.
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QLatin1String("unknown option '--no-such-option'")), qPrintable(run.err));
}

void TestInstall::manualPagesDocumentEveryOptionOfHelp_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QString>("page");
    // Each row pairs an executable with its manual page source, relative to the source folder.
    QTest::newRow("vardenix") << QStringLiteral(VARDENIX_EXE) << QStringLiteral("doc/vardenix.1");
    QTest::newRow("vardenix-check") << QStringLiteral(VARDENIX_CHECK_EXE) << QStringLiteral("doc/vardenix-check.1");
}

void TestInstall::manualPagesDocumentEveryOptionOfHelp()
{
    QFETCH(QString, program);
    QFETCH(QString, page);
    const Run help = runBare(program, {QStringLiteral("--help")});
    QCOMPARE(help.status, 0);
    const QString manual = readText(kSource + QLatin1Char('/') + page);
    // A missing or unreadable page reads as empty and is caught here, before the option sets are
    // compared.
    QVERIFY(!manual.isEmpty());
    const QSet<QString> fromHelp = helpOptions(help.out);
    // This guards against helpOptions finding nothing. In that case an equally empty manual set
    // would pass the comparison.
    QVERIFY(fromHelp.contains(QStringLiteral("--help")));
    QCOMPARE(sorted(manOptions(manual)), sorted(fromHelp));
    // The page names the version the program reports.
    QVERIFY2(manual.contains(QStringLiteral("\"Vardenix %1\"").arg(QStringLiteral(VARDENIX_VERSION))),
             "the manual page's .TH line names another version");
}

void TestInstall::completionsOfferEveryOptionOfHelp()
{
    // Only vardenix-check's completions are compared. Every shell's list must equal its --help
    // options exactly, with nothing missing and nothing extra.
    const Run help = runBare(QStringLiteral(VARDENIX_CHECK_EXE), {QStringLiteral("--help")});
    const QString options = sorted(helpOptions(help.out));
    const QString completions = kSource + QStringLiteral("/data/completions/");

    const QString bash = readText(completions + QStringLiteral("vardenix-check.bash"));
    QString bashWords; // the word list that offers the options
    // Splitting on "compgen -W '" puts each word list at the start of a part. The part that begins
    // with a dash is the option list, and its text up to the closing quote is kept. If several
    // parts begin with a dash, the last one wins.
    for (const QString &part : bash.split(QStringLiteral("compgen -W '"))) {
        if (part.startsWith(QLatin1Char('-')))
            bashWords = part.section(QLatin1Char('\''), 0, 0);
    }
    QCOMPARE(sorted(optionsIn(bashWords, QRegularExpression(QStringLiteral("(--?[A-Za-z0-9][A-Za-z0-9-]*)")))), options);

    const QString zsh = readText(completions + QStringLiteral("_vardenix-check"));
    // This pattern takes zsh _arguments specs written as '--name=' or '--name[', optionally after
    // an exclusion list in parentheses and a repeat star. The next two patterns take the short and
    // long halves of brace pairs such as {-j+,--files-from=}.
    QSet<QString> zshOptions = optionsIn(zsh, QRegularExpression(QStringLiteral("'(?:\\([^)]*\\))?\\*?(--[a-z][a-z-]*)[=\\[]")));
    zshOptions += optionsIn(zsh, QRegularExpression(QStringLiteral("\\{(-[a-zA-Z0-9])\\+?,")));
    zshOptions += optionsIn(zsh, QRegularExpression(QStringLiteral(",(--[a-z][a-z-]*)=?\\}")));
    QCOMPARE(sorted(zshOptions), options);

    const QString fish = readText(completions + QStringLiteral("vardenix-check.fish"));
    QSet<QString> fishOptions;
    // fish declares long options with "-l name" and short ones with "-s c". The dashes are added
    // back so the set compares directly with --help.
    for (const QString &o : optionsIn(fish, QRegularExpression(QStringLiteral(" -l ([a-z][a-z-]*)"))))
        fishOptions.insert(QStringLiteral("--") + o);
    for (const QString &o : optionsIn(fish, QRegularExpression(QStringLiteral(" -s ([A-Za-z0-9])"))))
        fishOptions.insert(QStringLiteral("-") + o);
    QCOMPARE(sorted(fishOptions), options);
}

void TestInstall::everyReportFormatIsDocumentedAndCompleted()
{
    const Run help = runBare(QStringLiteral(VARDENIX_CHECK_EXE), {QStringLiteral("--help")});
    const QString manual = readText(kSource + QStringLiteral("/doc/vardenix-check.1"));
    // This keeps the text between the ".SH FORMATS" heading and the next ".SH " heading. In that
    // text each format is a ".B name" line.
    const QString manualFormats = manual.section(QStringLiteral(".SH FORMATS"), 1).section(QStringLiteral(".SH "), 0, 0);
    const QString completions = kSource + QStringLiteral("/data/completions/");
    // The word lists that complete --format in each shell.
    const QString bash = readText(completions + QStringLiteral("vardenix-check.bash"))
                             .section(QStringLiteral("-f | --format)"), 1)
                             .section(QLatin1Char(';'), 0, 0);
    const QString zsh = readText(completions + QStringLiteral("_vardenix-check"))
                            .section(QStringLiteral(":format:("), 1)
                            .section(QLatin1Char(')'), 0, 0);
    const QString fish = readText(completions + QStringLiteral("vardenix-check.fish"))
                             .section(QStringLiteral("-l format -x -a '"), 1)
                             .section(QLatin1Char('\''), 0, 0);
    QStringList manualNames;
    for (const QString &line : manualFormats.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String(".B ")))
            manualNames.append(line.mid(3));
    }
    QStringList names;
    // reportFormats() is the program's own list of formats. Each entry's name and description must
    // appear in --help as "  name: description".
    for (const ReportFormat *format : reportFormats()) {
        const QString name = QLatin1String(format->name);
        names.append(name);
        QVERIFY2(help.out.contains(QStringLiteral("  %1: %2").arg(name, QLatin1String(format->description))),
                 format->name);
        for (const QString &words : {bash, zsh, fish})
            QVERIFY2(words.split(QRegularExpression(QStringLiteral("[\\s']+"))).contains(name), format->name);
    }
    // The manual must list the formats in the same order as reportFormats(), not merely the same
    // set.
    QCOMPARE(manualNames, names);
}

void TestInstall::desktopEntryAndMetainfoValidate()
{
    const QString entry = kSource + QStringLiteral("/data/") + kAppId + QStringLiteral(".desktop");
    const QString metainfo = kBuild + QLatin1Char('/') + kAppId + QStringLiteral(".metainfo.xml");
    // %F is the Desktop Entry field code for a list of local files. These arrive as arguments that
    // parseWindowCommandLine takes as paths.
    QVERIFY(readText(entry).contains(QLatin1String("\nExec=vardenix %F\n")));
    // The metainfo is read from the build folder, and its release entry must carry the version
    // being built.
    QVERIFY(readText(metainfo).contains(QStringLiteral("<release version=\"%1\"").arg(QStringLiteral(VARDENIX_VERSION))));

    const QString desktopValidate = QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    const QString appstreamcli = QStandardPaths::findExecutable(QStringLiteral("appstreamcli"));
    // The test skips only when both validators are missing. If just one is present, that one still
    // runs.
    if (desktopValidate.isEmpty() && appstreamcli.isEmpty())
        QSKIP("neither desktop-file-validate nor appstreamcli is installed");
    if (!desktopValidate.isEmpty()) {
        const Run run = runBare(desktopValidate, {entry});
        // desktop-file-validate must print nothing at all, so warnings and hints fail as well as
        // errors.
        QVERIFY2(run.status == 0 && run.out.isEmpty() && run.err.isEmpty(), qPrintable(run.out + run.err));
    }
    if (!appstreamcli.isEmpty()) {
        // --no-net turns off appstreamcli's network checks, so the result does not depend on
        // connectivity.
        const Run run = runBare(appstreamcli, {QStringLiteral("validate"), QStringLiteral("--no-net"), metainfo});
        QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
        // Beyond the exit status, any error or warning line in the report fails the test.
        QVERIFY2(!run.out.contains(QLatin1String("E: ")) && !run.out.contains(QLatin1String("W: ")),
                 qPrintable(run.out));
    }
}

// No QApplication is created here. The tests only run processes, read text and call functions
// without widgets.
QTEST_GUILESS_MAIN(TestInstall)

#include "tst_install.moc"
