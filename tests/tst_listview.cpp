// The list control: its operations, batched notification of new rows, and
// how items with several lines are kept and shown.
#include "lists/ListView.h"
#include "platform/RunError.h"

#include <QHeaderView>
#include <QtTest>

using namespace vardenix;

// Each private slot runs as one test under QTest, and a slot ending in _data supplies the rows for
// the test of the same name.
class TestListView : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void operationsCountFromOneInAppendOrder();
    void positionsOutsideTheListFail();
    void newRowsReachTheViewInBatchesButCountAtOnce();
    void removeSelectedTakesOnlyThatItem();
    void removeSelectedWithNothingSelectedRemovesNothing();
    void clearEmptiesListAndView();
    void multiLineItemKeepsItsTextAndDrawsOnOneRow();
    void columnHasItsTitleAndWidthOnceGiven();
    void onlyTheDeleteKeyHasCode46_data();
    void onlyTheDeleteKeyHasCode46();
};

void TestListView::operationsCountFromOneInAppendOrder()
{
    ListView list;
    list.append(QStringLiteral("/tmp/b.xml"));
    list.append(QStringLiteral("/tmp/a.xml"));
    list.append(QStringLiteral("/tmp/b.xml")); // duplicates stand twice
    QCOMPARE(list.count(), 3);
    // Positions count from one, so text(1) is the first item appended.
    QCOMPARE(list.text(1), QStringLiteral("/tmp/b.xml"));
    QCOMPARE(list.text(2), QStringLiteral("/tmp/a.xml"));
    QCOMPARE(list.text(3), QStringLiteral("/tmp/b.xml"));
}

void TestListView::positionsOutsideTheListFail()
{
    ListView list;
    // On an empty list even position 1 is outside the list, and text raises RunError instead of
    // returning empty text.
    QVERIFY_THROWS_EXCEPTION(RunError, list.text(1));
    list.append(QStringLiteral("x"));
    // With one item, only position 1 is valid, so position 0 and position 2 both throw.
    QVERIFY_THROWS_EXCEPTION(RunError, list.text(0));
    QVERIFY_THROWS_EXCEPTION(RunError, list.text(2));
}

void TestListView::newRowsReachTheViewInBatchesButCountAtOnce()
{
    ListView list;
    list.addColumn(QStringLiteral("XML File(s)"), 487);
    // Counts how many insert announcements the list's model sends to the view.
    QSignalSpy inserted(list.listModel(), &QAbstractItemModel::rowsInserted);
    for (int i = 0; i < 1000; ++i)
        list.append(QStringLiteral("/data/file%1.xml").arg(i));
    QCOMPARE(list.count(), 1000);
    QCOMPARE(list.text(1000), QStringLiteral("/data/file999.xml"));
    // count and text already see all 1000 items, while the view's model still holds no rows,
    // because appends wait for a later batch.
    QCOMPARE(list.model()->rowCount(), 0); // not announced yet
    // QTRY_COMPARE runs the event loop until its timeout, which gives the pending batch time to
    // arrive.
    QTRY_COMPARE(list.model()->rowCount(), 1000);
    // All 1000 rows come in a single rowsInserted signal.
    QCOMPARE(inserted.size(), 1); // one batch, not a thousand
    QCOMPARE(list.model()->index(999, 0).data().toString(), QStringLiteral("/data/file999.xml"));
}

