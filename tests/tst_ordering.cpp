// The order of a run's results, apart from how the checks are made: a
// checker of the tests' own takes the files and hands results back out of
// order, fails, or is stopped half way, and the caller must still get each
// result for its own path, in the order of the list, or be told why not;
// never wait for ever.
#include "run/OrderedCheck.h"

#include <QElapsedTimer>
#include <QtTest>

#include <algorithm>
#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <set>
#include <stdexcept>
#include <thread>

using namespace vardenix;

namespace {

CheckResult resultFor(const QString &path)
{
    CheckResult result = CheckResult::validFile(path);
    // Every third file is malformed, so that a result handed to the wrong
    // position shows in its verdict as well as its path.
    if (path.endsWith(QLatin1Char('3')) || path.endsWith(QLatin1Char('6')) || path.endsWith(QLatin1Char('9')))
        result.verdict = Verdict::Malformed;
    return result;
}

// A checker whose threads hand results back the other way round, in pieces,
// and may fail after some files or check slowly until the run stops.
class FakeChecker : public Checker
{
public:
    enum class Failure { None, Throws, RunsOutOfMemory };

    ClaimRule rule = ClaimRule::Spread;
    qsizetype most = 32;
    Failure failure = Failure::None;
    int failAfter = -1;    // files delivered before the failure
    CheckTicket slowFrom = -1; // checks from this position on last until the run stops
    std::atomic<int> delivered{0};

    void serve(CheckQueue &queue) override
    {
        std::vector<ClaimedFile> files;
        DeliveredResults done;
        while (queue.waitForFiles(-1)) {
            files.clear();
            queue.take(files, most, rule);
            {
                std::lock_guard lock(m_mutex);
                claims.push_back(files);
            }
            std::reverse(files.begin(), files.end());
            for (const ClaimedFile &file : files) {
                if (failAfter >= 0 && delivered.load() >= failAfter) {
                    if (failure == Failure::RunsOutOfMemory)
                        throw std::bad_alloc();
                    throw std::runtime_error("the checker broke");
                }
                while (slowFrom >= 0 && file.ticket >= slowFrom && !queue.stopping())
                    std::this_thread::sleep_for(std::chrono::milliseconds(1));
                done.emplace_back(file.ticket, resultFor(file.path));
                ++delivered;
                if (done.size() == 3)
                    queue.deliver(done);
            }
            queue.deliver(done);
        }
    }
    CheckResult checkNow(const QString &path, PathOrigin, const std::atomic<bool> &) override
    {
        return resultFor(path);
    }

    std::vector<std::vector<ClaimedFile>> takenClaims()
    {
        std::lock_guard lock(m_mutex);
        return claims;
    }

private:
    std::mutex m_mutex;
    std::vector<std::vector<ClaimedFile>> claims;
};

QStringList pathsIn(int folders, int perFolder)
{
    QStringList paths;
    for (int f = 0; f < folders; ++f) {
        for (int i = 0; i < perFolder; ++i)
            paths.append(QStringLiteral("/data/f%1/file%2").arg(f).arg(i));
    }
    return paths;
}

} // namespace

class TestOrdering : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resultsComeInTheOrderOfTheList_data();
    void resultsComeInTheOrderOfTheList();
    void aPathNotInTheListIsCheckedOnDemand();
    void aCheckerThatFailsStopsTheRunWithItsReason_data();
    void aCheckerThatFailsStopsTheRunWithItsReason();
    void aRunStoppedHalfWayEndsAtOnce();
    void theCheckersKeepASmallWindowAhead();
    void keepingFoldersTogetherNeverSplitsAFolder();
};

void TestOrdering::resultsComeInTheOrderOfTheList_data()
{
    QTest::addColumn<int>("threads");
    QTest::addColumn<int>("files");
    QTest::addColumn<bool>("growing");
    QTest::addColumn<bool>("keepFolders");
    QTest::newRow("one thread") << 1 << 500 << false << false;
    QTest::newRow("four threads, more than the window") << 4 << 3000 << false << false;
    QTest::newRow("a list that grows while it is checked") << 2 << 1000 << true << false;
    QTest::newRow("folders kept together") << 3 << 1200 << true << true;
}

void TestOrdering::resultsComeInTheOrderOfTheList()
{
    QFETCH(int, threads);
    QFETCH(int, files);
    QFETCH(bool, growing);
    QFETCH(bool, keepFolders);
    const QStringList paths = pathsIn(files / 10, 10);
    auto checker = std::make_shared<FakeChecker>();
    checker->rule = keepFolders ? ClaimRule::KeepFolders : ClaimRule::Spread;
    checker->most = keepFolders ? 128 : 32;
    OrderedCheck ordered(growing ? QStringList() : paths, threads, checker);
    QCOMPARE(ordered.startedWorkers(), threads);
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (growing && i % 100 == 0)
            ordered.add(paths.mid(i, 100), i % 200 == 0 ? PathOrigin::Listed : PathOrigin::Named);
        const CheckResult result = ordered.next(i, paths.at(i));
        QCOMPARE(result.path, paths.at(i));
        QCOMPARE(result.verdict, resultFor(paths.at(i)).verdict);
    }
    QCOMPARE(checker->delivered.load(), files);
}

