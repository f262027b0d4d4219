// Filling the queue: the open dialog, the folder scan and drag and drop, on
// real folder trees in temporary folders.
#include "app/Form1.h"
#include "scan/AddFolder.h"
#include "scan/FileToListview1.h"
#include "scan/Wildcard.h"
#include "lists/ListView.h"
#include "qtplatform/QtPlatform.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace vardenix;
using namespace vardenix::test;

// Each test drives a real Form1 against a scripted platform that answers its prompts in the order
// they are queued.
class TestIntake : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();

    void openDialogCancelAddsNothing();
    void openDialogQueuesChosenFilesInDialogOrder_data();
    void openDialogQueuesChosenFilesInDialogOrder();
    void realOpenDialogQueuesTheFilesPicked();

    void folderScanGoesLevelByLevelSortedWithinAFolder();
    void aFoldersFilesAreHandedOverBeforeTheFoldersBelowAreRead();
    void extensionIsUsedVerbatim_data();
    void extensionIsUsedVerbatim();
    void cancellingThePromptOrTheFolderAddsNothing();
    void rootFolderGivesSingleSeparators_data();
    void rootFolderGivesSingleSeparators();
    void wildcardsMatchLikeFileNames_data();
    void wildcardsMatchLikeFileNames();
    void linksThatLoopAreSearchedOnceAndSpecialFilesLeftOut();
    void unreadableFoldersAreReportedOnce();
    void secondScanWhileGatheringIsRefused();
    void closingTheWindowDuringAScanEndsItAtOnce();

    void dropQueuesFilesAndFoldersInDropOrder();
    void dropOfTwoFoldersQueuesEachFileOnce();
    void pathsGivenAtStartAreQueuedExactlyAsADrop();
    void droppedHiddenFolderIsOneItem();
    void anythingButLocalFilesIsRefused();
    void resultListsRefuseEveryDrop();

private:
    QString make(const QString &relative, const QByteArray &content = "<a/>");
    QString mkdir(const QString &relative);
    QStringList queue() const;
    void scanFolder(const QString &extension, const QString &folder);
    bool drag(ListView *list, const QList<QUrl> &urls, const QString &text = {});
    void drop(const QList<QUrl> &urls);

    // The members below are references to the fixture's platform and to its unique_ptr members,
    // not to what those pointers hold. They therefore see whatever folder and form the fixture
    // holds at each init.
    WindowFixture m_fx{QStringLiteral("app")};
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
    std::unique_ptr<Form1> &m_form = m_fx.form;
};

void TestIntake::init()
{
    m_fx.init();
}

void TestIntake::cleanup()
{
    m_fx.cleanup();
}

// Writes a file under this test's temporary folder and returns its full path. The default content
// is a minimal XML document.
QString TestIntake::make(const QString &relative, const QByteArray &content)
{
    return writeTestFile(m_dir->path(), relative, content);
}

QString TestIntake::mkdir(const QString &relative)
{
    // mkpath creates every missing parent. The full path is returned for use as a scan root or
    // drop target.
    const QString path = m_dir->path() + QLatin1Char('/') + relative;
    QDir().mkpath(path);
    return path;
}

QStringList TestIntake::queue() const
{
    QStringList texts;
    // ListView rows are numbered from 1: text(1) is the first row and text(count()) the last.
    for (int i = 1; i <= m_form->ListView1->count(); ++i)
        texts.append(m_form->ListView1->text(i));
    return texts;
}

void TestIntake::scanFolder(const QString &extension, const QString &folder)
{
    // Queues the scan's two prompts in the order they come: the extension box answers extension,
    // then the folder chooser answers folder. The click then runs the scan.
    m_platform.expectInputBox(extension).expectChooseFolder(folder);
    m_form->PushButton3->click();
}

