// Saving result lists, the sample files and Help, through the real window.
#include "app/Form1.h"
#include "export/RecordFormat.h"
#include "lists/ListView.h"
#include "samples/TextEditor.h"
#include "check/DocumentCheck.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"

#include <QPushButton>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

class TestSaveResults : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void cancelWritesNothing();
    void newTargetIsCreatedWithoutAQuestion();
    void existingTargetAsksAndNoLeavesItByteForByte();
    void existingTargetAsksAndYesReplacesIt();
    void recordsAreTheItemsEachFollowedByCrLf_data();
    void recordsAreTheItemsEachFollowedByCrLf();
    void validListSavesToo();
    void targetsThatCannotBeWrittenGiveOneReportAndKeepTheOldFile_data();
    void targetsThatCannotBeWrittenGiveOneReportAndKeepTheOldFile();
    void listChangedDuringTheSaveIsWrittenAsItStood();
    void secondSaveWhileSavingIsRefused();

    void samplesJoinTheQueueAndNoOpensNothing();
    void samplesOpenInTheEditorInReverseOrderOnYes();
    void editorThatWillNotStartCostsOneReportEach();
    void eachSampleGetsTheVerdictItsNamePromises_data();
    void eachSampleGetsTheVerdictItsNamePromises();
    void editorIsTheFirstNotepadOnPath();
    void desktopEntryArgumentsTakeTheFileAsOneArgument_data();
    void desktopEntryArgumentsTakeTheFileAsOneArgument();

    void helpAsksInItsExactWordsAndOpensThePageOnYes();

private:
    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }
    void fill(ListView *list, const QStringList &items);
    QByteArray read(const QString &file) const;
    void writeFile(const QString &file, const QByteArray &bytes);

    std::unique_ptr<TemporarySettings> m_settings;
    std::unique_ptr<QTemporaryDir> m_dir;
    ScriptedPlatform m_platform;
    std::unique_ptr<Form1> m_form;
};

void TestSaveResults::initTestCase()
{
    m_settings = std::make_unique<TemporarySettings>();
}

void TestSaveResults::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    Form1::Options options;
    options.appFolder = m_dir->path() + QStringLiteral("/app");
    m_form = std::make_unique<Form1>(m_platform, options);
}

void TestSaveResults::cleanup()
{
    m_form.reset();
    VERIFY_SCRIPT_FOLLOWED(m_platform);
}

void TestSaveResults::fill(ListView *list, const QStringList &texts)
{
    for (const QString &t : texts)
        list->append(t);
}

QByteArray TestSaveResults::read(const QString &file) const
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void TestSaveResults::writeFile(const QString &file, const QByteArray &bytes)
{
    QFile f(file);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void TestSaveResults::cancelWritesNothing()
{
    fill(m_form->ListView3, {QStringLiteral("/a.xml")});
    m_platform.expectSaveFileName(QString());
    m_form->PushButton1->click();
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
    const auto dialogs = m_platform.callsOf(QStringLiteral("saveFileName"));
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0].text, QStringLiteral("Save List"));
    QCOMPARE(dialogs[0].arguments, QStringList({QString(), QStringLiteral("Text Files (*.txt);;All Files (*.*)")}));
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestSaveResults::newTargetIsCreatedWithoutAQuestion()
{
    fill(m_form->ListView3, {QStringLiteral("/data/bad one.xml")});
    const QString target = path(QStringLiteral("results")); // no extension added
    m_platform.expectSaveFileName(target);
    m_form->PushButton1->click();
    QCOMPARE(read(target), QByteArray("/data/bad one.xml\r\n"));
    QVERIFY(m_platform.messageTexts().isEmpty()); // no question, no "saved" message
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("results")});
}

