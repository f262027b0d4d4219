// "Start Checking": the run over the queue through the real window, with the
// message boxes answered by the scripted platform.
#include "app/Form1.h"
#include "app/ProgressBar.h"
#include "lists/ListView.h"
#include "check/DocumentCheck.h"
#include "export/RecordFormat.h"
#include "ListSupport.h"
#include "ScriptedPlatform.h"
#include "WindowFixture.h"
#include "TestSupport.h"

#include <QCheckBox>
#include <QElapsedTimer>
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

    // Files checked on worker threads ahead of their step.
    void workersGiveTheListsOfAOneAtATimeRun();
    void queueChangedDuringTheRunGivesResultsForWhatItHeld_data();
    void queueChangedDuringTheRunGivesResultsForWhatItHeld();
    void windowHandlesTimerEventsWhileALargeFileIsChecked();
    void closingTheWindowWhileALargeFileIsCheckedEndsTheRun();
    void aFileThatOnceCrashedTheCheckIsListedAsInvalid();

private:
    QString largeDocument();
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

// Shift_JIS text with a byte that is illegal in it past the first read:
// converting it once made the check read memory libxml2 had freed.
void TestValidationRun::aFileThatOnceCrashedTheCheckIsListedAsInvalid()
{
    QByteArray text = "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\n<doc>\n";
    // "日本語のテキスト" in Shift_JIS, which grows when decoded.
    const QByteArray line = "<p>" + QByteArray("\x93\xfa\x96\x7b\x8c\xea\x82\xcc\x83\x65\x83\x4c\x83\x58\x83\x67").repeated(12) + "</p>\n";
    while (text.size() < 350 * 1024)
        text += line;
    text += "<p>\xff</p>\n</doc>\n";
    const QString good = write(QStringLiteral("good.xml"), "<a/>");
    const QString broken = write(QStringLiteral("sjis.xml"), text);
    queue({good, broken, good});
    m_form->Check1->setChecked(true);
    expectDone();
    m_form->PushButton4->click();
    QCOMPARE(listItems(m_form->ListView2), QStringList({good, good}));
    QCOMPARE(m_form->ListView3->count(), 1);
    const ParseErrorRecord &record = m_form->ListView3->item(1).result->record();
    QVERIFY2(record.reason.contains(QLatin1String("0xFF")), qPrintable(record.reason));
    QCOMPARE(record.filepos, int(text.indexOf("\xff")));
    QCOMPARE(record.line, int(text.count('\n')) - 1);
    QCOMPARE(record.linepos, 4);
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
    // The run follows the items, not their positions: f3 moved up to
    // position 2, and is checked all the same.
    QCOMPARE(listItems(m_form->ListView1), QStringList({files[1], files[2], files[3]}));
    QCOMPARE(listItems(m_form->ListView2), files);
}

void TestValidationRun::closingTheWindowDuringTheRunEndsItAtOnce()
{
    // Each file checked at its own step, so that the close is seen right
    // after the first (the checking processes' own case, a close while a
    // check is under way, is the supervision test's).
    Form1::Options options = m_fx.options();
    options.checkWorkers = 0;
    m_form = std::make_unique<Form1>(m_platform, options);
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



// A well-formed document of 64 MB: long enough to check that a run is
// certainly still on it for a while.
QString TestValidationRun::largeDocument()
{
    const QString path = m_dir->path() + QStringLiteral("/large.xml");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    const QByteArray item = QByteArray("<item id=\"7\"><name>alpha &amp; beta</name><!-- c --></item>\n").repeated(4096);
    file.write("<?xml version=\"1.0\"?>\n<catalog>\n");
    for (qint64 written = 0; written < (64LL << 20); written += item.size())
        file.write(item);
    file.write("</catalog>\n");
    return path;
}

void TestValidationRun::workersGiveTheListsOfAOneAtATimeRun()
{
    // Valid and invalid files, a missing one, a folder, the same file twice,
    // a namespace error and a file that is not XML at all.
    QStringList queued;
    for (int i = 0; i < 40; ++i) {
        switch (i % 8) {
        case 0: queued << write(QStringLiteral("v%1.xml").arg(i), "<a><b/></a>"); break;
        case 1: queued << write(QStringLiteral("i%1.xml").arg(i), "<a><b></a>"); break;
        case 2: queued << m_dir->path() + QStringLiteral("/missing%1.xml").arg(i); break;
        case 3: queued << m_dir->path(); break;
        case 4: queued << queued.first(); break;
        case 5: queued << write(QStringLiteral("n%1.xml").arg(i), "<p:a/>"); break;
        case 6: queued << write(QStringLiteral("t%1.xml").arg(i), "plain text\n"); break;
        default: queued << write(QStringLiteral("e%1.xml").arg(i), "<a>&amp;&lt;</a>"); break;
        }
    }
    // The user ticks the option half way through, in both runs alike.
    const auto runIn = [&](Form1 &form) {
        for (const QString &p : queued)
            form.ListView1->append(p);
        QObject::connect(form.ProgressBar1, &ProgressBar::exactValueChanged, &form, [&form](double v) {
            if (v >= 50.0)
                form.Check1->setChecked(true);
        });
        expectDone();
        form.PushButton4->click();
        form.Check1->setChecked(false);
        return std::pair(listItems(form.ListView2), listItems(form.ListView3));
    };
    Form1::Options oneAtATime = m_fx.options();
    oneAtATime.checkWorkers = 0;
    Form1::Options withWorkers = m_fx.options();
    withWorkers.checkWorkers = 3;
    Form1 serial(m_platform, oneAtATime);
    Form1 parallel(m_platform, withWorkers);
    const auto expected = runIn(serial);
    const auto got = runIn(parallel);
    QCOMPARE(expected.first.size() + expected.second.size(), queued.size());
    QVERIFY(expected.second.last().contains(QLatin1String(" - Your XML Document failed to load")));
    QVERIFY(!expected.second.first().contains(QLatin1String(" - ")));
    QCOMPARE(got.first, expected.first);
    QCOMPARE(got.second, expected.second);
    QCOMPARE(m_platform.messageTexts(), QStringList({QStringLiteral("Done."), QStringLiteral("Done.")}));
}

void TestValidationRun::queueChangedDuringTheRunGivesResultsForWhatItHeld_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QStringList>("validNames");
    QTest::addColumn<QStringList>("invalidNames");
    // The queue is v1 i2 v3 i4 v5 i6; each change happens while file 2 is on
    // its way. Every item in the queue when the run reaches it is checked
    // once: "cleared and refilled" checks all of w1 j2 w3 w4 j5 j6.
    QTest::newRow("item ahead removed") << QStringLiteral("remove 4") << QStringList{"v1", "v3", "v5"}
                                        << QStringList{"i2", "i6"};
    QTest::newRow("item passed removed") << QStringLiteral("remove 1") << QStringList{"v1", "v3", "v5"}
                                         << QStringList{"i2", "i4", "i6"};
    QTest::newRow("items appended") << QStringLiteral("append") << QStringList{"v1", "v3", "v5", "v7"}
                                    << QStringList{"i2", "i4", "i6"};
    QTest::newRow("cleared and refilled") << QStringLiteral("refill") << QStringList{"v1", "w1", "w3", "w4"}
                                          << QStringList{"i2", "j2", "j5", "j6"};
    QTest::newRow("cleared") << QStringLiteral("clear") << QStringList{"v1"} << QStringList{"i2"};
}