bool TestIntake::drag(ListView *list, const QList<QUrl> &urls, const QString &text)
{
    // The payload holds only what is given, so a call with no URLs and some text models a
    // plain-text drag.
    QMimeData data;
    if (!urls.isEmpty())
        data.setUrls(urls);
    if (!text.isEmpty())
        data.setText(text);
    // Qt delivers a drop only after an accepted enter and move. A refused enter ends here, and no
    // move is sent.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enter);
    if (!enter.isAccepted())
        return false;
    QDragMoveEvent move(QPoint(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &move);
    // The result says whether the list would take the drop at this point. No drop is sent, so a
    // drag that succeeds still queues nothing.
    return move.isAccepted();
}

void TestIntake::drop(const QList<QUrl> &urls)
{
    // Dragging first means the list's enter and move handlers accept before the drop arrives, as
    // in a real drag.
    QVERIFY(drag(m_form->ListView1, urls));
    // The drop needs a payload of its own, because the one drag() built was local to it.
    QMimeData data;
    data.setUrls(urls);
    QDropEvent dropEvent(QPointF(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_form->ListView1->viewport(), &dropEvent);
    QVERIFY(dropEvent.isAccepted());
    // The dropped paths are searched while the event loop runs. QTRY_VERIFY processes events until
    // the scan ends, so the queue is complete when drop returns.
    QTRY_VERIFY(!m_form->isScanning());
}

void TestIntake::openDialogCancelAddsNothing()
{
    // An empty list from the scripted open dialog is how a cancel is scripted.
    m_platform.expectOpenFileNames({});
    m_form->PushButton5->click();
    QCOMPARE(m_form->ListView1->count(), 0);
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
    const auto calls = m_platform.callsOf(QStringLiteral("openFileNames"));
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0].text, QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files"));
    QCOMPARE(calls[0].arguments.value(1), QStringLiteral("XML Files (*.xml)"));
    // The dialog flags are compared as a single number, so any change to the flags Form1 sets
    // fails here.
    QCOMPARE(m_form->CommonDialog1.Flags, 2621953);
}

void TestIntake::openDialogQueuesChosenFilesInDialogOrder_data()
{
    // The rows cover names starting with a dash, an uppercase extension, files in the root folder,
    // quotes, tilde and non-ASCII characters. Each is queued unchanged and in the order the dialog
    // returned, not sorted.
    QTest::addColumn<QStringList>("chosen");
    QTest::addColumn<QStringList>("queued");
    QTest::newRow("one file") << QStringList{QStringLiteral("/data/one file.xml")}
                              << QStringList{QStringLiteral("/data/one file.xml")};
    QTest::newRow("three files, dialog order")
        << QStringList{QStringLiteral("/data/b.xml"), QStringLiteral("/data/a.xml"), QStringLiteral("/data/-c.XML")}
        << QStringList{QStringLiteral("/data/b.xml"), QStringLiteral("/data/a.xml"), QStringLiteral("/data/-c.XML")};
    QTest::newRow("root folder") << QStringList{QStringLiteral("/a.xml"), QStringLiteral("/b.xml")}
                                 << QStringList{QStringLiteral("/a.xml"), QStringLiteral("/b.xml")};
    QTest::newRow("odd names") << QStringList{QStringLiteral("/d/it's \"q\".xml"), QStringLiteral("/d/~ünï.txt")}
                               << QStringList{QStringLiteral("/d/it's \"q\".xml"), QStringLiteral("/d/~ünï.txt")};
}

void TestIntake::openDialogQueuesChosenFilesInDialogOrder()
{
    QFETCH(QStringList, chosen);
    QFETCH(QStringList, queued);
    // A row already in the queue shows that chosen files are appended after it rather than
    // replacing it.
    m_form->ListView1->append(QStringLiteral("/already/there.xml"));
    m_platform.expectOpenFileNames(chosen);
    m_form->PushButton5->click();
    QCOMPARE(queue(), QStringList{QStringLiteral("/already/there.xml")} + queued);
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestIntake::realOpenDialogQueuesTheFilesPicked()
{
    const QString a = make(QStringLiteral("pick/a.xml"));
    const QString b = make(QStringLiteral("pick/b b.xml"));
    // The real platform is used, so Qt's own QFileDialog appears (native dialogs are turned off in
    // initMain) and the test drives it.
    QtPlatform real;
    Form1::Options options;
    options.appFolder = m_dir->path();
    Form1 form(real, options);
    QString title;
    QStringList filters;
    // The callback runs when the modal dialog appears, inside PushButton5's click. It records the
    // title and filters for the checks made after the click returns.
    whenModalAppears([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        QVERIFY(dialog);
        title = dialog->windowTitle();
        filters = dialog->nameFilters();
        QCOMPARE(dialog->fileMode(), QFileDialog::ExistingFiles);
        dialog->setDirectory(m_dir->path() + QStringLiteral("/pick"));
        // The names typed as a user types them. selectFile() leaves the name
        // box alone once it has the focus, which newer Qt gives it at a time
        // of its own choosing; so the box is filled directly.
        auto *names = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        QVERIFY(names);
        // QFileDialog's name box takes several files as quoted names separated by spaces. "b
        // b.xml" checks a name that contains a space.
        acceptUntilClosed(dialog, [names] { names->setText(QStringLiteral("\"a.xml\" \"b b.xml\"")); });
    });
    form.PushButton5->click();
    QCOMPARE(title, QStringLiteral("Load List(s) - Hold Ctrl to select multiple list files"));
    QCOMPARE(filters, QStringList{QStringLiteral("XML Files (*.xml)")});
    QStringList queued;
    for (int i = 1; i <= form.ListView1->count(); ++i)
        queued << form.ListView1->text(i);
    // The queue holds absolute paths, in the order the names were typed.
    QCOMPARE(queued, QStringList({a, b}));
}

void TestIntake::folderScanGoesLevelByLevelSortedWithinAFolder()
{
    const QString root = mkdir(QStringLiteral("tree"));
    make(QStringLiteral("tree/B.xml"));
    make(QStringLiteral("tree/a.xml"));
    make(QStringLiteral("tree/.hidden.xml"));  // hidden files are listed
    make(QStringLiteral("tree/~skip.xml"));    // "~" files are not
    make(QStringLiteral("tree/c.txt"));
    make(QStringLiteral("tree/sub1/d.xml"));
    make(QStringLiteral("tree/Sub0/e.xml"));
    make(QStringLiteral("tree/~old/f.xml"));   // "~" folders are searched
    make(QStringLiteral("tree/.git/g.xml"));   // hidden folders are not
    make(QStringLiteral("tree/sub1/deep/h.xml"));
    make(QStringLiteral("tree/Sub0/deeper/still/i.xml"));
    make(QStringLiteral("tree/what?/j.xml"));  // a folder name with "?" is passed over

    // Expected order, breadth first. The root's own files come first, sorted without regard to
    // case, with the dot file ahead of letters. Then each first-level folder's files follow in
    // sorted folder order: Sub0, sub1, ~old. Then comes sub1/deep, and last the third-level file.
    // c.txt is left out by the extension.
    scanFolder(QStringLiteral("xml"), root);
    const QString t = root + QLatin1Char('/');
    QCOMPARE(queue(), QStringList({t + QStringLiteral(".hidden.xml"), t + QStringLiteral("a.xml"),
                                   t + QStringLiteral("B.xml"), t + QStringLiteral("Sub0/e.xml"),
                                   t + QStringLiteral("sub1/d.xml"), t + QStringLiteral("~old/f.xml"),
                                   t + QStringLiteral("sub1/deep/h.xml"),
                                   t + QStringLiteral("Sub0/deeper/still/i.xml")}));
    // The extension typed is stored as the Extension setting.
    QCOMPARE(m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("Extension"),
                                   QString()),
             QStringLiteral("xml"));
    const auto prompts = m_platform.callsOf(QStringLiteral("inputBox"));
    // The prompt uses "\r\r" as its line break and is compared exactly.
    QCOMPARE(prompts[0].text, QStringLiteral("Enter file extension to load:\r\r(* for all files, txt for all txt files, "
                                             "doc for all doc files, etc.)"));
    QCOMPARE(prompts[0].arguments, QStringList{QStringLiteral("xml")});
    QCOMPARE(m_platform.callsOf(QStringLiteral("chooseFolder"))[0].text, QStringLiteral("Please select folder:"));
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
    // The scan processes events while it walks the tree, and at least one such call is required.
    QVERIFY(m_platform.doEventsCount() > 0);
}

// The walk hands over a folder's files as soon as it has read that folder
// (checking starts while it goes on): a file made in a subfolder while the
// first file is handed over is found.
void TestIntake::aFoldersFilesAreHandedOverBeforeTheFoldersBelowAreRead()
{
    const QString root = mkdir(QStringLiteral("streamed"));
    make(QStringLiteral("streamed/a.xml"));
    mkdir(QStringLiteral("streamed/sub"));
    ScanProblems problems;
    QStringList found;
    // The walk runs while the first callback returns true. "*.*" matches every name. When the
    // first file is handed over, late.xml is created in sub, which the walk has not read yet.
    addFolderTree([] { return true; }, root, QStringLiteral("*.*"), problems, [&](const QString &file) {
        if (found.isEmpty())
            make(QStringLiteral("streamed/sub/late.xml"));
        found.append(file);
    });
    // If the walk had read every folder before handing over any file, late.xml would be missing
    // here.
    QCOMPARE(found, QStringList({root + QStringLiteral("/a.xml"), root + QStringLiteral("/sub/late.xml")}));
}

void TestIntake::extensionIsUsedVerbatim_data()
{
    QTest::addColumn<QString>("extension");
    QTest::addColumn<QStringList>("names");
    // "*" takes every file, including "noext", in sorted order, so "a..xml" comes before "a.xml"
    // because '.' sorts before 'x'. In every row, "~c.xml" is left out.
    QTest::newRow("every file") << QStringLiteral("*")
                                << QStringList{QStringLiteral("a..xml"), QStringLiteral("a.xml"), QStringLiteral("b.TXT"),
                                               QStringLiteral("noext")};
    // A leading dot is kept as typed. The pattern then needs two dots, so only "a..xml" matches.
    QTest::newRow("leading dot kept") << QStringLiteral(".xml") << QStringList{QStringLiteral("a..xml")};
    QTest::newRow("case ignored") << QStringLiteral("txt") << QStringList{QStringLiteral("b.TXT")};
    QTest::newRow("question mark") << QStringLiteral("x?l") << QStringList{QStringLiteral("a..xml"), QStringLiteral("a.xml")};
}

void TestIntake::extensionIsUsedVerbatim()
{
    QFETCH(QString, extension);
    QFETCH(QStringList, names);
    const QString root = mkdir(QStringLiteral("ext"));
    for (const char *n : {"a.xml", "a..xml", "b.TXT", "noext", "~c.xml"})
        make(QStringLiteral("ext/") + QString::fromLatin1(n));
    scanFolder(extension, root);
    QStringList expected;
    for (const QString &n : names)
        expected << root + QLatin1Char('/') + n;
    QCOMPARE(queue(), expected);
    // The setting keeps the text exactly as typed, leading dot included.
    QCOMPARE(m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("Extension"),
                                   QString()),
             extension);
}

