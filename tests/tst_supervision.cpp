// A file that crashes, hangs or garbles its check costs its own record and
// nothing else: through vardenix-check and the window, with the checking
// processes' test-only faults (VARDENIX_TEST_WORKER_FAULT, read by the test
// build of vardenix-check).
#include "app/Form1.h"
#include "run/WorkerProcess.h"
#include "run/CheckWorker.h"
#include "lists/ListView.h"
#include "CheckFaults.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <sys/types.h>

using namespace vardenix;
using namespace vardenix::test;

namespace {

// Copies this process's environment and adds the fault variable, so a program started with it sees
// the fault. The value is a comma-separated list such as "crash:c.xml,crash:e.xml", or a bare word
// such as "nostart".
QProcessEnvironment withFault(const QString &fault)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("VARDENIX_TEST_WORKER_FAULT"), fault);
    return environment;
}

// Each JSON line's path and verdict, with the reason of a file not valid.
QStringList verdicts(const QByteArray &jsonLines)
{
    // For each line, the path is cut to its last part with QDir::dirName (for example
    // ".../set/b.xml" gives "b.xml") and the reason is trimmed. A result reads "b.xml malformed:
    // ..." or simply "a.xml valid".
    QStringList lines;
    for (const QByteArray &line : jsonLines.split('\n')) {
        // Skips empty pieces, such as the one that split leaves after the final '\n'.
        if (line.isEmpty())
            continue;
        // A line that is not JSON gives an empty object, so it still yields an entry, with empty
        // fields, rather than stopping.
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString reason = o.value(QStringLiteral("reason")).toString().trimmed();
        lines << QStringLiteral("%1 %2%3")
                     .arg(QDir(o.value(QStringLiteral("path")).toString()).dirName(),
                          o.value(QStringLiteral("verdict")).toString(),
                          reason.isEmpty() ? QString() : QStringLiteral(": ") + reason);
    }
    return lines;
}

// The checking processes below `parent` now (its children, or those of
// the launcher it has), by the name they give themselves.
QList<pid_t> checkingProcessesOf(qint64 parent, const QByteArray &name = "check process")
{
    QHash<pid_t, pid_t> parents;
    QHash<pid_t, QByteArray> names;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        // Only numeric /proc entries are processes. One that ends between the listing and the open
        // is skipped.
        const pid_t pid = entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // "PID (NAME) STATE PPID ...": the name may hold blanks.
        const qsizetype open = text.indexOf('(');
        const qsizetype close = text.lastIndexOf(')');
        // After ") " come the state and then the parent pid. Zombies (state Z), text with no '('
        // and lines with too few fields are left out.
        const QList<QByteArray> fields = text.mid(close + 2).split(' ');
        if (open < 0 || fields.size() < 2 || fields.at(0) == "Z")
            continue;
        parents.insert(pid, static_cast<pid_t>(fields.at(1).toLongLong()));
        names.insert(pid, text.mid(open + 1, close - open - 1));
    }
    QList<pid_t> found;
    for (auto it = parents.constBegin(); it != parents.constEnd(); ++it) {
        if (names.value(it.key()) != name)
            continue;
        // Walks up the parent chain from each process with the wanted name, until pid 1 or a pid
        // not in the table (value 0). A process under a launcher under the run is therefore found
        // through the launcher.
        for (pid_t up = it.value(); up > 1; up = parents.value(up, 0)) {
            if (up == parent) {
                found << it.key();
                break;
            }
        }
    }
    return found;
}