void TestValidationRun::queueChangedDuringTheRunGivesResultsForWhatItHeld()
{
    QFETCH(QString, change);
    QFETCH(QStringList, validNames);
    QFETCH(QStringList, invalidNames);
    const auto file = [&](const QString &name) {
        return write(name + QStringLiteral(".xml"), name.startsWith(QLatin1Char('v')) || name.startsWith(QLatin1Char('w'))
                                                        ? QByteArray("<a/>")
                                                        : QByteArray("<a>"));
    };
    const QStringList names = {"v1", "i2", "v3", "i4", "v5", "i6"};
    for (const QString &n : names)
        m_form->ListView1->append(file(n));
    const auto changeQueue = [&] {
        FileListModel *model = m_form->ListView1->listModel();
        if (change == QLatin1String("remove 4"))
            model->removeAt(3);
        else if (change == QLatin1String("remove 1"))
            model->removeAt(0);
        else if (change == QLatin1String("append"))
            m_form->ListView1->append(file(QStringLiteral("v7")));
        else if (change == QLatin1String("clear"))
            m_form->ListView1->clear();
        else if (change == QLatin1String("refill")) {
            m_form->ListView1->clear();
            for (const char *n : {"w1", "j2", "w3", "w4", "j5", "j6"})
                m_form->ListView1->append(file(QString::fromLatin1(n)));
        }
    };
    // The change comes with the first events let through after file 2's progress step.
    bool changed = false;
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&](double v) {
        if (!changed && qAbs(v - 2.0 / 6.0 * 100.0) < 0.001) {
            changed = true;
            QTimer::singleShot(0, this, changeQueue);
        }
    });
    expectDone();
    m_form->PushButton4->click();
    const auto paths = [&](const QStringList &list) {
        QStringList result;
        for (const QString &n : list)
            result << m_dir->path() + QLatin1Char('/') + n + QStringLiteral(".xml");
        return result;
    };
    QCOMPARE(listItems(m_form->ListView2), paths(validNames));
    QCOMPARE(listItems(m_form->ListView3), paths(invalidNames));
}

void TestValidationRun::windowHandlesTimerEventsWhileALargeFileIsChecked()
{
    queue({largeDocument()});
    // Ticks while the run is past the file's progress step and has no result yet.
    int ticksDuringCheck = 0;
    QTimer ticker;
    ticker.setInterval(5);
    connect(&ticker, &QTimer::timeout, this, [&] {
        if (m_form->isValidating() && m_form->ProgressBar1->exactValue() == 100.0
            && m_form->ListView2->count() + m_form->ListView3->count() == 0)
            ++ticksDuringCheck;
    });
    ticker.start();
    expectDone();
    m_form->PushButton4->click();
    QCOMPARE(m_form->ListView2->count(), 1);
    // The step before the check lets events through once: more ticks than
    // one can only have come while the file was being checked.
    QVERIFY2(ticksDuringCheck >= 2, qPrintable(QString::number(ticksDuringCheck)));
}

void TestValidationRun::closingTheWindowWhileALargeFileIsCheckedEndsTheRun()
{
    const QString small = write(QStringLiteral("small.xml"), "<a/>");
    queue({largeDocument(), small, small});
    m_form->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_form.get()));
    // The user closes the window while the large file is being checked.
    bool closed = false;
    connect(m_form->ProgressBar1, &ProgressBar::exactValueChanged, this, [&](double v) {
        if (v > 30.0 && v < 40.0)
            QTimer::singleShot(40, m_form.get(), [&] {
                closed = true;
                m_form->close();
            });
    });
    m_form->PushButton4->click(); // no "Done." may follow
    QVERIFY(closed);
    QVERIFY(m_platform.hasEnded());
    QCOMPARE(m_form->ListView2->count() + m_form->ListView3->count(), 0);
    QVERIFY(m_platform.messageTexts().isEmpty());
}

QTEST_MAIN(TestValidationRun)

#include "tst_validationrun.moc"