void TestOrdering::aPathNotInTheListIsCheckedOnDemand()
{
    const QStringList paths = pathsIn(4, 10);
    OrderedCheck ordered(paths, 2, std::make_shared<FakeChecker>());
    QCOMPARE(ordered.next(0, paths.at(0)).path, paths.at(0));
    // The queue changed under the caller: position 1 now holds another file.
    QCOMPARE(ordered.next(1, QStringLiteral("/elsewhere/new3")).path, QStringLiteral("/elsewhere/new3"));
    QCOMPARE(ordered.next(-1, QStringLiteral("/elsewhere/added")).path, QStringLiteral("/elsewhere/added"));
    for (qsizetype i = 2; i < paths.size(); ++i)
        QCOMPARE(ordered.next(i, paths.at(i)).path, paths.at(i));
}

void TestOrdering::aCheckerThatFailsStopsTheRunWithItsReason_data()
{
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("outOfMemory");
    QTest::newRow("an error") << int(FakeChecker::Failure::Throws) << QStringLiteral("the checker broke") << false;
    QTest::newRow("out of memory") << int(FakeChecker::Failure::RunsOutOfMemory) << QString() << true;
}

void TestOrdering::aCheckerThatFailsStopsTheRunWithItsReason()
{
    QFETCH(int, failure);
    QFETCH(QString, reason);
    QFETCH(bool, outOfMemory);
    const QStringList paths = pathsIn(10, 10);
    auto checker = std::make_shared<FakeChecker>();
    checker->failure = FakeChecker::Failure(failure);
    checker->failAfter = 5;
    OrderedCheck ordered(paths, 1, checker);
    // The results handed over before the failure come out in order; after
    // it, the caller is told at once instead of waiting for ever.
    qsizetype taken = 0;
    for (; taken < paths.size(); ++taken) {
        const OrderedCheck::Ticket ticket = ordered.request(taken, paths.at(taken));
        if (!ordered.waitFor(ticket, 10000))
            break;
        QCOMPARE(ordered.take(ticket).path, paths.at(taken));
    }
    QVERIFY(taken < 5);
    QCOMPARE(ordered.ranOutOfMemory(), outOfMemory);
    QCOMPARE(ordered.checkerFailure(), reason);
}

void TestOrdering::aRunStoppedHalfWayEndsAtOnce()
{
    const QStringList paths = pathsIn(10, 10);
    auto checker = std::make_shared<FakeChecker>();
    checker->slowFrom = 40;
    QElapsedTimer clock;
    {
        OrderedCheck ordered(paths, 2, checker);
        QCOMPARE(ordered.next(0, paths.at(0)).path, paths.at(0));
        const OrderedCheck::Ticket ticket = ordered.request(60, paths.at(60));
        QVERIFY(!ordered.waitFor(ticket, 50));
        clock.start();
        ordered.stop();
        // A caller waiting without end is released by the stop.
        QVERIFY(!ordered.waitFor(ticket, -1));
    }
    // The threads ended with the run, between two checks.
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(checker->delivered.load() < paths.size());
}

void TestOrdering::theCheckersKeepASmallWindowAhead()
{
    const QStringList paths = pathsIn(200, 10);
    auto checker = std::make_shared<FakeChecker>();
    OrderedCheck ordered(paths, 1, checker);
    // Nothing is taken: the checker runs ahead to the end of its window and
    // waits there, holding a few hundred results, not two thousand.
    QTRY_VERIFY(checker->delivered.load() > 0);
    QTest::qWait(100);
    const int ahead = checker->delivered.load();
    QVERIFY2(ahead <= 256, qPrintable(QString::number(ahead)));
    // Taking results opens the window again, and every one comes.
    for (qsizetype i = 0; i < paths.size(); ++i)
        QCOMPARE(ordered.next(i, paths.at(i)).path, paths.at(i));
}

void TestOrdering::keepingFoldersTogetherNeverSplitsAFolder()
{
    // Folders of 5 files, two threads: each claim ends at the end of a
    // folder, so each folder's files go to one checking process. (The list
    // fits the window ahead: a folder that the window's end falls in may
    // be split there; and the last folder is shared, since no other
    // follows for the other thread.)
    const QStringList paths = pathsIn(50, 5);
    auto checker = std::make_shared<FakeChecker>();
    checker->rule = ClaimRule::KeepFolders;
    checker->most = 128;
    {
        OrderedCheck ordered(paths, 2, checker);
        for (qsizetype i = 0; i < paths.size(); ++i)
            QCOMPARE(ordered.next(i, paths.at(i)).path, paths.at(i));
    }
    std::map<QString, std::set<size_t>> claimsOfFolder;
    const auto claims = checker->takenClaims();
    for (size_t c = 0; c < claims.size(); ++c) {
        for (const ClaimedFile &file : claims[c])
            claimsOfFolder[file.path.section(QLatin1Char('/'), 0, -2)].insert(c);
    }
    QCOMPARE(claimsOfFolder.size(), size_t(50));
    claimsOfFolder.erase(QStringLiteral("/data/f49"));
    for (const auto &[folder, inClaims] : claimsOfFolder)
        QVERIFY2(inClaims.size() == 1, qPrintable(folder));
}

QTEST_GUILESS_MAIN(TestOrdering)
#include "tst_ordering.moc"