void TestIntake::cancellingThePromptOrTheFolderAddsNothing()
{
    // With an empty answer the scan stops before the folder chooser, which is not even scripted
    // here.
    m_platform.expectInputBox(QString()); // cancel, or OK on an empty text
    m_form->PushButton3->click();
    QCOMPARE(m_form->ListView1->count(), 0);
    // No settings file exists afterwards: cancelling the prompt saves nothing at all.
    QVERIFY(!QFile::exists(m_fx.settings.file()));

    // Here the chooser is cancelled after an extension was given. The extension is still saved
    // even though nothing is queued.
    m_platform.expectInputBox(QStringLiteral("txt")).expectChooseFolder(QString());
    m_form->PushButton3->click();
    QCOMPARE(m_form->ListView1->count(), 0);
    QCOMPARE(m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("Extension"),
                                   QString()),
             QStringLiteral("txt"));
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestIntake::rootFolderGivesSingleSeparators_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("path");
    // A root folder joins without doubling the slash, and "//sub" loses its extra leading slash.
    // Spaces and leading dashes pass through unchanged.
    QTest::newRow("root entry") << QStringLiteral("/") << QStringLiteral("e.xml") << QStringLiteral("/e.xml");
    QTest::newRow("below root") << QStringLiteral("//sub") << QStringLiteral("f.xml") << QStringLiteral("/sub/f.xml");
    QTest::newRow("ordinary") << QStringLiteral("/data/x y") << QStringLiteral("-g.xml") << QStringLiteral("/data/x y/-g.xml");
}