// What a run's processes did to each other, from strace's record of them
// (-f -e trace=%process): each fault found. Every signal sent by pid went to
// a child of the sender's own, and every child was collected by its parent.
QStringList processFaults(const QString &traceFile)
{
    // An unreadable trace gives the one fault "no trace", so the caller's empty check fails.
    QFile trace(traceFile);
    if (!trace.open(QIODevice::ReadOnly))
        return {QStringLiteral("no trace")};
    // group maps a thread to its process, so calls made from threads count for that process.
    // groupOf returns a pid itself when it is not a known thread.
    QHash<qint64, qint64> group;  // a thread's process
    QHash<qint64, qint64> parent; // a child process's parent
    QHash<qint64, qint64> collectedBy;
    // strace -f splits a call interrupted by another process's output into "... <unfinished ...>"
    // and "<... name resumed> ...". The first half is kept per pid and joined to the second, so
    // the patterns below see one whole call.
    QHash<qint64, QByteArray> unfinished; // a call that another line finishes
    QList<QPair<qint64, qint64>> signalled; // sender, target
    const auto groupOf = [&](qint64 pid) { return group.value(pid, pid); };
    // made: a clone, clone3, fork or vfork that returned a pid. collected: a wait4 that returned a
    // pid. killed: the target pid, which may be negative, and the signal name.
    const QRegularExpression made(QStringLiteral(R"(^(clone3?|v?fork)\((.*)\) += (\d+)$)"));
    const QRegularExpression resumed(QStringLiteral(R"(^<\.\.\. (\w+) resumed>(.*) += (-?\d+).*$)"));
    const QRegularExpression collected(QStringLiteral(R"(^wait4\(.*\) += (\d+)$)"));
    const QRegularExpression killed(QStringLiteral(R"(^kill\((-?\d+), (\w+)\))"));
    for (const QByteArray &raw : trace.readAll().split('\n')) {
        const qsizetype blank = raw.indexOf(' ');
        if (blank < 0)
            continue;
        const qint64 pid = raw.left(blank).toLongLong();
        // strace pads the pid with blanks to a width.
        QString call = QString::fromLatin1(raw.mid(blank + 1).trimmed());
        if (call.endsWith(QLatin1String("<unfinished ...>"))) {
            // 16 is the length of "<unfinished ...>", which chopped removes.
            unfinished.insert(pid, call.chopped(16).toLatin1());
            continue;
        }
        if (const QRegularExpressionMatch m = resumed.match(call); m.hasMatch())
            call = QString::fromLatin1(unfinished.take(pid)) + m.captured(2) + QStringLiteral(" = ") + m.captured(3);
        if (const QRegularExpressionMatch m = made.match(call); m.hasMatch()) {
            const qint64 child = m.captured(3).toLongLong();
            // A clone with CLONE_THREAD makes a thread of the caller's process. Any other call,
            // including fork and vfork with their empty argument lists, makes a child whose parent
            // is the caller's process.
            if (m.captured(2).contains(QLatin1String("CLONE_THREAD")))
                group.insert(child, groupOf(pid));
            else
                parent.insert(child, groupOf(pid));
        } else if (const QRegularExpressionMatch c = collected.match(call); c.hasMatch()) {
            collectedBy.insert(c.captured(1).toLongLong(), groupOf(pid));
        } else if (const QRegularExpressionMatch k = killed.match(call); k.hasMatch()) {
            // Signal 0 only probes for the process and sends nothing, so it is not counted.
            if (k.captured(2) != QLatin1String("0"))
                signalled.append({pid, k.captured(1).toLongLong()});
        }
    }
    QStringList faults;
    for (const auto &[sender, target] : std::as_const(signalled)) {
        // A negative target (a process group) has no entry in parent, so such a kill is reported
        // as well.
        if (parent.value(target, -1) != groupOf(sender))
            faults << QStringLiteral("%1 signalled %2, not a child of its own").arg(sender).arg(target);
    }
    for (auto it = parent.constBegin(); it != parent.constEnd(); ++it) {
        // A child reaped by some process other than its parent, or never reaped, is reported.
        if (collectedBy.value(it.key(), -1) != it.value())
            faults << QStringLiteral("%1's child %2 was not collected").arg(it.value()).arg(it.key());
    }
    return faults;
}

} // namespace

// The command-line tests run the program named by VARDENIX_CHECK_FAULTS_EXE on <dir>/set and
// compare its JSON lines with m_expected. The window tests give Form1 the same program as checker
// and read its lists. /proc and strace show which processes exist and what was done to them.
class TestSupervision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void aFaultCostsItsFileOneRecord_data();
    void aFaultCostsItsFileOneRecord();
    void aProcessKilledFromOutsideCostsTheFileItWasOn();
    void theRunHoldsHoweverItIsStarted_data();
    void theRunHoldsHoweverItIsStarted();
    void aStoppedOrKilledLauncherCostsNoFile();
    void endingTheRunEndsItsProcesses();
    void aMemoryLimitKeepsEveryVerdict();
    void resultsAreWrittenAsTheyAreKnown();
    void theWindowStaysWhenACheckCrashes();
    void theWindowsRunEndsWhenItsLauncherStops();
    void closingTheWindowEndsItsProcesses();
    void cleanup();

