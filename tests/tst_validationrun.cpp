// "Start Checking": the run over the queue through the real window, with the
// message boxes answered by the scripted platform.
#include "app/Form1.h"
#include "app/ProgressBar.h"
#include "lists/ListView.h"
#include "check/DocumentCheck.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

using namespace vardenix;
using namespace vardenix::test;

class TestValidationRun : public QObject
{
    Q_OBJECT
public:
    // Qt's own file dialogs, which tests can drive, never the desktop's.
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();

    void emptyQueueOnlySaysNoXmlAdded();
    void everyFileLandsInOneListInQueueOrder();
    void invalidFilesCarryTheirDescriptionWhenTheOptionIsOn();
    void progressStandsAtEachFileBeforeItsCheckThenReturnsToZero();
    void hourglassDuringTheRunArrowBeforeDone();
    void optionIsReadAfreshForEveryFile();
    void secondStartWhileRunningIsIgnored();
    void queueEmptiedDuringTheRunEndsItNormally();
    void itemRemovedDuringTheRunSkipsNothingTwice();
    void closingTheWindowDuringTheRunEndsItAtOnce();
    void optionIsStoredAndRestoredAtTheNextStart();

private:
    QString write(const QString &name, const QByteArray &content);
    void queue(const QStringList &paths);
    void expectDone();

    WindowFixture m_fx;
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<QTemporaryDir> &m_dir = m_fx.dir;
    std::unique_ptr<Form1> &m_form = m_fx.form;
};

void TestValidationRun::init()
{
    m_fx.init();
}

void TestValidationRun::cleanup()
{
    m_fx.cleanup();
}

QString TestValidationRun::write(const QString &name, const QByteArray &content)
{
    const QString path = m_dir->path() + QLatin1Char('/') + name;
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
    return path;
}

void TestValidationRun::queue(const QStringList &paths)
{
    for (const QString &p : paths)
        m_form->ListView1->append(p);
}

void TestValidationRun::expectDone()
{
    m_platform.expectMessageBox(MsgBox::Ok);
}

void TestValidationRun::emptyQueueOnlySaysNoXmlAdded()
{
    m_form->ListView2->append(QStringLiteral("/old/valid.xml"));
    m_form->ListView3->append(QStringLiteral("/old/invalid.xml"));
    m_form->ProgressBar1->setExactValue(40.0);
    m_platform.expectMessageBox();
    m_form->PushButton4->click();
    const auto boxes = m_platform.callsOf(QStringLiteral("messageBox"));
    QCOMPARE(boxes.size(), 1);
    QCOMPARE(boxes[0].text, QStringLiteral("No XML(s) added."));
    QCOMPARE(boxes[0].style, MsgBox::OkOnly);
    QVERIFY(boxes[0].title.isEmpty()); // the application title
    QCOMPARE(m_form->ListView2->count(), 1);
    QCOMPARE(m_form->ListView3->count(), 1);
    QCOMPARE(m_form->ProgressBar1->exactValue(), 40.0);
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestValidationRun::everyFileLandsInOneListInQueueOrder()
{
    const QString good1 = write(QStringLiteral("good one.xml"), "<a/>");
    const QString bad1 = write(QStringLiteral("bad-ü.xml"), "<a><b></a>");
    const QString good2 = write(QStringLiteral("-dash.xml"), "<r xmlns:p=\"urn:p\"><p:x/></r>");
    const QString missing = m_dir->path() + QStringLiteral("/missing.xml");
    m_form->ListView2->append(QStringLiteral("/previous/run.xml"));
    m_form->ListView3->append(QStringLiteral("/previous/bad.xml"));
    const QStringList queued = {good1, bad1, good2, missing, good1, bad1};
    queue(queued);

    expectDone();
    m_form->PushButton4->click();
    QCOMPARE(m_platform.messageTexts(), QStringList({QStringLiteral("Done.")}));
    QCOMPARE(m_platform.callsOf(QStringLiteral("messageBox"))[0].style, MsgBox::OkOnly);
    QCOMPARE(listItems(m_form->ListView1), queued); // the queue is left as it was
    QCOMPARE(listItems(m_form->ListView2), QStringList({good1, good2, good1}));
    QCOMPARE(listItems(m_form->ListView3), QStringList({bad1, missing, bad1}));
    QCOMPARE(m_platform.doEventsCount(), queued.size()); // once per file
}

void TestValidationRun::invalidFilesCarryTheirDescriptionWhenTheOptionIsOn()
{
    const QString bad = write(QStringLiteral("bad.xml"), "<a><b></a>");
    const QString good = write(QStringLiteral("good.xml"), "<a/>");
    m_form->Check1->setChecked(true);
    queue({bad, good});
    expectDone();
    m_form->PushButton4->click();

    XmlDocument document;
    QVERIFY(!document.load(bad));
    const QString expected = bad + QStringLiteral(" - ") + failureDescription(document.parseError());
    QCOMPARE(listItems(m_form->ListView3), QStringList({expected}));
    QVERIFY(expected.contains(QLatin1String("failed to loaddue the following error.\r\nError #: 76: ")));
    QVERIFY(expected.endsWith(QStringLiteral("Document URL: ") + bad));
    QCOMPARE(listItems(m_form->ListView2), QStringList({good})); // valid files never carry text
}

void TestValidationRun::progressStandsAtEachFileBeforeItsCheckThenReturnsToZero()
{
    const QString good = write(QStringLiteral("g.xml"), "<a/>");
    queue({good, good, good});
    QSignalSpy progress(m_form->ProgressBar1, &ProgressBar::exactValueChanged);
    int invalidAtFirstProgress = -1;
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&] {
        if (invalidAtFirstProgress < 0)
            invalidAtFirstProgress = m_form->ListView2->count();
    });
    double atDone = -1;
    expectDone();
    m_platform.andThen([&] { atDone = m_form->ProgressBar1->exactValue(); });
    m_form->PushButton4->click();

    QCOMPARE(progress.size(), 4);
    QCOMPARE(progress[0][0].toDouble(), 1.0 / 3.0 * 100.0);
    QCOMPARE(progress[1][0].toDouble(), 2.0 / 3.0 * 100.0);
    QCOMPARE(progress[2][0].toDouble(), 100.0);
    QCOMPARE(progress[3][0].toDouble(), 0.0);
    QCOMPARE(invalidAtFirstProgress, 0); // set before the first file is checked
    QCOMPARE(atDone, 0.0);
}

