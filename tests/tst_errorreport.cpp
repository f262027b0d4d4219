// The error report's text and the numbered-step guard that every handler runs under.
#include "report/ErrorReport.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"

#include <QtTest>

using namespace vardenix;
using vardenix::test::ScriptedPlatform;

// Tests the error report's text, the message box it raises and how StepGuard reports a failure at
// a numbered step, all through a ScriptedPlatform that records each platform call.
class TestErrorReport : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cleanup();
    void reportTextIsComposedExactly_data();
    void reportTextIsComposedExactly();
    void reportIsAWarningBoxWithOkTitledApplicationError();
    void guardGoesOnWithTheNextStepAfterEachFailure();
    void guardTurnsOtherFailuresIntoReports();
    void noStepRunsOnceTheApplicationHasEnded();

private:
    ScriptedPlatform m_platform;
};

// Runs after each test, so a message box a test scripted but never got, or one it did not script,
// fails that test.
void TestErrorReport::cleanup()
{
    VERIFY_SCRIPT_FOLLOWED(m_platform);
}

// Each row's expected text is the description, "\r\n", "in " and a fixed prefix, then module and
// handler joined by dots, " at line " and the step, then the tail; an empty description leaves the
// text opening straight with "\r\n".
void TestErrorReport::reportTextIsComposedExactly_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("module");
    QTest::addColumn<QString>("handler");
    QTest::addColumn<int>("step");
    QTest::addColumn<QString>("expected");

    // The tail is two carriage returns and the support sentence with its address, the same for
    // every row.
    const QString tail = QStringLiteral("\r\rPlease email screenshot of this message to ") + supportAddress();
    QTest::newRow("clear button, its only step")
        << QStringLiteral("Permission denied") << QStringLiteral("Form1")
        << QStringLiteral("PushButton11_Click") << 100
        << QStringLiteral("Permission denied\r\nin VardenixProj11/7/2013.Form1.PushButton11_Click at line 100")
               + tail;
    QTest::newRow("the run's out-of-order step")
        << QStringLiteral("Index out of bounds") << QStringLiteral("Form1")
        << QStringLiteral("PushButton4_Click") << 188
        << QStringLiteral("Index out of bounds\r\nin VardenixProj11/7/2013.Form1.PushButton4_Click at line 188")
               + tail;
    QTest::newRow("document check, empty description")
        << QString() << QStringLiteral("Validate2") << QStringLiteral("ValidateXML2") << 112
        << QStringLiteral("\r\nin VardenixProj11/7/2013.Validate2.ValidateXML2 at line 112") + tail;
}

void TestErrorReport::reportTextIsComposedExactly()
{
    QFETCH(QString, description);
    QFETCH(QString, module);
    QFETCH(QString, handler);
    QFETCH(int, step);
    QFETCH(QString, expected);

    // The tag must end with a space after the handler name, and the expected text has just one
    // space before "at line".
    const QString tag = handlerTag(module, handler);
    QVERIFY(tag.endsWith(QLatin1String("_Click ")) || tag.endsWith(QLatin1String("XML2 ")));
    QCOMPARE(errorReportText(description, tag, step), expected);
}

void TestErrorReport::reportIsAWarningBoxWithOkTitledApplicationError()
{
    // Scripts the answer the box returns; cleanup checks that it was used.
    m_platform.expectMessageBox(MsgBox::Ok);
    ShowErrorReport(m_platform, QStringLiteral("Disk full"),
                    handlerTag(QStringLiteral("Form1"), QStringLiteral("PushButton9_Click")), 100);
    const auto boxes = m_platform.callsOf(QStringLiteral("messageBox"));
    QCOMPARE(boxes.size(), 1);
    // The style is compared as a raw number and the title as fixed text; only the start of the
    // text is checked.
    QCOMPARE(boxes[0].style, 48);
    QCOMPARE(boxes[0].title, QStringLiteral("Application Error"));
    QVERIFY(boxes[0].text.startsWith(QLatin1String("Disk full\r\nin VardenixProj11/7/2013.Form1.PushButton9_Click at line 100\r\r")));
    QVERIFY(supportAddress().endsWith(QLatin1String(".example")));
}

void TestErrorReport::guardGoesOnWithTheNextStepAfterEachFailure()
{
    // One box is scripted for each step that fails, 102 and 104.
    m_platform.expectMessageBox().expectMessageBox();
    StepGuard guard(m_platform, handlerTag(QStringLiteral("Form1"), QStringLiteral("PushButton4_Click")));
    QList<int> ran;
    // Steps 102 and 104 throw. The guard catches each throw, reports it under that step's number
    // and still runs the steps that follow, so ran holds all four.
    for (int step : {100, 102, 104, 106}) {
        guard.run(step, [&] {
            ran.append(step);
            if (step == 102 || step == 104)
                throw RunError(QStringLiteral("Failure at %1").arg(step));
        });
    }
    QCOMPARE(ran, QList<int>({100, 102, 104, 106}));
    const QStringList texts = m_platform.messageTexts();
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].startsWith(QLatin1String("Failure at 102\r\n")));
    QVERIFY(texts[0].contains(QLatin1String("PushButton4_Click at line 102\r\r")));
    QVERIFY(texts[1].contains(QLatin1String("PushButton4_Click at line 104\r\r")));
}

void TestErrorReport::guardTurnsOtherFailuresIntoReports()
{
    m_platform.expectMessageBox().expectMessageBox();
    StepGuard guard(m_platform, handlerTag(QStringLiteral("Form1"), QStringLiteral("PushButton6_Click")));
    // run returns false when the step threw and true when it finished. A std::bad_alloc is
    // reported as "Out of memory", and a std::runtime_error's text becomes the description.
    QVERIFY(!guard.run(106, [] { throw std::bad_alloc(); }));
    QVERIFY(!guard.run(108, [] { throw std::runtime_error("No space left on device"); }));
    QVERIFY(guard.run(110, [] {}));
    const QStringList texts = m_platform.messageTexts();
    QCOMPARE(texts.size(), 2);
    QVERIFY(texts[0].startsWith(QLatin1String("Out of memory\r\n")));
    QVERIFY(texts[1].startsWith(QLatin1String("No space left on device\r\n")));
}

void TestErrorReport::noStepRunsOnceTheApplicationHasEnded()
{
    // No box is scripted here, so any report shown after the end would break the script check in
    // cleanup.
    StepGuard guard(m_platform, handlerTag(QStringLiteral("Form1"), QStringLiteral("PushButton4_Click")));
    QList<int> ran;
    guard.run(100, [&] {
        ran.append(100);
        m_platform.endApplication(); // the window closed while this step yielded
        throw RunError(QStringLiteral("The control went away"));
    });
    // Once the platform has ended, the guard skips this step, ended() is true, and the throw from
    // step 100 is not reported either.
    guard.run(102, [&] { ran.append(102); });
    QCOMPARE(ran, QList<int>({100}));
    QVERIFY(guard.ended());
    QVERIFY(m_platform.messageTexts().isEmpty()); // nothing is shown after the end
}

QTEST_MAIN(TestErrorReport)
#include "tst_errorreport.moc"