void TestIntake::rootFolderGivesSingleSeparators()
{
    QFETCH(QString, folder);
    QFETCH(QString, name);
    QFETCH(QString, path);
    QCOMPARE(joinPath(folder, name), path);
}

void TestIntake::wildcardsMatchLikeFileNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    // "*.*" matches a name without a dot. Case is ignored, non-ASCII letters included. The whole
    // name must match, so "a.xmlx" fails "*.xml". '?' stands for exactly one character. Brackets
    // are literal, not a character class.
    QTest::newRow("*.* without a dot") << QStringLiteral("README") << QStringLiteral("*.*") << true;
    QTest::newRow("suffix, other case") << QStringLiteral("A.XmL") << QStringLiteral("*.xml") << true;
    QTest::newRow("longer suffix") << QStringLiteral("a.xmlx") << QStringLiteral("*.xml") << false;
    QTest::newRow("question mark") << QStringLiteral("a.xsl") << QStringLiteral("*.x?l") << true;
    QTest::newRow("two stars") << QStringLiteral("report.final.xml") << QStringLiteral("*.*.xml") << true;
    QTest::newRow("brackets are plain") << QStringLiteral("a.[x]") << QStringLiteral("*.[x]") << true;
    QTest::newRow("non-ASCII case") << QStringLiteral("ÄBC.ÜML") << QStringLiteral("*.üml") << true;
}