void TestValidationRun::hourglassDuringTheRunArrowBeforeDone()
{
    queue({write(QStringLiteral("g.xml"), "<a/>")});
    int duringRun = -1;
    QTimer::singleShot(0, this, [&] { duringRun = m_form->mousePointer(); });
    int atDone = -1;
    expectDone();
    m_platform.andThen([&] { atDone = m_form->mousePointer(); });
    m_form->PushButton4->click();
    QCOMPARE(duringRun, Pointer::Hourglass);
    QCOMPARE(atDone, Pointer::Default);
}

void TestValidationRun::optionIsReadAfreshForEveryFile()
{
    const QString bad = write(QStringLiteral("bad.xml"), "<a>");
    queue({bad, bad, bad});
    // The user ticks the option while the second file is on its way.
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&](double v) {
        if (v > 50.0 && v < 100.0)
            m_form->Check1->setChecked(true);
    });
    expectDone();
    m_form->PushButton4->click();
    const QStringList invalid = listItems(m_form->ListView3);
    QCOMPARE(invalid.size(), 3);
    QCOMPARE(invalid[0], bad);
    QVERIFY(invalid[1].startsWith(bad + QStringLiteral(" - Your XML Document failed to load")));
    QVERIFY(invalid[2].startsWith(bad + QStringLiteral(" - ")));
    QCOMPARE(m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("Check1"),
                                   QString()),
             QStringLiteral("1"));
}

void TestValidationRun::secondStartWhileRunningIsIgnored()
{
    const QString good = write(QStringLiteral("g.xml"), "<a/>");
    queue({good, good});
    QTimer::singleShot(0, m_form->PushButton4, &QPushButton::click);
    expectDone(); // one run, one "Done."
    m_form->PushButton4->click();
    QCOMPARE(listItems(m_form->ListView2), QStringList({good, good}));
    QVERIFY(!m_form->isValidating());

    // Once it has ended, the button starts a new run.
    expectDone();
    m_form->PushButton4->click();
    QCOMPARE(m_form->ListView2->count(), 2);
}

void TestValidationRun::queueEmptiedDuringTheRunEndsItNormally()
{
    const QString good = write(QStringLiteral("g.xml"), "<a/>");
    queue({good, good, good, good});
    // After the first file the user presses the queue's "Clear List".
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&](double v) {
        if (v == 25.0)
            QTimer::singleShot(0, m_form->PushButton11, &QPushButton::click);
    });
    expectDone(); // and no error report for the missing items
    m_form->PushButton4->click();
    QCOMPARE(m_form->ListView1->count(), 0);
    QCOMPARE(listItems(m_form->ListView2), QStringList({good}));
    QCOMPARE(m_form->ProgressBar1->exactValue(), 0.0);
    QCOMPARE(m_form->mousePointer(), Pointer::Default);
}

void TestValidationRun::itemRemovedDuringTheRunSkipsNothingTwice()
{
    QStringList files;
    for (int i = 1; i <= 4; ++i)
        files << write(QStringLiteral("f%1.xml").arg(i), "<a/>");
    queue(files);
    // While the second file is on its way, the user deletes the first item.
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&](double v) {
        if (v == 50.0) {
            QTimer::singleShot(0, this, [&] {
                m_form->ListView1->listModel()->flush();
                m_form->ListView1->setCurrentIndex(m_form->ListView1->model()->index(0, 0));
                m_form->ListView1_KeyDown(46, 0);
            });
        }
    });
    expectDone();
    m_form->PushButton4->click();
    // Positions move up by one: f3 is now at position 2 (already passed), so
    // the run checks f1, f2, f4 and stops when position 4 no longer exists.
    QCOMPARE(listItems(m_form->ListView1), QStringList({files[1], files[2], files[3]}));
    QCOMPARE(listItems(m_form->ListView2), QStringList({files[0], files[1], files[3]}));
}

void TestValidationRun::closingTheWindowDuringTheRunEndsItAtOnce()
{
    const QString good = write(QStringLiteral("g.xml"), "<a/>");
    queue({good, good, good});
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&](double v) {
        if (v > 30.0 && v < 40.0)
            QTimer::singleShot(0, m_form.get(), &QWidget::close);
    });
    m_form->PushButton4->click(); // no "Done." may follow
    QVERIFY(m_platform.hasEnded());
    QCOMPARE(m_form->ListView2->count(), 1);
    QVERIFY(m_platform.messageTexts().isEmpty());
}

void TestValidationRun::optionIsStoredAndRestoredAtTheNextStart()
{
    m_form->Check1->click();
    QCOMPARE(m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("Check1"),
                                   QString()),
             QStringLiteral("1"));
    m_fx.openWindow();
    QVERIFY(m_form->Check1->isChecked());
    m_form->Check1->click();
    QCOMPARE(m_platform.getSetting(QStringLiteral("Tallowmere"), QStringLiteral("Vardenix"), QStringLiteral("Check1"),
                                   QString()),
             QStringLiteral("0"));
}

QTEST_MAIN(TestValidationRun)

#include "tst_validationrun.moc"
