// Saving under faults: a disk that fills at several points of the list,
// devices and pipes as targets, a folder where no temporary file can be
// made, a folder as target. Each through "Save Results" in the window and
// through vardenix-check's record files.
#include "app/Form1.h"
#include "export/ResultFile.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <csignal>
#include <fcntl.h>
#include <sys/fsuid.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace vardenix;
using namespace vardenix::test;

namespace {

const QByteArray kOld("the old list\r\nkept byte for byte\r\n");

QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

// Every name in a folder, hidden ones too: a temporary file left behind shows here.
QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// Runs `action` with the process's file-size limit set to `bytes`: a write
// past it fails with EFBIG, as a write to a full disk fails with ENOSPC.
template<typename Action>
void withFileSizeLimit(rlim_t bytes, Action &&action)
{
    rlimit old {};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit limited = old;
    limited.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limited);
    action();
    ::setrlimit(RLIMIT_FSIZE, &old);
}

using Run = ProgramRun;

// vardenix-check, optionally under a file-size limit or another user.
Run runCheck(const QStringList &arguments, rlim_t fileSizeLimit = RLIM_INFINITY, const QStringList &prefix = {})
{
    ProgramSetup setup;
    setup.prefix = prefix;
    if (fileSizeLimit != RLIM_INFINITY)
        setup.fileSizeLimit = static_cast<qint64>(fileSizeLimit);
    return runProgram(QStringLiteral(VARDENIX_CHECK_EXE), arguments, setup);
}

bool isRoot()
{
    return ::geteuid() == 0;
}

} // namespace

class TestSaveFaults : public QObject
{
    Q_OBJECT
public:
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void fullDiskKeepsTheOldFileAndSaysWhy_data();
    void fullDiskKeepsTheOldFileAndSaysWhy();
    void fullDiskOnTheCommandLineExitsWithTwo_data();
    void fullDiskOnTheCommandLineExitsWithTwo();
    void fullTmpfsSaysNoSpaceLeft();
    void pipeWithAReaderGetsTheList();
    void pipeWithoutAReaderIsRefusedAtOnce();
    void devNullStaysADevice();
    void folderAsTargetIsRefused();
    void savedOverFileKeepsModeAndOwner();
    void writableFileInAReadOnlyFolderIsWrittenInPlace();
    void targetsStayWhatTheyAre_data();
    void targetsStayWhatTheyAre();
    void terminationLeavesNoTemporaryFileAndNoMixedFile();

private:
    QString path(const QString &name) const { return m_fx.path(name); }
    // A list whose records are `count` lines of about 100 bytes; its size in bytes.
    qsizetype fillInvalidList(int count);
    // Saves the invalid list to `target`, answering Yes when asked to
    // overwrite and OK to `reports` error reports; the message texts shown.
    QStringList saveInvalidList(const QString &target, bool exists, int reports = 0);

    WindowFixture m_fx{QStringLiteral("app")};
    std::unique_ptr<Form1> &m_form = m_fx.form;
};

void TestSaveFaults::initTestCase()
{
    QVERIFY2(QFile::exists(QStringLiteral(VARDENIX_CHECK_EXE)), VARDENIX_CHECK_EXE);
    // As the program does: a file-size limit fails the write, it does not end the process.
    std::signal(SIGXFSZ, SIG_IGN);
}

void TestSaveFaults::init()
{
    m_fx.init();
}

void TestSaveFaults::cleanup()
{
    m_fx.cleanup();
}

qsizetype TestSaveFaults::fillInvalidList(int count)
{
    qsizetype bytes = 0;
    for (int i = 0; i < count; ++i) {
        const QString item = QStringLiteral("/data/folder/file-%1-").arg(i, 4, 10, QLatin1Char('0'))
                             + QString(70, QLatin1Char('x')) + QStringLiteral(".xml");
        m_form->ListView3->append(item);
        bytes += item.size() + 2;
    }
    return bytes;
}