void TestSaveResults::existingTargetAsksAndNoLeavesItByteForByte()
{
    const QString target = path(QStringLiteral("old list.txt"));
    const QByteArray old("previous\r\ncontent\xff\r\n");
    writeFile(target, old);
    fill(m_form->ListView3, {QStringLiteral("/new.xml")});
    m_platform.expectSaveFileName(target).expectMessageBox(MsgBox::No);
    m_form->PushButton1->click();
    QCOMPARE(read(target), old);
    const auto boxes = m_platform.callsOf(QStringLiteral("messageBox"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("Are you sure you wish to overwrite ") + target + QStringLiteral(" ?"));
    QCOMPARE(boxes[0].style, MsgBox::YesNo);
    QVERIFY(boxes[0].title.isEmpty());
}

void TestSaveResults::existingTargetAsksAndYesReplacesIt()
{
    const QString target = path(QStringLiteral("list.txt"));
    writeFile(target, QByteArray(5000, 'x'));
    fill(m_form->ListView3, {QStringLiteral("/a.xml"), QStringLiteral("/b.xml")});
    m_platform.expectSaveFileName(target).expectMessageBox(MsgBox::Yes);
    m_form->PushButton1->click();
    QCOMPARE(read(target), QByteArray("/a.xml\r\n/b.xml\r\n"));
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("list.txt")});
}

void TestSaveResults::recordsAreTheItemsEachFollowedByCrLf_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty list, empty file") << QStringList() << QByteArray();
    QTest::newRow("three items") << QStringList{QStringLiteral("/x/1.xml"), QStringLiteral("/x/2.xml"),
                                                QStringLiteral("/x/3.xml")}
                                 << QByteArray("/x/1.xml\r\n/x/2.xml\r\n/x/3.xml\r\n");
    ParseErrorRecord r;
    r.errorCode = 76;
    r.reason = QStringLiteral("Opening and ending tag mismatch: b line 1 and a\n");
    r.line = 1;
    r.linepos = 11;
    r.filepos = 10;
    r.srcText = QStringLiteral("<a><b></a>");
    r.url = QStringLiteral("/x/bad.xml");
    const QString withDescription = QStringLiteral("/x/bad.xml - ") + failureDescription(r);
    QTest::newRow("multi-line records as they stand")
        << QStringList{withDescription, QStringLiteral("/x/ünï.xml")}
        << (withDescription.toUtf8() + "\r\n" + QStringLiteral("/x/ünï.xml").toUtf8() + "\r\n");
}

void TestSaveResults::recordsAreTheItemsEachFollowedByCrLf()
{
    QFETCH(QStringList, list);
    QFETCH(QByteArray, file);
    fill(m_form->ListView3, list);
    const QString target = path(QStringLiteral("out.txt"));
    m_platform.expectSaveFileName(target);
    m_form->PushButton1->click();
    QCOMPARE(read(target), file);
    QCOMPARE(listItems(m_form->ListView3), list); // the list is left as it was
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestSaveResults::validListSavesToo()
{
    fill(m_form->ListView2, {QStringLiteral("/ok.xml")});
    fill(m_form->ListView3, {QStringLiteral("/bad.xml")});
    const QString target = path(QStringLiteral("valid.txt"));
    m_platform.expectSaveFileName(target);
    m_form->PushButton6->click();
    QCOMPARE(read(target), QByteArray("/ok.xml\r\n"));
}

void TestSaveResults::targetsThatCannotBeWrittenGiveOneReportAndKeepTheOldFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("reason");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("is a folder, not a file");
    QTest::newRow("a missing folder") << QStringLiteral("missing") << QStringLiteral("does not exist");
    QTest::newRow("a read-only file") << QStringLiteral("readonly") << QStringLiteral("is read-only");
}

void TestSaveResults::targetsThatCannotBeWrittenGiveOneReportAndKeepTheOldFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, reason);
    QString target;
    const QByteArray old("keep me\r\n");
    if (kind == QLatin1String("folder")) {
        target = path(QStringLiteral("a folder"));
        QDir().mkpath(target);
    } else if (kind == QLatin1String("missing")) {
        target = path(QStringLiteral("nowhere/list.txt"));
    } else {
        target = path(QStringLiteral("locked.txt"));
        writeFile(target, old);
        QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    fill(m_form->ListView3, {QStringLiteral("/1.xml"), QStringLiteral("/2.xml"), QStringLiteral("/3.xml")});
    m_platform.expectSaveFileName(target);
    if (kind != QLatin1String("missing"))
        m_platform.expectMessageBox(MsgBox::Yes); // the target is there: overwrite?
    m_platform.expectMessageBox(MsgBox::Ok);       // the one error report
    m_form->PushButton1->click();

    const QStringList texts = m_platform.messageTexts();
    const QString report = texts.last();
    QVERIFY2(report.contains(reason), qPrintable(report));
    QVERIFY(report.contains(QLatin1String("\r\nin VardenixProj11/7/2013.Form1.PushButton1_Click at line 130\r\r")));
    if (kind == QLatin1String("readonly"))
        QCOMPARE(read(target), old);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files | QDir::Hidden).size(),
             kind == QLatin1String("readonly") ? 1 : 0); // no temporary file left behind
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestSaveResults::listChangedDuringTheSaveIsWrittenAsItStood()
{
    fill(m_form->ListView3, {QStringLiteral("/1.xml"), QStringLiteral("/2.xml"), QStringLiteral("/3.xml")});
    const QString target = path(QStringLiteral("snapshot.txt"));
    // The user clears the list while the save lets events through.
    QTimer::singleShot(0, m_form->PushButton2, &QPushButton::click);
    m_platform.expectSaveFileName(target);
    m_form->PushButton1->click();
    QCOMPARE(m_form->ListView3->count(), 0);
    QCOMPARE(read(target), QByteArray("/1.xml\r\n/2.xml\r\n/3.xml\r\n"));
}