void TestIntake::wildcardsMatchLikeFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(matchesWildcard(name, pattern), matches);
}

void TestIntake::linksThatLoopAreSearchedOnceAndSpecialFilesLeftOut()
{
    const QString root = mkdir(QStringLiteral("loops"));
    const QString a = make(QStringLiteral("loops/a/file.xml"));
    const QString real = make(QStringLiteral("loops/real.xml"));
    // "up" links back to the root and closes a loop. link1 and link2 both reach folder a.
    QFile::link(root, root + QStringLiteral("/a/up"));              // a link to a parent
    QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/link1")); // two links to one folder
    QFile::link(root + QStringLiteral("/a"), root + QStringLiteral("/link2"));
    QFile::link(real, root + QStringLiteral("/alias.xml"));          // a link to a file is a file
    QFile::link(root + QStringLiteral("/gone.xml"), root + QStringLiteral("/dangling.xml"));
    // The FIFO has a matching name, yet as a special file it must not be queued.
    QVERIFY(::mkfifo(QFile::encodeName(root + QStringLiteral("/pipe.xml")).constData(), 0600) == 0);

    scanFolder(QStringLiteral("xml"), root);
    QCOMPARE(queue(), QStringList({root + QStringLiteral("/alias.xml"), root + QStringLiteral("/real.xml"), a}));
}