QStringList TestSaveFaults::saveInvalidList(const QString &target, bool exists, int reports)
{
    m_fx.platform.expectSaveFileName(target);
    if (exists)
        m_fx.platform.expectMessageBox(MsgBox::Yes);
    for (int i = 0; i < reports; ++i)
        m_fx.platform.expectMessageBox(MsgBox::Ok);
    m_form->PushButton1->click();
    return m_fx.platform.messageTexts();
}

void TestSaveFaults::fullDiskKeepsTheOldFileAndSaysWhy_data()
{
    QTest::addColumn<int>("room"); // bytes that fit; -1: all but the last byte
    QTest::newRow("nothing fits") << 0;
    QTest::newRow("the first block fits, the final flush fails") << 64 * 1024;
    QTest::newRow("the last record does not fit") << -1;
}

void TestSaveFaults::fullDiskKeepsTheOldFileAndSaysWhy()
{
    QFETCH(int, room);
    const qsizetype size = fillInvalidList(1000);
    const QString target = writeTestFile(m_fx.dir->path(), QStringLiteral("out/list.txt"), kOld);
    const rlim_t limit = room >= 0 ? rlim_t(room) : rlim_t(size - 1);
    m_fx.platform.expectSaveFileName(target).expectMessageBox(MsgBox::Yes).expectMessageBox(MsgBox::Ok);
    withFileSizeLimit(limit, [&] { m_form->PushButton1->click(); });

    const QStringList texts = m_fx.platform.messageTexts();
    QCOMPARE(texts.size(), 2); // the question, then one error report
    QVERIFY2(texts[1].contains(QLatin1String("File too large")), qPrintable(texts[1]));
    QVERIFY2(texts[1].contains(QLatin1String("PushButton1_Click at line 136\r\r")), qPrintable(texts[1]));
    QCOMPARE(readAll(target), kOld);
    QCOMPARE(namesIn(path(QStringLiteral("out"))), QStringList{QStringLiteral("list.txt")});
    QCOMPARE(m_form->mousePointer(), Pointer::Default);

    // With room, the same save goes through.
    m_fx.platform.reset();
    QVERIFY(saveInvalidList(target, true).size() == 1);
    QCOMPARE(readAll(target).size(), size);
}

void TestSaveFaults::fullDiskOnTheCommandLineExitsWithTwo_data()
{
    fullDiskKeepsTheOldFileAndSaysWhy_data();
}

void TestSaveFaults::fullDiskOnTheCommandLineExitsWithTwo()
{
    QFETCH(int, room);
    // 2,000 records of one valid file, named through a list.
    const QString file = writeTestFile(m_fx.dir->path(), QStringLiteral("in/") + QString(60, QLatin1Char('a')) + QStringLiteral(".xml"), "<a/>");
    const QByteArray record = file.toUtf8() + "\r\n";
    const QString list = writeTestFile(m_fx.dir->path(), QStringLiteral("paths.txt"), QByteArray(file.toUtf8() + '\n').repeated(2000));
    const qsizetype size = record.size() * 2000;
    const QString target = writeTestFile(m_fx.dir->path(), QStringLiteral("out/valid.txt"), kOld);
    const rlim_t limit = room >= 0 ? rlim_t(room) : rlim_t(size - 1);
    const QStringList arguments = {QStringLiteral("--records"), QStringLiteral("--valid-out"), target,
                                   QStringLiteral("--invalid-out"), path(QStringLiteral("out/invalid.txt")),
                                   QStringLiteral("--files-from"), list};
    const Run run = runCheck(arguments, limit);
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QByteArray(target.toUtf8() + " could not be written: File too large")), run.err.constData());
    QCOMPARE(readAll(target), kOld);
    // The other list fitted and was written whole.
    QCOMPARE(namesIn(path(QStringLiteral("out"))), (QStringList{QStringLiteral("invalid.txt"), QStringLiteral("valid.txt")}));
    QCOMPARE(readAll(path(QStringLiteral("out/invalid.txt"))), QByteArray());

    const Run roomy = runCheck(arguments);
    QCOMPARE(roomy.status, 0);
    QCOMPARE(readAll(target), record.repeated(2000));
}