void TestSaveResults::secondSaveWhileSavingIsRefused()
{
    fill(m_form->ListView2, {QStringLiteral("/v.xml")});
    fill(m_form->ListView3, {QStringLiteral("/i.xml"), QStringLiteral("/j.xml")});
    const QString target = path(QStringLiteral("first.txt"));
    QTimer::singleShot(0, m_form->PushButton6, &QPushButton::click); // no second dialog may open
    m_platform.expectSaveFileName(target);
    m_form->PushButton1->click();
    QCOMPARE(read(target), QByteArray("/i.xml\r\n/j.xml\r\n"));
    QCOMPARE(m_platform.callsOf(QStringLiteral("saveFileName")).size(), 1);
}

void TestSaveResults::samplesJoinTheQueueAndNoOpensNothing()
{
    const QString app = m_dir->path() + QStringLiteral("/app");
    fill(m_form->ListView1, {QStringLiteral("/mine.xml")});
    m_platform.expectMessageBox(MsgBox::No).expectMessageBox(MsgBox::No);
    m_form->PushButton7->click();
    m_form->PushButton7->click();
    const QStringList samples = {app + QStringLiteral("/Samples/valid_sample1.xml"),
                                 app + QStringLiteral("/Samples/valid_sample2.xml"),
                                 app + QStringLiteral("/Samples/invalid_sample1.xml"),
                                 app + QStringLiteral("/Samples/invalid_sample2.xml")};
    QCOMPARE(listItems(m_form->ListView1), QStringList{QStringLiteral("/mine.xml")} + samples + samples);
    const auto boxes = m_platform.callsOf(QStringLiteral("messageBox"));
    QCOMPARE(boxes[0].text, QStringLiteral("Would you like to view these files in Notepad so that you can see the "
                                           "actual content first?"));
    QCOMPARE(boxes[0].style, MsgBox::YesNo);
    QVERIFY(boxes[0].title.isEmpty());
    QVERIFY(m_platform.callsOf(QStringLiteral("startProcess")).isEmpty());
}

void TestSaveResults::samplesOpenInTheEditorInReverseOrderOnYes()
{
    const QString app = m_dir->path() + QStringLiteral("/app");
    m_platform.expectMessageBox(MsgBox::Yes)
        .expectStartProcess()
        .expectStartProcess()
        .expectStartProcess()
        .expectStartProcess();
    m_form->PushButton7->click();
    QStringList opened;
    for (const PlatformCall &c : m_platform.callsOf(QStringLiteral("startProcess"))) {
        QVERIFY(!c.text.isEmpty());
        opened.append(c.arguments.last()); // the path is one argument of its own
    }
    QCOMPARE(opened, QStringList({app + QStringLiteral("/Samples/invalid_sample2.xml"),
                                  app + QStringLiteral("/Samples/invalid_sample1.xml"),
                                  app + QStringLiteral("/Samples/valid_sample2.xml"),
                                  app + QStringLiteral("/Samples/valid_sample1.xml")}));
}

void TestSaveResults::editorThatWillNotStartCostsOneReportEach()
{
    m_platform.expectMessageBox(MsgBox::Yes)
        .expectStartProcess(false)
        .expectMessageBox()
        .expectStartProcess(true)
        .expectStartProcess(false)
        .expectMessageBox()
        .expectStartProcess(true);
    m_form->PushButton7->click();
    const QStringList texts = m_platform.messageTexts();
    QCOMPARE(texts.size(), 3);
    QVERIFY(texts[1].contains(QLatin1String("PushButton7_Click at line 110\r\r")));
    QVERIFY(texts[2].contains(QLatin1String("PushButton7_Click at line 114\r\r")));
    QCOMPARE(m_form->ListView1->count(), 4);
}