void TestListView::removeSelectedTakesOnlyThatItem()
{
    ListView list;
    list.addColumn(QStringLiteral("t"), 100);
    for (const char *name : {"a", "b", "c"})
        list.append(QString::fromLatin1(name));
    // flush moves the pending rows into the model at once, so the selection below has a real row
    // to point at.
    list.listModel()->flush();
    list.selectionModel()->select(list.model()->index(1, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // View row 1 is reported as list position 2, since positions count from one.
    QCOMPARE(list.selectedPosition(), 2);
    list.removeSelected();
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.text(1), QStringLiteral("a"));
    QCOMPARE(list.text(2), QStringLiteral("c"));
    QCOMPARE(list.model()->rowCount(), 2);

    // Items appended after the selection was made are kept too.
    list.selectionModel()->select(list.model()->index(0, 0),
                                  QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    // "d" is still pending when removeSelected runs, so the removal must work out which item to
    // drop from the list and not from the view alone.
    list.append(QStringLiteral("d"));
    list.removeSelected();
    QCOMPARE(list.count(), 2);
    QCOMPARE(list.text(1), QStringLiteral("c"));
    QCOMPARE(list.text(2), QStringLiteral("d"));
    // After the flush the model holds "c" and the newly arrived "d", so the pending item survived
    // the removal.
    list.listModel()->flush();
    QCOMPARE(list.model()->rowCount(), 2);
}

void TestListView::removeSelectedWithNothingSelectedRemovesNothing()
{
    ListView list;
    list.addColumn(QStringLiteral("t"), 100);
    // removeSelected returns false when it removes nothing, both on an empty list and when a row
    // exists but none is selected.
    QVERIFY(!list.removeSelected());
    list.append(QStringLiteral("a"));
    list.listModel()->flush();
    QVERIFY(!list.removeSelected());
    QCOMPARE(list.count(), 1);
}

void TestListView::clearEmptiesListAndView()
{
    ListView list;
    list.addColumn(QStringLiteral("t"), 100);
    list.append(QStringLiteral("a"));
    list.listModel()->flush();
    list.append(QStringLiteral("b")); // still pending
    // clear drops the flushed row and the pending one together.
    list.clear();
    QCOMPARE(list.count(), 0);
    QCOMPARE(list.model()->rowCount(), 0);
    QTest::qWait(40); // a pending batch must not bring rows back
    QCOMPARE(list.model()->rowCount(), 0);
    list.clear(); // clearing an empty list is fine
    QCOMPARE(list.count(), 0);
}

void TestListView::multiLineItemKeepsItsTextAndDrawsOnOneRow()
{
    ListView list;
    list.addColumn(QStringLiteral("Invalid XML File(s)"), 487);
    // The item mixes "\r\n" and a lone "\n" as line breaks, so both kinds have to be handled.
    const QString item = QStringLiteral("/tmp/bad.xml - Your XML Document failed to loaddue the following "
                                        "error.\r\nError #: 76: Opening and ending tag mismatch\nLine #: 3\r\n"
                                        "Line Position: 7");
    list.append(item);
    list.append(QStringLiteral("/tmp/plain.xml"));
    list.listModel()->flush();
    QCOMPARE(list.text(1), item);
    const QModelIndex first = list.model()->index(0, 0);
    const QString shown = first.data(Qt::DisplayRole).toString();
    // The display text has its line breaks removed so that the item fits one row, while text(1)
    // and the tool tip keep the text exactly as appended.
    QVERIFY(!shown.contains(QLatin1Char('\n')));
    QVERIFY(!shown.contains(QLatin1Char('\r')));
    QVERIFY(shown.contains(QLatin1String("Line #: 3")));
    QCOMPARE(first.data(Qt::ToolTipRole).toString(), item);
    // A single-line item gets no tool tip at all, not even an empty one.
    QVERIFY(!list.model()->index(1, 0).data(Qt::ToolTipRole).isValid());
    QCOMPARE(list.model()->index(1, 0).data().toString(), QStringLiteral("/tmp/plain.xml"));
}

void TestListView::columnHasItsTitleAndWidthOnceGiven()
{
    ListView list;
    // The model has no column until addColumn is called.
    QCOMPARE(list.model()->columnCount(), 0);
    list.addColumn(QStringLiteral(" Valid XML File(s)"), 487);
    QCOMPARE(list.model()->columnCount(), 1);
    QCOMPARE(list.columnTitle(), QStringLiteral(" Valid XML File(s)"));
    QCOMPARE(list.header()->sectionSize(0), 487);
    // The header's sections are not clickable, so clicking the column title does nothing.
    QVERIFY(!list.header()->sectionsClickable());
}

void TestListView::onlyTheDeleteKeyHasCode46_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("code");
    QTest::newRow("Delete") << int(Qt::Key_Delete) << 46;
    // Qt's own code for the full stop is 46: it must not count as Delete.
    QTest::newRow("full stop") << int(Qt::Key_Period) << 190;
    QTest::newRow("Backspace") << int(Qt::Key_Backspace) << 8;
    QTest::newRow("Down") << int(Qt::Key_Down) << 40;
    QTest::newRow("letter") << int(Qt::Key_D) << int('D');
}

void TestListView::onlyTheDeleteKeyHasCode46()
{
    QFETCH(int, key);
    QFETCH(int, code);
    // keyCodeFor is a static mapping from a Qt key to the code that keyDown carries.
    QCOMPARE(ListView::keyCodeFor(key), code);

    ListView list;
    QSignalSpy keys(&list, &ListView::keyDown);
    // A real key press on the widget must emit keyDown exactly once, carrying the same code that
    // keyCodeFor gives.
    QTest::keyClick(&list, Qt::Key(key));
    QCOMPARE(keys.size(), 1);
    QCOMPARE(keys.at(0).at(0).toInt(), code);
}

QTEST_MAIN(TestListView)
#include "tst_listview.moc"