private:
    // A window whose queue holds a.xml to f.xml, checked by `workers` processes.
    Form1 &windowWithTheSixFiles(WindowFixture &fixture, int workers)
    {
        fixture.init(false);
        Form1::Options options = fixture.options();
        options.checkWorkers = workers;
        // The window's checks go through the program that reads VARDENIX_TEST_WORKER_FAULT.
        options.checkingProgram = VARDENIX_CHECK_FAULTS_EXE;
        fixture.form = std::make_unique<Form1>(fixture.platform, options);
        // Files are queued a to f, the order of m_expected.
        for (const char *name : {"a", "b", "c", "d", "e", "f"})
            fixture.form->ListView1->append(m_dir->path() + QStringLiteral("/set/%1.xml").arg(QLatin1String(name)));
        return *fixture.form;
    }
    QString file(const QString &name, const QByteArray &content)
    {
        return writeTestFile(m_dir->path() + QStringLiteral("/set"), name, content);
    }

    // Made by init and removed by cleanup, so files that one test adds never reach the next.
    std::unique_ptr<QTemporaryDir> m_dir;
    QStringList m_expected; // each file's line without a fault
};

// The launcher this test forks checks with the faults in its processes,
// as the test build of vardenix-check does.
void TestSupervision::initTestCase()
{
    // initTestCase runs once, before any test.
    installCheckFaults();
}

void TestSupervision::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    file(QStringLiteral("a.xml"), "<a/>");
    file(QStringLiteral("b.xml"), "<b>");
    file(QStringLiteral("c.xml"), "<c/>");
    file(QStringLiteral("d.xml"), "<d>&amp;</d>");
    file(QStringLiteral("e.xml"), "<e/>");
    file(QStringLiteral("f.xml"), "<f><g/></f>");
    // The lines follow name order; b.xml lacks its end tag and is the one malformed file. Index 2
    // is c.xml and index 4 is e.xml, the entries the fault rows replace.
    m_expected = {QStringLiteral("a.xml valid"),
                  QStringLiteral("b.xml malformed: Premature end of data in tag b line 1"),
                  QStringLiteral("c.xml valid"),
                  QStringLiteral("d.xml valid"),
                  QStringLiteral("e.xml valid"),
                  QStringLiteral("f.xml valid")};
}

void TestSupervision::cleanup()
{
    m_dir.reset();
}

void TestSupervision::aFaultCostsItsFileOneRecord_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("projectToml");
    QTest::addColumn<QString>("record"); // c.xml's line; empty: its verdict is kept
    QTest::addColumn<QString>("said");   // on standard error
    // "%1" takes the signal name that the crash message reports.
    const QString crashed = QStringLiteral("c.xml malformed: The check of this file crashed (%1); Vardenix went on "
                                           "with the other files");
    QTest::newRow("crash, one process") << "crash:c.xml" << QStringList{"-j", "1"} << QString()
                                        << crashed.arg(QLatin1String("SIGSEGV")) << QString();
    QTest::newRow("crash, three processes") << "crash:c.xml" << QStringList{"-j", "3"} << QString()
                                            << crashed.arg(QLatin1String("SIGSEGV")) << QString();
    QTest::newRow("abort") << "abort:c.xml" << QStringList{"-j", "2"} << QString()
                           << crashed.arg(QLatin1String("SIGABRT")) << QString();
    QTest::newRow("two files crash") << "crash:c.xml,crash:e.xml" << QStringList{"-j", "1"} << QString()
                                     << crashed.arg(QLatin1String("SIGSEGV")) << QString();
    // The message says "1 second" but "2 seconds", singular and plural.
    QTest::newRow("hangs past --timeout")
        << "hang:c.xml" << QStringList{"--timeout", "1"} << QString()
        << "c.xml malformed: The check of this file took longer than 1 second; Vardenix stopped it and went on with "
           "the other files"
        << QString();
    QTest::newRow("hangs past the project's timeout")
        << "hang:c.xml" << QStringList() << "timeout = 2\n"
        << "c.xml malformed: The check of this file took longer than 2 seconds; Vardenix stopped it and went on with "
           "the other files"
        << QString();
    QTest::newRow("stopped from outside under --timeout")
        << "stop:c.xml" << QStringList{"--timeout", "1"} << QString()
        << "c.xml malformed: The check of this file took longer than 1 second; Vardenix stopped it and went on with "
           "the other files"
        << QString();
    QTest::newRow("stopped from outside under the project's timeout")
        << "stop:c.xml" << QStringList{"-j", "2"} << "timeout = 1\n"
        << "c.xml malformed: The check of this file took longer than 1 second; Vardenix stopped it and went on with "
           "the other files"
        << QString();
    QTest::newRow("answers with garbage")
        << "garbage:c.xml" << QStringList{"-j", "2"} << QString()
        << "c.xml malformed: The check of this file gave no result (its process answered with something else); "
           "Vardenix went on with the other files"
        << QString();
    // With "nostart", every verdict is kept (an empty record), and only the note on standard error
    // is new.
    QTest::newRow("no process can start")
        << "nostart" << QStringList{"-j", "2"} << QString() << QString()
        << "vardenix-check: the checking processes could not be started (it ended with status 3); files were checked "
           "in this process, with no limit on each file's time or memory\n";
}

