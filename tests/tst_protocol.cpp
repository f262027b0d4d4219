// What a run and its checking processes say to each other over their pipes:
// frames that arrive in pieces, cut off, too long or made of garbage, and
// message bodies that are cut off, padded or made up. A process that sends
// any of these is stopped by the run; nothing it sends may crash the run,
// make it wait for bytes that never come, or be taken for a result.
#include "run/WorkerProtocol.h"

#include <QRandomGenerator>
#include <QtTest>

#include <functional>

using namespace vardenix;

class TestProtocol : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framesArriveInAnyPieces();
    void whatCannotBeAFrameIsGarbage_data();
    void whatCannotBeAFrameIsGarbage();
    void bodiesAreTakenWholeOrNotAtAll_data();
    void bodiesAreTakenWholeOrNotAtAll();
    void aResultComesBackAsItWasSent();
    void theOptionsCrossWholeOrNotAtAll();
};

namespace {

QList<std::pair<FrameKind, QByteArray>> readAll(FrameReader &reader, bool &garbage)
{
    QList<std::pair<FrameKind, QByteArray>> frames;
    FrameKind kind;
    QByteArray body;
    while (reader.next(kind, body, garbage))
        frames.append({kind, body});
    return frames;
}

RunOptions sampleOptions()
{
    RunOptions options;
    options.validation.schema = QStringLiteral("/usr/share/xml/s.xsd");
    options.validation.hints = true;
    options.validation.useConfig = false;
    options.validation.config = QStringLiteral("/p/.vardenix.toml");
    options.validation.roots = {QStringLiteral("/a"), QStringLiteral("/b c")};
    options.validation.xinclude = true;
    options.validation.archiveLimits = {1234, 56789};
    options.stdinName = QStringLiteral("piped.xml");
    options.timeoutSeconds = 60;
    options.maxMemory = quint64(1) << 33;
    return options;
}

WorkerResult sampleResult()
{
    WorkerResult sent;
    sent.result = CheckResult::validFile(QStringLiteral("docs/caf\u00e9 \u2028.xml"));
    sent.result.verdict = Verdict::Invalid;
    sent.result.schema = QStringLiteral("s.xsd");
    sent.result.warning = QStringLiteral("its DOCTYPE's declarations were not all read");
    ParseErrorRecord record;
    record.errorCode = 1871;
    record.reason = QStringLiteral("Element 'age': 'x' is not a valid value\n");
    record.line = 70000;
    record.linepos = 12;
    record.filepos = 123456;
    record.url = sent.result.path;
    record.srcText = QStringLiteral("<age>x</age>");
    record.includedFrom = QStringLiteral("included from book.xml:3");
    sent.result.errors = {record, record};
    sent.result.moreErrors = 7;
    sent.rules = {{QStringLiteral("*.xml"), true}, {QStringLiteral("old/**"), false}};
    return sent;
}

} // namespace

// Three frames, fed a byte at a time, two bytes at a time, all at once and
// split at every place: the same three frames come out, and nothing else.
void TestProtocol::framesArriveInAnyPieces()
{
    const QByteArray stream = frame(FrameKind::Ready) + frame(FrameKind::Check, encodeCheck(QStringLiteral("a.xml"), PathOrigin::Listed))
                              + frame(FrameKind::Result, encodeResult(sampleResult()));
    QList<std::pair<FrameKind, QByteArray>> whole;
    {
        FrameReader reader;
        reader.append(stream.constData(), stream.size());
        bool garbage = false;
        whole = readAll(reader, garbage);
        QVERIFY(!garbage && reader.empty());
        QCOMPARE(whole.size(), 3);
    }
    for (qsizetype piece : {qsizetype(1), qsizetype(2), qsizetype(7)}) {
        FrameReader reader;
        QList<std::pair<FrameKind, QByteArray>> frames;
        bool garbage = false;
        for (qsizetype at = 0; at < stream.size(); at += piece) {
            reader.append(stream.constData() + at, std::min(piece, stream.size() - at));
            frames += readAll(reader, garbage);
            QVERIFY(!garbage);
        }
        QCOMPARE(frames, whole);
        QVERIFY(reader.empty());
    }
    for (qsizetype cut = 1; cut < stream.size(); ++cut) {
        FrameReader reader;
        bool garbage = false;
        reader.append(stream.constData(), cut);
        QList<std::pair<FrameKind, QByteArray>> frames = readAll(reader, garbage);
        reader.append(stream.constData() + cut, stream.size() - cut);
        frames += readAll(reader, garbage);
        QVERIFY(!garbage);
        QCOMPARE(frames, whole);
    }
}