void TestSaveFaults::fullTmpfsSaysNoSpaceLeft()
{
    // A real full disk: a small tmpfs, where mounting one is allowed.
    const QString mountPoint = path(QStringLiteral("small"));
    QDir().mkpath(mountPoint);
    QProcess mount;
    mount.start(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                          QStringLiteral("size=64k"), QStringLiteral("tmpfs"), mountPoint});
    if (!mount.waitForFinished(10000) || mount.exitStatus() != QProcess::NormalExit || mount.exitCode() != 0)
        QSKIP("no tmpfs can be mounted here");
    const auto unmount = qScopeGuard([&] { QProcess::execute(QStringLiteral("umount"), {mountPoint}); });

    writeTestFile(mountPoint, QStringLiteral("filler"), QByteArray(16 * 1024, 'f'));
    const QString target = writeTestFile(mountPoint, QStringLiteral("list.txt"), kOld);
    fillInvalidList(600); // about 57 KB: more than the room left
    const QStringList texts = saveInvalidList(target, true, 1);
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[1].contains(QLatin1String("No space left on device")), qPrintable(texts[1]));
    QCOMPARE(readAll(target), kOld);
    QCOMPARE(namesIn(mountPoint), (QStringList{QStringLiteral("filler"), QStringLiteral("list.txt")}));

    const QString file = writeTestFile(m_fx.dir->path(), QStringLiteral("in/") + QString(60, QLatin1Char('b')) + QStringLiteral(".xml"), "<b/>");
    const QString list = writeTestFile(m_fx.dir->path(), QStringLiteral("paths.txt"), QByteArray(file.toUtf8() + '\n').repeated(1000));
    const Run run = runCheck({QStringLiteral("--records"), QStringLiteral("--valid-out"), target,
                              QStringLiteral("--files-from"), list});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("No space left on device"), run.err.constData());
    QCOMPARE(readAll(target), kOld);
    QCOMPARE(namesIn(mountPoint), (QStringList{QStringLiteral("filler"), QStringLiteral("list.txt")}));
}

void TestSaveFaults::pipeWithAReaderGetsTheList()
{
    const QString fifo = path(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // The reader is there before the save; the list fits in the pipe's buffer.
    const int reader = ::open(QFile::encodeName(fifo).constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    const auto closeReader = qScopeGuard([&] { ::close(reader); });
    const auto drain = [&] {
        QByteArray got;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(reader, buffer, sizeof buffer)) > 0)
            got.append(buffer, n);
        return got;
    };

    m_form->ListView3->append(QStringLiteral("/a.xml"));
    m_form->ListView3->append(QStringLiteral("/b.xml"));
    QCOMPARE(saveInvalidList(fifo, true).size(), 1); // the question only
    QCOMPARE(drain(), QByteArray("/a.xml\r\n/b.xml\r\n"));

    const QString good = writeTestFile(m_fx.dir->path(), QStringLiteral("in/good.xml"), "<a/>");
    const Run run = runCheck({QStringLiteral("--records"), QStringLiteral("--valid-out"), fifo, good});
    QCOMPARE(run.status, 0);
    QCOMPARE(drain(), good.toUtf8() + "\r\n");
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(fifo).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
}

void TestSaveFaults::pipeWithoutAReaderIsRefusedAtOnce()
{
    const QString fifo = path(QStringLiteral("pipe"));
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    m_form->ListView3->append(QStringLiteral("/a.xml"));
    const QStringList texts = saveInvalidList(fifo, true, 1);
    QCOMPARE(texts.size(), 2);
    QVERIFY2(texts[1].contains(QLatin1String("no program is reading from")), qPrintable(texts[1]));
    QVERIFY(texts[1].contains(QLatin1String("at line 130\r\r")));
}