void TestSupervision::aFaultCostsItsFileOneRecord()
{
    QFETCH(QString, fault);
    QFETCH(QStringList, options);
    QFETCH(QString, projectToml);
    QFETCH(QString, record);
    QFETCH(QString, said);
    if (!projectToml.isEmpty())
        file(QStringLiteral(".vardenix.toml"), projectToml.toUtf8());
    const ProgramRun run = runProgram(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE),
                                      options + QStringList{QStringLiteral("--json"), QStringLiteral("-q"),
                                                            m_dir->path() + QStringLiteral("/set")},
                                      {{}, {}, {}, withFault(fault)});
    QStringList expected = m_expected;
    // An empty record keeps c.xml's usual line. When the fault also names e.xml, e.xml's line is
    // c.xml's record with the name changed.
    if (!record.isEmpty())
        expected[2] = record;
    if (fault.contains(QLatin1String("e.xml")))
        expected[4] = QString(record).replace(QLatin1String("c.xml"), QLatin1String("e.xml"));
    QCOMPARE(verdicts(run.out), expected);
    QCOMPARE(run.status, 1);
    QCOMPARE(QString::fromUtf8(run.err), said);
}

void TestSupervision::aProcessKilledFromOutsideCostsTheFileItWasOn()
{
    QProcess run;
    run.setProcessEnvironment(withFault(QStringLiteral("hang:c.xml")));
    run.start(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE),
              {QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--json"), m_dir->path() + QStringLiteral("/set")});
    QVERIFY(run.waitForStarted());
    // The one process ends up on c.xml, which never ends by itself.
    QList<pid_t> processes;
    // Waits up to 10 s for exactly one checking process under the run; -j 1 allows no more.
    QTRY_VERIFY_WITH_TIMEOUT((processes = checkingProcessesOf(run.processId())).size() == 1, 10000);
    QTest::qWait(500);
    ::kill(processes.first(), SIGKILL);
    // Killed from outside, c.xml is reported as crashed by SIGKILL, every other verdict stays, and
    // the run ends with status 1.
    QVERIFY(run.waitForFinished(20000));
    QStringList expected = m_expected;
    expected[2] = QStringLiteral("c.xml malformed: The check of this file crashed (SIGKILL); Vardenix went on with "
                                 "the other files");
    QCOMPARE(verdicts(run.readAllStandardOutput()), expected);
    QCOMPARE(run.exitCode(), 1);
}

// Each row runs the program under strace and /bin/sh; setup changes the process's surroundings
// before exec. SET and REPORT in the options are replaced by the folder and a report path.
void TestSupervision::theRunHoldsHoweverItIsStarted_data()
{
    QTest::addColumn<QString>("setup");       // shell commands run in the run's process before it starts
    QTest::addColumn<QStringList>("options"); // SET: the folder of files; REPORT: a report file
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("files"); // more: "many" (forty, and a folder whose project is broken), "dtd"
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // part of standard error
    QTest::addColumn<int>("lines");    // the report's lines; -1: those of a run started as usual
    QTest::newRow("standard error closed")
        << "exec 2>&-" << QStringList{"-j", "1", "--timeout", "1", "--json", "SET"} << "hang:c.xml,hang:e.xml"
        << "many" << 1 << QString() << -1;
    QTest::newRow("standard output closed, the report in a file")
        << "exec >&-" << QStringList{"--json", "-o", "REPORT", "SET"} << QString() << QString() << 1 << QString() << -1;
    QTest::newRow("standard output closed")
        << "exec >&-" << QStringList{"SET"} << QString() << QString() << 2
        << "vardenix-check: the report could not be written to standard output: it is closed\n" << 0;
    QTest::newRow("standard input closed")
        << "exec <&-" << QStringList{"--files-from", "-"} << QString() << QString() << 2
        << "vardenix-check: cannot read the list -: standard input is closed\n" << 0;
    // 400 DTD documents under an address-space limit with -j 8; k % 7 == 0 adds an undeclared <x/>
    // to 58 of them.
    QTest::newRow("address space limited") << "ulimit -v 450000" << QStringList{"-j", "8", "--validate", "--json", "SET"}
                                           << QString() << "dtd" << 1 << QString() << -1;
    // The message's 96 is 8 jobs times 12 open files.
    QTest::newRow("too few descriptors")
        << "ulimit -n 12" << QStringList{"-j", "8", "SET"} << QString() << QString() << 2
        << "vardenix-check: a run of 8 files at once needs at least 96 open files, and the limit is 12 (ulimit -n); "
           "raise the limit or ask for fewer jobs (-j)\n"
        << 0;
    // The report file is also named as a file to check. It is skipped with a note, the run ends
    // with status 0, and the report holds a.xml's one line.
    QTest::newRow("its own report named")
        << QString() << QStringList{"--json", "-o", "REPORT", "SET/a.xml", "REPORT"} << QString() << QString() << 0
        << "/report.json: this run writes its report there; it was not checked\n" << 1;
}

void TestSupervision::theRunHoldsHoweverItIsStarted()
{
    QFETCH(QString, setup);
    QFETCH(QStringList, options);
    QFETCH(QString, fault);
    QFETCH(QString, files);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(int, lines);
    if (files == QLatin1String("many")) {
        // A subfolder whose project file has an unknown key, plus forty more files, so the run has
        // many more files than jobs.
        file(QStringLiteral("sub/.vardenix.toml"), "unknownkey = 1\n");
        file(QStringLiteral("sub/x.xml"), "<x/>");
        for (int k = 0; k < 40; ++k)
            file(QStringLiteral("m%1.xml").arg(k), "<m/>");
    } else if (files == QLatin1String("dtd")) {
        file(QStringLiteral("n.dtd"), "<!ELEMENT n (m*)><!ELEMENT m (#PCDATA)><!ATTLIST m id ID #IMPLIED>");
        for (int k = 0; k < 400; ++k)
            file(QStringLiteral("n%1.xml").arg(k), "<!DOCTYPE n SYSTEM \"n.dtd\"><n><m id=\"a\">t</m>"
                                                       + QByteArray(k % 7 == 0 ? "<x/>" : "") + "</n>");
    }
    const QString report = m_dir->path() + QStringLiteral("/set/report.json");
    // The same options serve both the traced run and the usual run, each with its own report file.
    const auto argumentsFor = [&](const QString &reportFile) {
        QStringList arguments = options;
        arguments.replaceInStrings(QStringLiteral("SET"), m_dir->path() + QStringLiteral("/set"));
        arguments.replaceInStrings(QStringLiteral("REPORT"), reportFile);
        return arguments;
    };
    const auto reportOf = [&](const ProgramRun &run, const QString &reportFile) {
        // Without -o the report is standard output. A missing report file gives text that is not
        // JSON, so the comparison below fails.
        if (!options.contains(QLatin1String("-o")))
            return run.out;
        QFile written(reportFile);
        return written.open(QIODevice::ReadOnly) ? written.readAll() : QByteArray("(no report)");
    };
    const QProcessEnvironment environment =
        fault.isEmpty() ? QProcessEnvironment::systemEnvironment() : withFault(fault);
    // The run as a supervisor or a limited shell starts it, its processes traced.
    const QString trace = m_dir->path() + QStringLiteral("/trace");
    // strace -f records every process of the tree into the trace file. sh runs setup, then "$0"
    // "$@" take the program and its arguments, which follow the script, and exec replaces the
    // shell with the program.
    const ProgramRun run = runProgram(
        QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), argumentsFor(report),
        {{},
         {QStringLiteral("strace"), QStringLiteral("-f"), QStringLiteral("-qq"), QStringLiteral("-e"),
          QStringLiteral("trace=%process"), QStringLiteral("-o"), trace, QStringLiteral("/bin/sh"), QStringLiteral("-c"),
          setup + QStringLiteral("\nexec \"$0\" \"$@\"")},
         {},
         environment});
    QCOMPARE(run.status, status);
    if (!said.isEmpty())
        QVERIFY2(QString::fromUtf8(run.err).contains(said), run.err.constData());
    const QStringList found = verdicts(reportOf(run, report));
    // A count of 0 or more checks only the number of lines. -1 reruns without the wrapper or
    // setup, demands the same lines, and demands at least the six base files.
    if (lines >= 0) {
        QCOMPARE(found.size(), lines);
    } else {
        // Every file has the line that a run started as usual gives it.
        const QString usualReport = m_dir->path() + QStringLiteral("/usual.json");
        const ProgramRun usual = runProgram(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), argumentsFor(usualReport), {{}, {}, {}, environment});
        QCOMPARE(found, verdicts(reportOf(usual, usualReport)));
        QVERIFY(found.size() >= 6);
    }
    // No process of anyone else's was signalled, and none was left a zombie.
    const QStringList faults = processFaults(trace);
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QStringLiteral("; "))));
}