// Told as soon as the first bytes say so: a run never waits for 4 GB that a
// broken or hostile process announces.
void TestProtocol::whatCannotBeAFrameIsGarbage_data()
{
    QTest::addColumn<QByteArray>("bytes");
    const auto length = [](quint32 n) {
        const char bytes[4] = {char(n & 0xFF), char((n >> 8) & 0xFF), char((n >> 16) & 0xFF), char((n >> 24) & 0xFF)};
        return QByteArray(bytes, 4);
    };
    QTest::newRow("a frame of no length") << length(0);
    QTest::newRow("longer than any frame, before its body came") << length(kMaxFrameBytes + 1);
    QTest::newRow("4 GB announced") << length(0xFFFFFFFFu) + QByteArray("D", 1);
    QTest::newRow("a kind no side sends") << length(3) + QByteArray("Zab");
    QTest::newRow("text where frames should be") << QByteArray("Segmentation fault (core dumped)\n");
}

void TestProtocol::whatCannotBeAFrameIsGarbage()
{
    QFETCH(QByteArray, bytes);
    FrameReader reader;
    // A sound frame first, which is taken before the garbage is seen.
    const QByteArray sound = frame(FrameKind::Ready);
    reader.append(sound.constData(), sound.size());
    reader.append(bytes.constData(), bytes.size());
    bool garbage = false;
    const QList<std::pair<FrameKind, QByteArray>> frames = readAll(reader, garbage);
    QCOMPARE(frames.size(), 1);
    QVERIFY(garbage);
}

// Every decoder, on a body cut off at every length, on a body with a byte
// more, and on made-up bodies whose counts promise more than they hold:
// nothing, never a value made of part of a message.
void TestProtocol::bodiesAreTakenWholeOrNotAtAll_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<std::function<bool(const QByteArray &)>>("decodes");

    QTest::newRow("options") << encodeOptions(sampleOptions())
                             << std::function<bool(const QByteArray &)>(
                                    [](const QByteArray &b) { return decodeOptions(b).has_value(); });
    QTest::newRow("check") << encodeCheck(QStringLiteral("dir/\u00e9.xml"), PathOrigin::Named)
                           << std::function<bool(const QByteArray &)>([](const QByteArray &b) {
                                  QString path;
                                  PathOrigin origin;
                                  return decodeCheck(b, path, origin);
                              });
    QTest::newRow("result") << encodeResult(sampleResult())
                            << std::function<bool(const QByteArray &)>(
                                   [](const QByteArray &b) { return decodeResult(b).has_value(); });
    WorkerListing listing{{QStringLiteral("a.xml"), QStringLiteral("b/c.xml")},
                          {QStringLiteral("The entry \"x\" is encrypted")}, 3, QStringLiteral("it holds a link")};
    QTest::newRow("listing") << encodeListing(listing)
                             << std::function<bool(const QByteArray &)>(
                                    [](const QByteArray &b) { return decodeListing(b).has_value(); });
    QTest::newRow("text") << encodeText(QStringLiteral("/a/folder"))
                          << std::function<bool(const QByteArray &)>(
                                 [](const QByteArray &b) { return decodeText(b).has_value(); });
}

