// The sample files, Help and finding the user's text editor, through the
// real window.
#include "app/Form1.h"
#include "check/DocumentCheck.h"
#include "lists/ListView.h"
#include "platform/TextEditor.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include <QPushButton>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

// WindowFixture is given "app", and the app folder is taken as m_dir plus "/app", so PushButton7
// finds the samples in its Samples subfolder.
class TestSamples : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();

    void samplesJoinTheQueueAndNoOpensNothing();
    void samplesOpenInTheEditorInReverseOrderOnYes();
    void editorThatWillNotStartCostsOneReportEach();
    void eachSampleGetsTheVerdictItsNamePromises_data();
    void eachSampleGetsTheVerdictItsNamePromises();
    void editorIsTheFirstNotepadOnPath();
    void desktopEntryArgumentsTakeTheFileAsOneArgument_data();
    void desktopEntryArgumentsTakeTheFileAsOneArgument();

    void helpAsksInItsExactWordsAndOpensThePageOnYes();
    void editorFallsBackToTheDesktopsTextApplication();

private:
    QString path(const QString &name) const { return m_dir->path() + QLatin1Char('/') + name; }
    void fill(ListView *list, const QStringList &items);

    WindowFixture m_fx{QStringLiteral("app")};
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
    std::unique_ptr<Form1> &m_form = m_fx.form;
};

void TestSamples::init()
{
    m_fx.init();
}

void TestSamples::cleanup()
{
    m_fx.cleanup();
}

void TestSamples::fill(ListView *list, const QStringList &texts)
{
    for (const QString &t : texts)
        list->append(t);
}

// Two clicks, each answered No. Each click appends the four samples after what the list holds, and
// the duplicates stay. No process is started.
void TestSamples::samplesJoinTheQueueAndNoOpensNothing()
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
    // The question is a Yes/No box with an empty title, and its wording must match exactly.
    QCOMPARE(boxes[0].style, MsgBox::YesNo);
    QVERIFY(boxes[0].title.isEmpty());
    QVERIFY(m_platform.callsOf(QStringLiteral("startProcess")).isEmpty());
}

void TestSamples::samplesOpenInTheEditorInReverseOrderOnYes()
{
    const QString app = m_dir->path() + QStringLiteral("/app");
    // On Yes, one process is started for each of the four samples.
    m_platform.expectMessageBox(MsgBox::Yes)
        .expectStartProcess()
        .expectStartProcess()
        .expectStartProcess()
        .expectStartProcess();
    m_form->PushButton7->click();
    QStringList opened;
    for (const PlatformCall &c : m_platform.callsOf(QStringLiteral("startProcess"))) {
        QVERIFY(!c.text.isEmpty());
        // The path is the last argument. The files open in the reverse of the order in which they
        // join the list.
        opened.append(c.arguments.last()); // the path is one argument of its own
    }
    QCOMPARE(opened, QStringList({app + QStringLiteral("/Samples/invalid_sample2.xml"),
                                  app + QStringLiteral("/Samples/invalid_sample1.xml"),
                                  app + QStringLiteral("/Samples/valid_sample2.xml"),
                                  app + QStringLiteral("/Samples/valid_sample1.xml")}));
}

void TestSamples::editorThatWillNotStartCostsOneReportEach()
{
    // A start that fails costs one message box, and the next sample is still tried. Two failures
    // plus the opening question give three texts. Each report names its own line, and all four
    // samples still join the list.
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

void TestSamples::eachSampleGetsTheVerdictItsNamePromises_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("valid_sample1") << QStringLiteral("valid_sample1.xml") << true;
    QTest::newRow("valid_sample2") << QStringLiteral("valid_sample2.xml") << true;
    QTest::newRow("invalid_sample1") << QStringLiteral("invalid_sample1.xml") << false;
    QTest::newRow("invalid_sample2") << QStringLiteral("invalid_sample2.xml") << false;
}

void TestSamples::eachSampleGetsTheVerdictItsNamePromises()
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
        // Each invalid sample must fail with its own parse error code, so one sample cannot pass
        // for the other.
        QCOMPARE(code, name == QLatin1String("invalid_sample1.xml") ? 76 : 26);
    }
}

void TestSamples::editorIsTheFirstNotepadOnPath()
{
    m_platform.setProgram(QStringLiteral("notepad"), QStringLiteral("/opt/bin/notepad"));
    // The name holds a quote, double quotes and spaces, yet the editor gets it as one unquoted
    // argument.
    const EditorCommand editor = textEditorFor(m_platform, QStringLiteral("/s/it's a \"sample\".xml"));
    QCOMPARE(editor.program, QStringLiteral("/opt/bin/notepad"));
    QCOMPARE(editor.arguments, QStringList{QStringLiteral("/s/it's a \"sample\".xml")});
}