void TestSupervision::aStoppedOrKilledLauncherCostsNoFile()
{
    // SIGSTOP leaves the launcher alive but frozen; SIGKILL ends it. Either way only c.xml's own
    // two-second limit may show in the report.
    for (const int signal : {SIGSTOP, SIGKILL}) {
        QProcess run;
        run.setProcessEnvironment(withFault(QStringLiteral("hang:c.xml")));
        QElapsedTimer clock;
        clock.start();
        run.start(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), {QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--timeout"),
                                                       QStringLiteral("2"), QStringLiteral("--json"),
                                                       m_dir->path() + QStringLiteral("/set")});
        QVERIFY(run.waitForStarted());
        // The launcher is stopped or killed while its process is on c.xml.
        QList<pid_t> launchers;
        // Waits until one checking process and one launcher are both seen under the run.
        QTRY_VERIFY_WITH_TIMEOUT(checkingProcessesOf(run.processId()).size() == 1
                                     && (launchers = checkingProcessesOf(run.processId(), "check launcher")).size() == 1,
                                 10000);
        ::kill(launchers.first(), signal);
        // A stopped launcher is given up after ten seconds; c.xml takes two.
        QVERIFY(run.waitForFinished(30000));
        // 25 s leaves room for the ten-second wait on a stopped launcher plus c.xml's two seconds.
        QVERIFY2(clock.elapsed() < 25000, QByteArray::number(clock.elapsed()).constData());
        QStringList expected = m_expected;
        expected[2] = QStringLiteral("c.xml malformed: The check of this file took longer than 2 seconds; Vardenix "
                                     "stopped it and went on with the other files");
        QCOMPARE(verdicts(run.readAllStandardOutput()), expected);
        QCOMPARE(run.exitCode(), 1);
    }
}