void TestProtocol::bodiesAreTakenWholeOrNotAtAll()
{
    QFETCH(QByteArray, body);
    QFETCH(std::function<bool(const QByteArray &)>, decodes);
    QVERIFY(decodes(body));
    for (qsizetype cut = 0; cut < body.size(); ++cut)
        QVERIFY2(!decodes(body.left(cut)), qPrintable(QStringLiteral("taken when cut at %1").arg(cut)));
    QVERIFY(!decodes(body + '\0'));
    // Counts and lengths of 2^32 - 1 where the message has a few bytes: no
    // value, and no attempt to make room for what the count promises.
    QVERIFY(!decodes(QByteArray(64, '\xFF')));
    QRandomGenerator random(44);
    for (int round = 0; round < 2000; ++round) {
        QByteArray made(static_cast<qsizetype>(random.bounded(1, 200)), Qt::Uninitialized);
        for (char &c : made)
            c = static_cast<char>(random.bounded(256));
        decodes(made); // a value or none; never a crash
        // The message itself with one byte changed.
        QByteArray changed = body;
        changed[random.bounded(static_cast<int>(body.size()))] = static_cast<char>(random.bounded(256));
        decodes(changed);
    }
}

void TestProtocol::aResultComesBackAsItWasSent()
{
    const WorkerResult sent = sampleResult();
    const std::optional<WorkerResult> back = decodeResult(encodeResult(sent));
    QVERIFY(back);
    QCOMPARE(back->result.path, sent.result.path);
    QCOMPARE(back->result.verdict, sent.result.verdict);
    QCOMPARE(back->result.schema, sent.result.schema);
    QCOMPARE(back->result.warning, sent.result.warning);
    QCOMPARE(back->result.moreErrors, sent.result.moreErrors);
    QCOMPARE(back->result.errors.size(), 2);
    const ParseErrorRecord &r = back->result.errors.constFirst();
    const ParseErrorRecord &s = sent.result.errors.constFirst();
    QCOMPARE(r.errorCode, s.errorCode);
    QCOMPARE(r.reason, s.reason);
    QCOMPARE(r.line, s.line);
    QCOMPARE(r.linepos, s.linepos);
    QCOMPARE(r.filepos, s.filepos);
    QCOMPARE(r.url, s.url);
    QCOMPARE(r.srcText, s.srcText);
    QCOMPARE(r.includedFrom, s.includedFrom);
    QCOMPARE(back->rules, sent.rules);
}

// Every field of the run's options reaches the checking process as it was
// set; a body of another version, or whose fields are of other types than
// this program's (another build's), is refused whole.
void TestProtocol::theOptionsCrossWholeOrNotAtAll()
{
    const RunOptions sent = sampleOptions();
    const std::optional<RunOptions> received = decodeOptions(encodeOptions(sent));
    QVERIFY(received);
    QCOMPARE(received->validation.schema, sent.validation.schema);
    QCOMPARE(received->validation.hints, true);
    QCOMPARE(received->validation.useConfig, false);
    QCOMPARE(received->validation.config, sent.validation.config);
    QCOMPARE(received->validation.roots, sent.validation.roots);
    QCOMPARE(received->validation.xinclude, true);
    QCOMPARE(received->validation.archiveLimits.entryBytes, quint64(1234));
    QCOMPARE(received->validation.archiveLimits.archiveBytes, quint64(56789));
    QCOMPARE(received->stdinName, sent.stdinName);
    QCOMPARE(received->timeoutSeconds, 60);
    QCOMPARE(received->maxMemory, sent.maxMemory);

    QByteArray otherVersion = encodeOptions(sent);
    ++otherVersion[0];
    QVERIFY(!decodeOptions(otherVersion));
    // The first field, a text, read where another build sends a flag.
    QByteArray otherFields = encodeOptions(sent);
    QCOMPARE(otherFields[1], '\x01');
    otherFields[1] = '\x02';
    QVERIFY(!decodeOptions(otherFields));
    RunOptions negative = sent;
    negative.timeoutSeconds = -1;
    QVERIFY(!decodeOptions(encodeOptions(negative)));
}

QTEST_APPLESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