void TestSaveResults::eachSampleGetsTheVerdictItsNamePromises_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("valid_sample1") << QStringLiteral("valid_sample1.xml") << true;
    QTest::newRow("valid_sample2") << QStringLiteral("valid_sample2.xml") << true;
    QTest::newRow("invalid_sample1") << QStringLiteral("invalid_sample1.xml") << false;
    QTest::newRow("invalid_sample2") << QStringLiteral("invalid_sample2.xml") << false;
}

void TestSaveResults::eachSampleGetsTheVerdictItsNamePromises()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    // The copies the build put beside the executable.
    const QString file = QStringLiteral(VARDENIX_APP_DIR "/Samples/") + name;
    QVERIFY2(QFile::exists(file), qPrintable(file));
    XmlDocument document;
    QCOMPARE(document.load(file), valid);
    if (!valid) {
        // The two invalid samples fail in different ways.
        const int code = document.parseError().errorCode;
        QCOMPARE(code, name == QLatin1String("invalid_sample1.xml") ? 76 : 26);
    }
}

void TestSaveResults::editorIsTheFirstNotepadOnPath()
{
    const QString bin = path(QStringLiteral("bin"));
    QDir().mkpath(bin);
    const QString notepad = bin + QStringLiteral("/notepad");
    writeFile(notepad, "#!/bin/sh\nexit 0\n");
    QFile::setPermissions(notepad, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray oldPath = qgetenv("PATH");
    qputenv("PATH", bin.toLocal8Bit() + ':' + oldPath);
    const EditorCommand editor = textEditorFor(m_platform, QStringLiteral("/s/it's a \"sample\".xml"));
    qputenv("PATH", oldPath);
    QCOMPARE(editor.program, notepad);
    QCOMPARE(editor.arguments, QStringList{QStringLiteral("/s/it's a \"sample\".xml")});
}

void TestSaveResults::desktopEntryArgumentsTakeTheFileAsOneArgument_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("arguments");
    const QString f = QStringLiteral("/a b/c.xml");
    QTest::newRow("%U") << QStringLiteral("gnome-text-editor %U") << QStringList{QStringLiteral("gnome-text-editor"), f};
    QTest::newRow("no field code") << QStringLiteral("mousepad") << QStringList{QStringLiteral("mousepad"), f};
    QTest::newRow("quoted and other codes")
        << QStringLiteral("\"/opt/my editor/bin/ed\" --new-window %i %f")
        << QStringList{QStringLiteral("/opt/my editor/bin/ed"), QStringLiteral("--new-window"), f};
}

void TestSaveResults::desktopEntryArgumentsTakeTheFileAsOneArgument()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, arguments);
    QCOMPARE(desktopExecArguments(exec, QStringLiteral("/a b/c.xml")), arguments);
}

void TestSaveResults::helpAsksInItsExactWordsAndOpensThePageOnYes()
{
    const QString page = referencePageAddress();
    QVERIFY(page.startsWith(QLatin1String("https://")));
    m_platform.expectMessageBox(MsgBox::No);
    m_form->PushButton8->click();
    const auto boxes = m_platform.callsOf(QStringLiteral("messageBox"));
    QCOMPARE(boxes[0].text, QStringLiteral("This software will syntax-check your multiple XML files just like ") + page
                                + QStringLiteral(".\r\rWould you like to open the web site ") + page
                                + QStringLiteral(" ?"));
    QCOMPARE(boxes[0].style, MsgBox::YesNo);
    QVERIFY(boxes[0].title.isEmpty());
    QVERIFY(m_platform.callsOf(QStringLiteral("openUrl")).isEmpty());

    m_platform.expectMessageBox(MsgBox::Yes).expectOpenUrl(false); // no browser: still no message
    m_form->PushButton8->click();
    const auto opened = m_platform.callsOf(QStringLiteral("openUrl"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].text, page);
    QCOMPARE(m_platform.messageTexts().size(), 2);
}

int main(int argc, char *argv[])
{
    QApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QApplication app(argc, argv);
    TestSaveResults test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_saveresults.moc"