void TestSupervision::endingTheRunEndsItsProcesses()
{
    for (const int signal : {SIGTERM, SIGINT}) {
        QProcess run;
        run.setProcessEnvironment(withFault(QStringLiteral("hang:c.xml,hang:d.xml")));
        // The whole temporary folder is passed. With c.xml and d.xml both hanging and -j 2, both
        // processes stay busy when the signal comes.
        run.start(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), {QStringLiteral("-j"), QStringLiteral("2"), m_dir->path()});
        QVERIFY(run.waitForStarted());
        QList<pid_t> processes;
        QTRY_VERIFY_WITH_TIMEOUT((processes = checkingProcessesOf(run.processId())).size() == 2, 10000);
        // The launcher that made them goes too.
        processes += checkingProcessesOf(run.processId(), "check launcher");
        // Two checking processes plus one launcher.
        QCOMPARE(processes.size(), 3);
        ::kill(static_cast<pid_t>(run.processId()), signal);
        QVERIFY(run.waitForFinished(10000));
        // No process of the run is left, not even one that lost its parent.
        for (const pid_t pid : std::as_const(processes)) {
            // A pid counts as finished when its /proc entry is gone, when its cmdline reads as
            // size 0, or when its stat shows state Z after the name. Each pid is retried for up to
            // 10 s.
            QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(QStringLiteral("/proc/%1/cmdline").arg(pid))
                                         || QFile(QStringLiteral("/proc/%1/cmdline").arg(pid)).size() == 0
                                         || [&] {
                                                QFile status(QStringLiteral("/proc/%1/stat").arg(pid));
                                                return status.open(QIODevice::ReadOnly)
                                                       && status.readAll().contains(") Z ");
                                            }(),
                                     10000);
        }
    }
}