void TestIntake::unreadableFoldersAreReportedOnce()
{
    // As root, folder permissions do not block reading. This one function is therefore run again
    // in a child process as an unprivileged user, and its result is taken.
    if (::geteuid() == 0) {
        // Root reads every folder: run this case as an unprivileged user.
        const QStringList prefix = unprivilegedPrefix(QCoreApplication::applicationFilePath());
        if (prefix.isEmpty())
            QSKIP("cannot run this test as an unprivileged user here");
        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME, XDG_CONFIG_HOME and the working folder point at /tmp, which the unprivileged user
        // can write.
        env.insert(QStringLiteral("HOME"), QStringLiteral("/tmp"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), QStringLiteral("/tmp"));
        child.setProcessEnvironment(env);
        child.setWorkingDirectory(QStringLiteral("/tmp"));
        // Given a function name, a QtTest binary runs only that test function.
        child.start(prefix.first(), prefix.mid(1) + QStringList{QCoreApplication::applicationFilePath(),
                                                                QStringLiteral("unreadableFoldersAreReportedOnce")});
        QVERIFY(child.waitForFinished(60000));
        // QtTest writes its log to stdout, so a failing child's log becomes the message.
        QVERIFY2(child.exitCode() == 0, child.readAllStandardOutput().constData());
        return;
    }
    const QString root = mkdir(QStringLiteral("locked"));
    const QString open1 = make(QStringLiteral("locked/a/ok.xml"));
    make(QStringLiteral("locked/b/secret.xml"));
    make(QStringLiteral("locked/c/secret.xml"));
    const QString open2 = make(QStringLiteral("locked/d/ok.xml"));
    // With empty permissions even the owner cannot list b or c.
    QFile::setPermissions(root + QStringLiteral("/b"), QFileDevice::Permissions());
    QFile::setPermissions(root + QStringLiteral("/c"), QFileDevice::Permissions());

    // Exactly one message box is expected. Both unreadable folders end up in one report that names
    // the first and counts the rest, while the walk goes on to d.
    m_platform.expectInputBox(QStringLiteral("xml")).expectChooseFolder(root).expectMessageBox();
    m_form->PushButton3->click();
    QCOMPARE(queue(), QStringList({open1, open2}));
    const QStringList reports = m_platform.messageTexts();
    QCOMPARE(reports.size(), 1);
    QVERIFY2(reports[0].startsWith(QStringLiteral("The folder %1/b could not be read (Permission denied), nor could 1 "
                                                  "other folder").arg(root)),
             qPrintable(reports[0]));
    // The report also names the procedure where the error arose and the line.
    QVERIFY(reports[0].contains(QLatin1String("in VardenixProj11/7/2013.Form1.PushButton3_Click at line ")));
    // Permissions are restored so cleanup can remove the temporary folder.
    QFile::setPermissions(root + QStringLiteral("/b"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(root + QStringLiteral("/c"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

void TestIntake::secondScanWhileGatheringIsRefused()
{
    const QString root = mkdir(QStringLiteral("busy"));
    const QString file = make(QStringLiteral("busy/sub/x.xml"));
    const QString other = make(QStringLiteral("other.xml"));
    // While the first scan gathers folders the user presses the button again
    // and drops a file: neither starts (no second prompt appears).
    QTimer::singleShot(0, this, [&] {
        m_form->PushButton3->click();
        QVERIFY(!drag(m_form->ListView1, {QUrl::fromLocalFile(other)}));
    });
    scanFolder(QStringLiteral("xml"), root);
    // Only the first scan's file is queued; the dropped file never got in.
    QCOMPARE(queue(), QStringList{file});
    QVERIFY(!m_form->isScanning());
}

void TestIntake::closingTheWindowDuringAScanEndsItAtOnce()
{
    const QString root = mkdir(QStringLiteral("closing"));
    // Twenty folders give the walk enough steps for the close to arrive during it.
    for (int i = 0; i < 20; ++i)
        make(QStringLiteral("closing/d%1/f.xml").arg(i));
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The close is queued, so it runs from within the scan's event processing. The scan must then
    // end the program with nothing queued and no message shown.
    QTimer::singleShot(0, m_form.get(), &QWidget::close);
    scanFolder(QStringLiteral("xml"), root);
    QVERIFY(m_platform.hasEnded());
    QCOMPARE(m_form->ListView1->count(), 0);
    QVERIFY(m_platform.messageTexts().isEmpty());
}

void TestIntake::dropQueuesFilesAndFoldersInDropOrder()
{
    // A file dropped directly is queued even with a "~" name, unlike files found in a folder
    // search.
    const QString first = make(QStringLiteral("~first.bin"));  // a dropped "~" file is queued
    const QString folder = mkdir(QStringLiteral("dropped"));
    make(QStringLiteral("dropped/b.txt"));
    make(QStringLiteral("dropped/a.xml"));
    make(QStringLiteral("dropped/~c.xml"));
    make(QStringLiteral("dropped/.h.xml"));
    make(QStringLiteral("dropped/sub/d.xml"));
    make(QStringLiteral("dropped/.hidden/e.xml"));
    const QString last = make(QStringLiteral("last file.xml"));
    // Drop order is kept across items. Inside the folder, files come sorted with the dot file
    // first, then the subfolder. "~c.xml" and the hidden subfolder are skipped. b.txt is taken,
    // because a drop has no extension filter.
    drop({QUrl::fromLocalFile(first), QUrl::fromLocalFile(folder + QLatin1Char('/')), QUrl::fromLocalFile(last)});
    QCOMPARE(queue(), QStringList({first, folder + QStringLiteral("/.h.xml"), folder + QStringLiteral("/a.xml"),
                                   folder + QStringLiteral("/b.txt"), folder + QStringLiteral("/sub/d.xml"), last}));
    QCOMPARE(m_form->mousePointer(), Pointer::Default); // no hourglass for a drop
}

void TestIntake::pathsGivenAtStartAreQueuedExactlyAsADrop()
{
    const QString file = make(QStringLiteral("given.xml"));
    const QString folder = mkdir(QStringLiteral("tree"));
    make(QStringLiteral("tree/a.xml"));
    make(QStringLiteral("tree/~skipped.xml"));
    make(QStringLiteral("tree/sub/b.txt"));
    make(QStringLiteral("tree/.hidden/c.xml"));
    const QString hidden = mkdir(QStringLiteral(".dotted"));
    drop({QUrl::fromLocalFile(folder), QUrl::fromLocalFile(file), QUrl::fromLocalFile(hidden)});
    const QStringList dropped = queue();
    // Four items: tree/a.xml, tree/sub/b.txt, given.xml, and the dotted folder itself as one item.
    QCOMPARE(dropped.size(), 4);

    m_form->PushButton11->click(); // Clear List
    // Paths given at start must give the same queue as the drop above, in the same order.
    m_form->queueAsDropped({folder, file, hidden});
    // Right after the call the paths are taken but not yet searched, so the scan is still running.
    QVERIFY(m_form->isScanning()); // taken at once, searched just after, as a drop
    QTRY_VERIFY(!m_form->isScanning());
    QCOMPARE(queue(), dropped);
}

void TestIntake::dropOfTwoFoldersQueuesEachFileOnce()
{
    const QString one = make(QStringLiteral("one/x.xml"));
    const QString two = make(QStringLiteral("two/y.xml"));
    // Two folders in one drop: each file is queued once, in drop order.
    drop({QUrl::fromLocalFile(m_dir->path() + QStringLiteral("/one")),
          QUrl::fromLocalFile(m_dir->path() + QStringLiteral("/two"))});
    QCOMPARE(queue(), QStringList({one, two}));
}

void TestIntake::droppedHiddenFolderIsOneItem()
{
    // A dropped hidden folder is queued as itself rather than searched, so z.xml does not appear.
    make(QStringLiteral(".config/z.xml"));
    const QString hidden = m_dir->path() + QStringLiteral("/.config");
    drop({QUrl::fromLocalFile(hidden)});
    QCOMPARE(queue(), QStringList{hidden});
}

void TestIntake::anythingButLocalFilesIsRefused()
{
    const QString file = make(QStringLiteral("f.xml"));
    // A text-only drag, a remote URL, and a mix with one remote URL are all refused. A single
    // local file is accepted, yet nothing is queued because no drop follows.
    QVERIFY(!drag(m_form->ListView1, {}, QStringLiteral("/some/path.xml")));
    QVERIFY(!drag(m_form->ListView1, {QUrl(QStringLiteral("https://example.com/a.xml"))}));
    QVERIFY(!drag(m_form->ListView1, {QUrl::fromLocalFile(file), QUrl(QStringLiteral("https://example.com/b.xml"))}));
    QVERIFY(drag(m_form->ListView1, {QUrl::fromLocalFile(file)}));
    QCOMPARE(m_form->ListView1->count(), 0);
}

void TestIntake::resultListsRefuseEveryDrop()
{
    const QString file = make(QStringLiteral("f.xml"));
    // The result lists refuse at the enter step. acceptDrops is off on both the widget and its
    // viewport.
    QVERIFY(!drag(m_form->ListView2, {QUrl::fromLocalFile(file)}));
    QVERIFY(!drag(m_form->ListView3, {QUrl::fromLocalFile(file)}));
    QVERIFY(!m_form->ListView2->acceptDrops() && !m_form->ListView2->viewport()->acceptDrops());
    QVERIFY(!m_form->ListView3->acceptDrops() && !m_form->ListView3->viewport()->acceptDrops());
}

// QTEST_MAIN creates the QApplication the form's widgets need, and it calls initMain before doing
// so.
QTEST_MAIN(TestIntake)

#include "tst_intake.moc"