void TestSaveFaults::devNullStaysADevice()
{
    m_form->ListView3->append(QStringLiteral("/a.xml"));
    QCOMPARE(saveInvalidList(QStringLiteral("/dev/null"), true).size(), 1);
    const QString good = writeTestFile(m_fx.dir->path(), QStringLiteral("in/good.xml"), "<a/>");
    const Run run = runCheck({QStringLiteral("--records"), QStringLiteral("--valid-out"), QStringLiteral("/dev/null"),
                              QStringLiteral("--invalid-out"), QStringLiteral("/dev/null"), good});
    QCOMPARE(run.status, 0);
    struct stat st {};
    QCOMPARE(::stat("/dev/null", &st), 0);
    QVERIFY(S_ISCHR(st.st_mode));
    QVERIFY(namesIn(QStringLiteral("/dev")).filter(QStringLiteral(".vardenix-")).isEmpty());
}

void TestSaveFaults::folderAsTargetIsRefused()
{
    const QString folder = path(QStringLiteral("a folder"));
    QDir().mkpath(folder);
    const QString good = writeTestFile(m_fx.dir->path(), QStringLiteral("in/good.xml"), "<a/>");
    const Run run = runCheck({QStringLiteral("--records"), QStringLiteral("--invalid-out"), folder, good});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains(QByteArray(folder.toUtf8() + " is a folder, not a file.")), run.err.constData());
    QVERIFY(QFileInfo(folder).isDir());
}

void TestSaveFaults::savedOverFileKeepsModeAndOwner()
{
    const QString target = writeTestFile(m_fx.dir->path(), QStringLiteral("shared.txt"), kOld);
    QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
    const QByteArray native = QFile::encodeName(target);
    if (isRoot())
        QCOMPARE(::chown(native.constData(), 65534, 65534), 0); // another user's file
    m_form->ListView3->append(QStringLiteral("/a.xml"));
    QCOMPARE(saveInvalidList(target, true).size(), 1);
    QCOMPARE(readAll(target), QByteArray("/a.xml\r\n"));
    struct stat st {};
    QCOMPARE(::stat(native.constData(), &st), 0);
    QCOMPARE(st.st_mode & 07777, mode_t(0640));
    if (isRoot()) {
        QCOMPARE(st.st_uid, uid_t(65534));
        QCOMPARE(st.st_gid, gid_t(65534));
    }
}

void TestSaveFaults::writableFileInAReadOnlyFolderIsWrittenInPlace()
{
    // The folder may not take a temporary file; the file itself may be written.
    const QString folder = path(QStringLiteral("locked"));
    const QString target = writeTestFile(folder, QStringLiteral("list.txt"), kOld);
    const QString good = writeTestFile(m_fx.dir->path(), QStringLiteral("in/good.xml"), "<a/>");
    QStringList prefix;
    if (isRoot()) {
        // Root writes anywhere: the save runs as an ordinary user instead.
        prefix = unprivilegedPrefix(QStringLiteral(VARDENIX_CHECK_EXE));
        if (prefix.isEmpty())
            QSKIP("cannot run as an ordinary user here");
        QFile::setPermissions(m_fx.dir->path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                    | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(path(QStringLiteral("in")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                             | QFile::ReadOther | QFile::ExeOther);
        QFile::setPermissions(good, QFile::ReadOwner | QFile::ReadOther);
        QCOMPARE(::chown(QFile::encodeName(target).constData(), 65534, 65534), 0);
    }
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    const auto unlock = qScopeGuard([&] {
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    });

    const Run run = runCheck({QStringLiteral("--records"), QStringLiteral("--valid-out"), target, good},
                             RLIM_INFINITY, prefix);
    QCOMPARE(run.status, 0);
    QCOMPARE(readAll(target), good.toUtf8() + "\r\n");
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("list.txt")});

    // The window's handler runs in this process; as root, its file access is
    // checked as the ordinary user's for the length of the save.
    m_form->ListView3->append(QStringLiteral("/in place.xml"));
    QStringList texts;
    if (isRoot()) {
        ::setfsgid(65534);
        ::setfsuid(65534);
        texts = saveInvalidList(target, true);
        ::setfsuid(0);
        ::setfsgid(0);
    } else {
        texts = saveInvalidList(target, true);
    }
    QCOMPARE(texts.size(), 1);
    QCOMPARE(readAll(target), QByteArray("/in place.xml\r\n"));
    QCOMPARE(namesIn(folder), QStringList{QStringLiteral("list.txt")});
}