// The same arguments run without a limit and under a 400000 KB address-space limit must give
// identical verdicts.
void TestSupervision::aMemoryLimitKeepsEveryVerdict()
{
    // Documents validated against a DTD and an XML Schema, one of each invalid.
    const QString folder = m_dir->path() + QStringLiteral("/set");
    file(QStringLiteral("n.dtd"), "<!ELEMENT n (m*)><!ELEMENT m EMPTY>");
    file(QStringLiteral("n1.xml"), "<!DOCTYPE n SYSTEM \"n.dtd\"><n><m/></n>");
    // n2.xml holds an undeclared x, and s2.xml has "four" where the schema wants an xs:int.
    file(QStringLiteral("n2.xml"), "<!DOCTYPE n SYSTEM \"n.dtd\"><n><x/></n>");
    file(QStringLiteral("s.xsd"), "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"s\" "
                                  "type=\"xs:int\"/></xs:schema>");
    file(QStringLiteral("s1.xml"), "<s xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xsi:noNamespaceSchemaLocation=\"s.xsd\">4</s>");
    file(QStringLiteral("s2.xml"), "<s xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xsi:noNamespaceSchemaLocation=\"s.xsd\">four</s>");
    const QStringList arguments{QStringLiteral("-j"), QStringLiteral("8"), QStringLiteral("--validate"),
                                QStringLiteral("--json"), QStringLiteral("-q"), folder};
    const ProgramRun free = runProgram(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), arguments, {});
    const ProgramRun limited = runProgram(
        QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), arguments,
        {{}, {QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("ulimit -v 400000 && exec \"$0\" \"$@\"")}, {}, {}});
    const QStringList expected = verdicts(free.out);
    // Six base files, n1, n2, s1, s2 and s.xsd make eleven; n.dtd gives no line.
    QCOMPARE(expected.size(), 11); // s.xsd is a document too
    QVERIFY(expected.contains(QStringLiteral("n2.xml invalid: No declaration for element x")));
    QCOMPARE(verdicts(limited.out), expected);
    QCOMPARE(limited.status, 1);
}

void TestSupervision::resultsAreWrittenAsTheyAreKnown()
{
    // The first files' lines reach a pipeline while a later file still runs.
    QProcess run;
    run.setProcessEnvironment(withFault(QStringLiteral("hang:c.xml")));
    run.start(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), {QStringLiteral("-j"), QStringLiteral("1"), QStringLiteral("--json"),
                                                   QStringLiteral("--timeout"), QStringLiteral("20"),
                                                   m_dir->path() + QStringLiteral("/set")});
    QVERIFY(run.waitForStarted());
    QByteArray out;
    // Output is gathered as it arrives until two lines have come (a.xml and b.xml), while c.xml
    // hangs under a 20-second limit. The run must still be running, so lines are written before it
    // ends.
    QTRY_VERIFY_WITH_TIMEOUT((out += run.readAllStandardOutput()).count('\n') == 2, 10000);
    QCOMPARE(verdicts(out), m_expected.mid(0, 2));
    QCOMPARE(run.state(), QProcess::Running);
    run.kill();
    run.waitForFinished();

    // A list on standard input is checked as it is written.
    QProcess listed;
    listed.start(QStringLiteral(VARDENIX_CHECK_FAULTS_EXE), {QStringLiteral("--json"), QStringLiteral("--files-from"),
                                                      QStringLiteral("-")});
    QVERIFY(listed.waitForStarted());
    // --files-from - reads names from standard input. a.xml's line must appear before any further
    // name is written.
    listed.write(QFile::encodeName(m_dir->path() + QStringLiteral("/set/a.xml\n")));
    out.clear();
    QTRY_VERIFY_WITH_TIMEOUT((out += listed.readAllStandardOutput()).count('\n') == 1, 10000);
    QCOMPARE(verdicts(out), m_expected.mid(0, 1));
    listed.write(QFile::encodeName(m_dir->path() + QStringLiteral("/set/b.xml\n")));
    // Closing the write channel ends the list, which lets the run finish.
    listed.closeWriteChannel();
    QVERIFY(listed.waitForFinished(10000));
    QCOMPARE(verdicts(out + listed.readAllStandardOutput()), m_expected.mid(0, 2));
    QCOMPARE(listed.exitCode(), 1);
}

void TestSupervision::theWindowStaysWhenACheckCrashes()
{
    WindowFixture fixture;
    // Set in this process only around the window's run, then removed, so later tests' processes do
    // not see the fault.
    qputenv("VARDENIX_TEST_WORKER_FAULT", "crash:c.xml");
    Form1 &form = windowWithTheSixFiles(fixture, 2);
    fixture.platform.expectMessageBox(MsgBox::Ok);
    form.PushButton4->click();
    qunsetenv("VARDENIX_TEST_WORKER_FAULT");
    // Four files are valid (a, d, e, f); ListView3 holds b.xml and c.xml at positions 1 and 2, so
    // its positions start at 1.
    QCOMPARE(form.ListView2->count(), 4);
    QCOMPARE(form.ListView3->count(), 2);
    QVERIFY(form.ListView3->text(1).endsWith(QLatin1String("/b.xml")));
    QVERIFY(form.ListView3->text(2).endsWith(QLatin1String("/c.xml")));
    const ListItem crashed = form.ListView3->item(2);
    QVERIFY(crashed.result);
    // In the window the reason ends with "\n", unlike the trimmed reason in the JSON lines.
    QCOMPARE(crashed.result->record().reason,
             QStringLiteral("The check of this file crashed (SIGSEGV); Vardenix went on with the other files\n"));
    fixture.cleanup();
}

