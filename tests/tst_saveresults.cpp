// Saving result lists through the real window.
#include "app/Form1.h"
#include "check/DocumentCheck.h"
#include "export/RecordFormat.h"
#include "lists/ListView.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QPushButton>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

// Each test fills a list in the real Form1 and clicks a save button. ScriptedPlatform answers the
// save dialog and any message box, and records what was asked. The test then reads the target
// file's bytes in the fixture's temporary folder.
class TestSaveResults : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    // QtTest calls init before and cleanup after every test function, so each test runs between
    // WindowFixture::init and WindowFixture::cleanup.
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


private:
    // Joins a name onto the temporary folder with '/', so "list.txt" becomes "<dir>/list.txt". A
    // name with a subfolder, such as "nowhere/list.txt", is joined as it is, and no folder is
    // created for it.
    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }
    // Items are appended in the given order, which is the order the saved records are expected in.
    void fill(ListView *list, const QStringList &items);
    // A file that cannot be opened gives the bytes "<unreadable>", so a comparison with the
    // expected content fails and shows that text.
    QByteArray read(const QString &file) const;
    // Opens without QIODevice::Text, so CR LF pairs and bytes that are not valid UTF-8 (such as
    // 0xff) are written exactly as given.
    void writeFile(const QString &file, const QByteArray &bytes);

    // The three references below are bound to m_fx's members when the object is built. Members are
    // initialised in declaration order, so m_fx must stay declared above them.
    WindowFixture m_fx{QStringLiteral("app")};
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
    std::unique_ptr<Form1> &m_form = m_fx.form;
};

void TestSaveResults::init()
{
    m_fx.init();
}

void TestSaveResults::cleanup()
{
    m_fx.cleanup();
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

// A null file name from the scripted dialog stands for Cancel. Besides checking that no file
// appears, the test checks that exactly one dialog was asked for, with its title, an empty start
// name and the text-file filter.
void TestSaveResults::cancelWritesNothing()
{
    fill(m_form->ListView3, {QStringLiteral("/a.xml")});
    m_platform.expectSaveFileName(QString());
    m_form->PushButton1->click();
    // Only files are listed, and the folder starts with none, so any file here would have come
    // from the save.
    QVERIFY(QDir(m_dir->path()).entryList(QDir::Files).isEmpty());
    const auto dialogs = m_platform.callsOf(QStringLiteral("saveFileName"));
    QCOMPARE(dialogs.size(), 1);
    QCOMPARE(dialogs[0].text, QStringLiteral("Save List"));
    QCOMPARE(dialogs[0].arguments, QStringList({QString(), QStringLiteral("Text Files (*.txt);;All Files (*.*)")}));
    // The pointer must be back to Default on the cancel path too.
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
    // Only "results" is in the folder, so the save made no second file beside it.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("results")});
}

// The old content mixes CR LF with a 0xff byte, so answering "No" is shown to leave every byte,
// including one that is not valid UTF-8.
void TestSaveResults::existingTargetAsksAndNoLeavesItByteForByte()
{
    const QString target = path(QStringLiteral("old list.txt"));
    const QByteArray old("previous\r\ncontent\xff\r\n");
    writeFile(target, old);
    fill(m_form->ListView3, {QStringLiteral("/new.xml")});
    // Answers are queued in the order the window asks for them: first the file name, then "No" to
    // the overwrite question.
    m_platform.expectSaveFileName(target).expectMessageBox(MsgBox::No);
    m_form->PushButton1->click();
    QCOMPARE(read(target), old);
    const auto boxes = m_platform.callsOf(QStringLiteral("messageBox"));
    QCOMPARE(boxes.size(), 1);
    // The question is the full target path between fixed words, with a blank before the '?'. The
    // box is Yes/No with an empty title.
    QCOMPARE(boxes[0].text, QStringLiteral("Are you sure you wish to overwrite ") + target + QStringLiteral(" ?"));
    QCOMPARE(boxes[0].style, MsgBox::YesNo);
    QVERIFY(boxes[0].title.isEmpty());
}

void TestSaveResults::existingTargetAsksAndYesReplacesIt()
{
    const QString target = path(QStringLiteral("list.txt"));
    // The old file is 5000 bytes, far more than the 16 new ones ("/a.xml\r\n" plus "/b.xml\r\n").
    // Any 'x' left after the new content would show up in the whole-file comparison.
    writeFile(target, QByteArray(5000, 'x'));
    fill(m_form->ListView3, {QStringLiteral("/a.xml"), QStringLiteral("/b.xml")});
    m_platform.expectSaveFileName(target).expectMessageBox(MsgBox::Yes);
    m_form->PushButton1->click();
    QCOMPARE(read(target), QByteArray("/a.xml\r\n/b.xml\r\n"));
    // list.txt is still the only file, so replacing it left nothing else behind.
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files), QStringList{QStringLiteral("list.txt")});
}