void TestSamples::desktopEntryArgumentsTakeTheFileAsOneArgument_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("arguments");
    // The path has a space. %U and %f are replaced by the path as one argument, an Exec line with
    // no field code gets the path appended, and other codes such as %i are dropped.
    const QString f = QStringLiteral("/a b/c.xml");
    QTest::newRow("%U") << QStringLiteral("gnome-text-editor %U") << QStringList{QStringLiteral("gnome-text-editor"), f};
    QTest::newRow("no field code") << QStringLiteral("mousepad") << QStringList{QStringLiteral("mousepad"), f};
    QTest::newRow("quoted and other codes")
        << QStringLiteral("\"/opt/my editor/bin/ed\" --new-window %i %f")
        << QStringList{QStringLiteral("/opt/my editor/bin/ed"), QStringLiteral("--new-window"), f};
}

void TestSamples::desktopEntryArgumentsTakeTheFileAsOneArgument()
{
    QFETCH(QString, exec);
    QFETCH(QStringList, arguments);
    QCOMPARE(desktopExecArguments(exec, QStringLiteral("/a b/c.xml")), arguments);
}

void TestSamples::helpAsksInItsExactWordsAndOpensThePageOnYes()
{
    // Only the scheme is fixed here; the prompt below is built from whatever address this returns.
    const QString page = referencePageAddress();
    QVERIFY(page.startsWith(QLatin1String("https://")));
    m_platform.expectMessageBox(MsgBox::No);
    m_form->PushButton8->click();
    const auto boxes = m_platform.callsOf(QStringLiteral("messageBox"));
    // The prompt separates its two sentences with two bare CRs.
    QCOMPARE(boxes[0].text, QStringLiteral("This software will syntax-check your multiple XML files just like ") + page
                                + QStringLiteral(".\r\rWould you like to open the web site ") + page
                                + QStringLiteral(" ?"));
    QCOMPARE(boxes[0].style, MsgBox::YesNo);
    QVERIFY(boxes[0].title.isEmpty());
    QVERIFY(m_platform.callsOf(QStringLiteral("openUrl")).isEmpty());

    // An openUrl that fails shows no message of its own. The two message texts are the two
    // questions.
    m_platform.expectMessageBox(MsgBox::Yes).expectOpenUrl(false); // no browser: still no message
    m_form->PushButton8->click();
    const auto opened = m_platform.callsOf(QStringLiteral("openUrl"));
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened[0].text, page);
    QCOMPARE(m_platform.messageTexts().size(), 2);
}

void TestSamples::editorFallsBackToTheDesktopsTextApplication()
{
    // No notepad on PATH: the desktop's default for plain text, asked through
    // the platform, is started by its desktop entry's Exec line.
    m_platform.setProgram(QStringLiteral("notepad"), QString());
    m_platform.setProgram(QStringLiteral("my-editor"), QStringLiteral("/usr/bin/my-editor"));
    // The Exec line's first word is resolved through the platform's programs, here to
    // /usr/bin/my-editor. %F becomes the file as one argument after --new-window.
    m_platform.setDesktopEntry(QStringLiteral("my-editor.desktop"), QStringLiteral("my-editor --new-window %F"));
    const QString file = QStringLiteral("/s/a b.xml");
    m_platform.setDefaultApplication(QStringLiteral("text/plain"), QStringLiteral("my-editor.desktop"));
    const EditorCommand chosen = textEditorFor(m_platform, file);
    QCOMPARE(chosen.program, QStringLiteral("/usr/bin/my-editor"));
    QCOMPARE(chosen.arguments, (QStringList{QStringLiteral("--new-window"), file}));
    // No default application: xdg-open, with the file as its one argument.
    m_platform.setDefaultApplication(QStringLiteral("text/plain"), QString());
    m_platform.setProgram(QStringLiteral("xdg-open"), QStringLiteral("/usr/bin/xdg-open"));
    const EditorCommand fallback = textEditorFor(m_platform, file);
    QCOMPARE(fallback.program, QStringLiteral("/usr/bin/xdg-open"));
    QCOMPARE(fallback.arguments, QStringList{file});
}

QTEST_MAIN(TestSamples)

#include "tst_samples.moc"