void TestSupervision::theWindowsRunEndsWhenItsLauncherStops()
{
    // As the window's program does, the test has a launcher, forked here with
    // the fault in its environment: c.xml's process stops itself, under its
    // project's time limit, and then the launcher is stopped too.
    file(QStringLiteral(".vardenix.toml"), "timeout = 1\n");
    qputenv("VARDENIX_TEST_WORKER_FAULT", "stop:c.xml");
    // The launcher is forked from this test process with the fault set, so it and the processes it
    // starts inherit it; the variable is removed right after.
    startWorkerLauncher([](pid_t parent) { return runCheckWorker(parent); });
    qunsetenv("VARDENIX_TEST_WORKER_FAULT");
    QList<pid_t> launchers;
    QTRY_COMPARE((launchers = checkingProcessesOf(QCoreApplication::applicationPid(), "check launcher")).size(), 1);
    WindowFixture fixture;
    Form1 &form = windowWithTheSixFiles(fixture, 1);
    QTimer stopper;
    // Every 10 ms while the check runs, looks for a checking process; on the first one found,
    // stops the timer and freezes the launcher with SIGSTOP, once.
    connect(&stopper, &QTimer::timeout, &form, [&] {
        if (!checkingProcessesOf(QCoreApplication::applicationPid()).isEmpty()) {
            stopper.stop();
            ::kill(launchers.first(), SIGSTOP);
        }
    });
    stopper.start(10);
    fixture.platform.expectMessageBox(MsgBox::Ok);
    QElapsedTimer clock;
    clock.start();
    form.PushButton4->click();
    // The run must end within 30 s, and the launcher must no longer be running. c.xml gets the
    // project's one-second reason.
    QVERIFY2(clock.elapsed() < 30000, QByteArray::number(clock.elapsed()).constData());
    QVERIFY(!workerLauncherRunning());
    QCOMPARE(form.ListView2->count(), 4);
    QCOMPARE(form.ListView3->count(), 2);
    QVERIFY(form.ListView3->text(2).endsWith(QLatin1String("/c.xml")));
    QCOMPARE(form.ListView3->item(2).result->record().reason,
             QStringLiteral("The check of this file took longer than 1 second; Vardenix stopped it and went on with "
                            "the other files\n"));
    stopWorkerLauncher();
    fixture.cleanup();
}

void TestSupervision::closingTheWindowEndsItsProcesses()
{
    WindowFixture fixture;
    fixture.init(false);
    // a.xml's check never ends, so the run is still going when the window closes.
    qputenv("VARDENIX_TEST_WORKER_FAULT", "hang:a.xml");
    Form1::Options options = fixture.options();
    options.checkWorkers = 1;
    options.checkingProgram = VARDENIX_CHECK_FAULTS_EXE;
    fixture.form = std::make_unique<Form1>(fixture.platform, options);
    Form1 &form = *fixture.form;
    form.ListView1->append(m_dir->path() + QStringLiteral("/set/a.xml"));
    form.ListView1->append(m_dir->path() + QStringLiteral("/set/b.xml"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The user closes the window while a.xml's check never ends.
    QList<pid_t> processes;
    QTimer poll;
    // Every 20 ms, looks for a checking process under this test. Once one appears, closes the
    // window 300 ms later from inside the running check.
    connect(&poll, &QTimer::timeout, &form, [&] {
        processes = checkingProcessesOf(QCoreApplication::applicationPid());
        if (!processes.isEmpty()) {
            poll.stop();
            QTimer::singleShot(300, &form, &QWidget::close);
        }
    });
    poll.start(20);
    form.PushButton4->click(); // no "Done." may follow
    qunsetenv("VARDENIX_TEST_WORKER_FAULT");
    // The platform recorded the end, exactly one checking process had been seen, no file reached
    // either list, none of the window's checking processes remain, and no message was shown.
    QVERIFY(fixture.platform.hasEnded());
    QCOMPARE(processes.size(), 1);
    QCOMPARE(form.ListView2->count() + form.ListView3->count(), 0);
    QVERIFY(checkingProcessesOf(QCoreApplication::applicationPid()).isEmpty());
    QVERIFY(fixture.platform.messageTexts().isEmpty());
    fixture.cleanup();
}

QTEST_MAIN(TestSupervision)
#include "tst_supervision.moc"