// Rows: an empty list must give a zero-byte file; items go out in order, each followed by CR LF; a
// record text with its own '\n' and non-ASCII names is written as UTF-8 as it stands, with no CR
// LF put inside it.
void TestSaveResults::recordsAreTheItemsEachFollowedByCrLf_data()
{
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<QByteArray>("file");
    QTest::newRow("empty list, empty file") << QStringList() << QByteArray();
    QTest::newRow("three items") << QStringList{QStringLiteral("/x/1.xml"), QStringLiteral("/x/2.xml"),
                                                QStringLiteral("/x/3.xml")}
                                 << QByteArray("/x/1.xml\r\n/x/2.xml\r\n/x/3.xml\r\n");
    // The record is built by hand so that the expected line is made by failureDescription itself
    // rather than copied as a literal.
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

// PushButton6 saves ListView2. With one item in each list, only ListView2's "/ok.xml" may reach
// the file.
void TestSaveResults::validListSavesToo()
{
    fill(m_form->ListView2, {QStringLiteral("/ok.xml")});
    fill(m_form->ListView3, {QStringLiteral("/bad.xml")});
    const QString target = path(QStringLiteral("valid.txt"));
    m_platform.expectSaveFileName(target);
    m_form->PushButton6->click();
    QCOMPARE(read(target), QByteArray("/ok.xml\r\n"));
}

// Three targets that cannot be written: a folder carrying the chosen name, a path inside a folder
// that does not exist, and a read-only file. The reason column is a piece of text the error report
// must contain.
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
    // Only the "missing" target does not exist, so only that case gets no overwrite question. The
    // other two queue "Yes" before the "Ok" for the error box.
    if (kind == QLatin1String("folder")) {
        target = path(QStringLiteral("a folder"));
        QDir().mkpath(target);
    } else if (kind == QLatin1String("missing")) {
        target = path(QStringLiteral("nowhere/list.txt"));
    } else {
        target = path(QStringLiteral("locked.txt"));
        writeFile(target, old);
        // Every write bit is cleared, but the file stays readable so its content can be compared
        // afterwards.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    fill(m_form->ListView3, {QStringLiteral("/1.xml"), QStringLiteral("/2.xml"), QStringLiteral("/3.xml")});
    m_platform.expectSaveFileName(target);
    if (kind != QLatin1String("missing"))
        m_platform.expectMessageBox(MsgBox::Yes); // the target is there: overwrite?
    m_platform.expectMessageBox(MsgBox::Ok);       // the one error report
    m_form->PushButton1->click();

    const QStringList texts = m_platform.messageTexts();
    // The report is the last message shown. Only the reason and the fixed location line inside it
    // are checked, so the rest of its wording is free.
    const QString report = texts.last();
    QVERIFY2(report.contains(reason), qPrintable(report));
    QVERIFY(report.contains(QLatin1String("\r\nin VardenixProj11/7/2013.Form1.PushButton1_Click at line 130\r\r")));
    if (kind == QLatin1String("readonly"))
        QCOMPARE(read(target), old);
    // QDir::Hidden is included so that a hidden temporary file would be counted. The read-only
    // case expects its one old file; the folder target is a directory and is not counted by
    // QDir::Files.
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
    // PushButton6 is clicked from a zero timer during the first save. Only one saveFileName call
    // may be recorded, and the file holds ListView3's items, not ListView2's.
    QTimer::singleShot(0, m_form->PushButton6, &QPushButton::click); // no second dialog may open
    m_platform.expectSaveFileName(target);
    m_form->PushButton1->click();
    QCOMPARE(read(target), QByteArray("/i.xml\r\n/j.xml\r\n"));
    QCOMPARE(m_platform.callsOf(QStringLiteral("saveFileName")).size(), 1);
}

// QTEST_MAIN calls initMain before it creates the QApplication, which the attribute needs in order
// to take effect.
QTEST_MAIN(TestSaveResults)

#include "tst_saveresults.moc"