namespace {

// An access-control list that gives user 65534 read access, as the
// kernel's extended attribute holds it.
QByteArray aclGivingNobodyRead()
{
    QByteArray acl;
    const auto add32 = [&](quint32 v) { acl.append(reinterpret_cast<const char *>(&v), 4); };
    const auto entry = [&](quint16 tag, quint16 perm, quint32 id) {
        acl.append(reinterpret_cast<const char *>(&tag), 2);
        acl.append(reinterpret_cast<const char *>(&perm), 2);
        add32(id);
    };
    add32(2);                        // version
    entry(0x01, 6, 0xFFFFFFFF);      // owner: read, write
    entry(0x02, 4, 65534);           // user nobody: read
    entry(0x04, 4, 0xFFFFFFFF);      // owning group: read
    entry(0x10, 4, 0xFFFFFFFF);      // mask: read
    entry(0x20, 0, 0xFFFFFFFF);      // others: nothing
    return acl;
}

QByteArray attribute(const QByteArray &path, const char *name)
{
    char value[256];
    const ssize_t n = ::getxattr(path.constData(), name, value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, n);
}

} // namespace

// What a target is before a save, it is after it: a file on a tmpfs under
// /dev stays an ordinary file saved over, attributes and links stay, a long
// name fits, a link leads to the file it names. Through the window and the
// command line alike.
void TestSaveFaults::targetsStayWhatTheyAre_data()
{
    QTest::addColumn<QString>("kind");
    for (const char *kind : {"file on /dev/shm", "path through /dev/..", "access-control list and attributes",
                             "two hard links", "name of 244 bytes", "link to a file", "dangling link"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

void TestSaveFaults::targetsStayWhatTheyAre()
{
    QFETCH(QString, kind);
    const QString good = writeTestFile(m_fx.dir->path(), QStringLiteral("in/good.xml"), "<a/>");
    m_form->ListView3->append(QStringLiteral("/a.xml"));
    QString target = path(QStringLiteral("out.txt"));
    QString written = target; // the file that holds the list in the end
    std::function<void()> check = [] {};
    std::unique_ptr<QTemporaryDir> shm;
    if (kind == QLatin1String("file on /dev/shm")) {
        if (!QFileInfo(QStringLiteral("/dev/shm")).isWritable())
            QSKIP("no writable /dev/shm here");
        shm = std::make_unique<QTemporaryDir>(QStringLiteral("/dev/shm/vardenix-test-XXXXXX"));
        target = written = shm->path() + QStringLiteral("/r.json");
    } else if (kind == QLatin1String("path through /dev/..")) {
        target = QStringLiteral("/dev/..") + written;
    } else if (kind == QLatin1String("access-control list and attributes")) {
        const QByteArray native = QFile::encodeName(written);
        writeTestFile(m_fx.dir->path(), QStringLiteral("out.txt"), kOld);
        const QByteArray acl = aclGivingNobodyRead();
        if (::setxattr(native.constData(), "user.vardenix", "kept", 4, 0) != 0
            || ::setxattr(native.constData(), "system.posix_acl_access", acl.constData(), size_t(acl.size()), 0) != 0)
            QSKIP("this file system keeps no extended attributes or access-control lists");
        check = [native, acl] {
            QCOMPARE(attribute(native, "user.vardenix"), QByteArray("kept"));
            QCOMPARE(attribute(native, "system.posix_acl_access"), acl);
            struct stat st {};
            QCOMPARE(::stat(native.constData(), &st), 0);
            QCOMPARE(st.st_mode & 0777, mode_t(0640)); // the group gains nothing
        };
    } else if (kind == QLatin1String("two hard links")) {
        writeTestFile(m_fx.dir->path(), QStringLiteral("out.txt"), kOld);
        const QString other = path(QStringLiteral("other name.txt"));
        QCOMPARE(::link(QFile::encodeName(written).constData(), QFile::encodeName(other).constData()), 0);
        check = [=] { QCOMPARE(readAll(other), readAll(written)); };
    } else if (kind == QLatin1String("name of 244 bytes")) {
        target = written = path(QString(240, QLatin1Char('n')) + QStringLiteral(".txt"));
    } else if (kind == QLatin1String("link to a file") || kind == QLatin1String("dangling link")) {
        written = path(QStringLiteral("real/list.txt"));
        QDir().mkpath(path(QStringLiteral("real")));
        if (kind == QLatin1String("link to a file"))
            writeTestFile(m_fx.dir->path(), QStringLiteral("real/list.txt"), kOld);
        QVERIFY(QFile::link(QStringLiteral("real/list.txt"), target));
        check = [=] { QVERIFY(QFileInfo(target).isSymLink()); };
    }
    const QString folder = QFileInfo(written).absolutePath();
    const QStringList before = namesIn(folder);

    // The window.
    const bool exists = QFileInfo::exists(target);
    QCOMPARE(saveInvalidList(target, exists).size(), exists ? 1 : 0); // the overwrite question, and nothing else
    QCOMPARE(readAll(written), QByteArray("/a.xml\r\n"));
    check();
    // The command line, over what the window wrote.
    const Run run = runCheck({QStringLiteral("--records"), QStringLiteral("--valid-out"), target, good});
    QVERIFY2(run.status == 0, run.err.constData());
    QCOMPARE(readAll(written), good.toUtf8() + "\r\n");
    check();
    QStringList after = namesIn(folder);
    after.removeAll(QFileInfo(written).fileName());
    QStringList expected = before;
    expected.removeAll(QFileInfo(written).fileName());
    QCOMPARE(after, expected); // no temporary file left behind
}

// A save ended by a signal leaves no temporary file; one in place holds the
// old list or the new one, never a mix.
void TestSaveFaults::terminationLeavesNoTemporaryFileAndNoMixedFile()
{
    // Many paths of one small file: checking them takes a while, and the
    // list written at the end is large.
    const QString good = writeTestFile(m_fx.dir->path(), QStringLiteral("in/good.xml"), "<a/>");
    QByteArray list;
    for (int i = 0; i < 200000; ++i)
        list += QFile::encodeName(good) + '\n';
    const QString listFile = writeTestFile(m_fx.dir->path(), QStringLiteral("paths.txt"), list);
    const QString folder = path(QStringLiteral("out"));
    const QString target = writeTestFile(folder, QStringLiteral("valid.txt"), kOld);
    const QByteArray whole = QByteArray(QFile::encodeName(good) + "\r\n").repeated(200000);
    // A second link makes every save of it an overwrite in place.
    const QString second = path(QStringLiteral("second link.txt"));
    QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(second).constData()), 0);
    for (const int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        for (const int afterMs : {20, 300, 600}) {
            QProcess check;
            check.start(QStringLiteral(VARDENIX_CHECK_EXE),
                        {QStringLiteral("-q"), QStringLiteral("--records"), QStringLiteral("--valid-out"), target,
                         QStringLiteral("--files-from"), listFile});
            QVERIFY(check.waitForStarted());
            QTest::qWait(afterMs);
            ::kill(static_cast<pid_t>(check.processId()), signalNumber);
            QVERIFY(check.waitForFinished(60000));
            QCOMPARE(namesIn(folder), QStringList{QStringLiteral("valid.txt")});
            const QByteArray now = readAll(target);
            QVERIFY2(now == kOld || now == whole, qPrintable(QStringLiteral("%1 bytes").arg(now.size())));
            QCOMPARE(readAll(second), now);
        }
    }
}

QTEST_MAIN(TestSaveFaults)

#include "tst_savefaults.moc"
