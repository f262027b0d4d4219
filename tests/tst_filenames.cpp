// File names are bytes: names that are not UTF-8, and names made to look
// like other names, through the folder scan, a drop, the check, the lists,
// saved lists and the command line.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "paths/NameText.h"
#include "paths/NativePath.h"
#include "paths/WorkTree.h"
#include "scan/AddFolder.h"
#include "ListSupport.h"
#include "MemoryFileSystem.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include <QCheckBox>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QRandomGenerator>
#include <QUrl>
#include <QXmlStreamReader>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace vardenix;
using namespace vardenix::test;

namespace {

// Makes a file from raw bytes of a name; aborts the test run when it cannot.
void writeRaw(const QByteArray &path, const QByteArray &content)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, content.constData(), static_cast<size_t>(content.size())) != content.size())
        qFatal("cannot write %s", path.constData());
    ::close(fd);
}

bool opens(const QByteArray &path)
{
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

QByteArray readRaw(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class TestFileNames : public QObject
{
    Q_OBJECT
public:
    static void initMain() { QApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

private Q_SLOTS:
    void init();
    void cleanup();

    void everyByteStringComesBackAsItWas();
    void hostileNamesReachEveryOutputAsPromised();
    void windowScansChecksAndSavesNamesThatAreNotUtf8();
    void aDroppedUrlKeepsItsBytes();
    void commandLineWritesTheOriginalBytes();
    void commandLineFindsNamesThatAreNotUtf8_data();
    void theWalkAndTheNamesOfSharesReadTheFileSystemGiven();
    void commandLineFindsNamesThatAreNotUtf8();

private:
    // A folder whose own name is not UTF-8, holding a valid and an invalid
    // file with such names, and a valid file whose name hides its extension.
    void makeTree();

    WindowFixture m_fx;
    ScriptedPlatform &m_platform = m_fx.platform;
    std::unique_ptr<Form1> &m_form = m_fx.form;
    QByteArray m_root;
    QByteArray m_folder;
    QByteArray m_valid;
    QByteArray m_invalid;
    QByteArray m_disguised;
};

void TestFileNames::init()
{
    m_fx.init();
}

void TestFileNames::cleanup()
{
    m_fx.cleanup();
}

void TestFileNames::makeTree()
{
    m_root = QFile::encodeName(m_fx.path(QStringLiteral("tree")));
    m_folder = m_root + "/Fotos M\xfcnchen";
    m_valid = m_folder + "/caf\xe9.xml";
    m_invalid = m_folder + "/bad\xff\xfe.xml";
    m_disguised = m_root + "/rtl-\xe2\x80\xaegnp.xml"; // U+202E, RIGHT-TO-LEFT OVERRIDE
    QVERIFY(::mkdir(m_root.constData(), 0755) == 0);
    QVERIFY(::mkdir(m_folder.constData(), 0755) == 0);
    writeRaw(m_valid, "<a/>");
    writeRaw(m_invalid, "<a><b></a>");
    writeRaw(m_disguised, "<a/>");
}

void TestFileNames::everyByteStringComesBackAsItWas()
{
    // Each single byte, valid UTF-8 of every length, and random bytes.
    QList<QByteArray> names;
    for (int b = 0; b < 256; ++b)
        names << QByteArray(1, static_cast<char>(b));
    names << "plain.xml" << "Gr\xc3\xbc\xc3\x9f" "e.xml" << "\xe6\x9d\xb1\xe4\xba\xac" << "\xf0\x9f\x98\x80.xml"
          << "\xed\xa0\x80 encoded surrogate" << "\xc0\xaf overlong" << "\xf4\x90\x80\x80 past Unicode"
          << "cut \xe6\x9d";
    QRandomGenerator rng(11);
    for (int i = 0; i < 2000; ++i) {
        QByteArray random(1 + rng.bounded(24), '\0');
        for (char &c : random)
            c = static_cast<char>(rng.bounded(256));
        names << random;
    }
    for (const QByteArray &name : std::as_const(names)) {
        const QString text = pathFromNative(name);
        QCOMPARE(nativePath(text), name);
        // Valid UTF-8 reads as its own text; anything else is marked.
        const bool utf8 = QString::fromUtf8(name).toUtf8() == name && !name.contains("\xef\xbf\xbd");
        if (utf8)
            QCOMPARE(text, QString::fromUtf8(name));
        QCOMPARE(hasUndecodedBytes(text), !utf8);
    }
}

namespace {

// Names made to break a line, reorder text or pass for another name, and
// how each audience writes them: the window's lists, the line formats
// (original bytes, what breaks or reorders a line escaped) and JSON.
struct HostileName
{
    const char *label;
    QByteArray name;
    QString shown;    // in the window
    QByteArray line;  // in the compiler and github formats
};

QList<HostileName> hostileNames()
{
    return {
        {"not UTF-8", "caf\xe9.xml", QStringLiteral("caf\\xE9.xml"), "caf\xe9.xml"},
        {"right-to-left override", "rtl-\xe2\x80\xaegnp.xml", QStringLiteral("rtl-\\u202Egnp.xml"),
         "rtl-\\u202Egnp.xml"},
        {"next line (C1)", "nel\xc2\x85x.xml", QStringLiteral("nel\\u0085x.xml"), "nel\\u0085x.xml"},
        {"line separator", "ls\xe2\x80\xa8x.xml", QStringLiteral("ls\\u2028x.xml"), "ls\\u2028x.xml"},
        {"isolates and marks", "a\xe2\x81\xa6" "b\xe2\x80\x8f" "c.xml", QStringLiteral("a\\u2066b\\u200Fc.xml"),
         "a\\u2066b\\u200Fc.xml"},
        {"line feed", "two\nlines.xml", QStringLiteral("two\\nlines.xml"), "two\\nlines.xml"},
        {"carriage return", "x\r\nforged.xml", QStringLiteral("x\\r\\nforged.xml"), "x\\r\\nforged.xml"},
        {"controls", "a\tb\x1b[31mc\x7f.xml", QStringLiteral("a\\tb\\x1B[31mc\\x7F.xml"), "a\\tb\\x1B[31mc\\x7F.xml"},
        {"a real pilcrow", "para\xc2\xb6.xml", QStringLiteral("para\u00B6.xml"), "para\xc2\xb6.xml"},
        {"markup and separators", "a&<\"b\">,c:d%.xml", QStringLiteral("a&<\"b\">,c:d%.xml"), "a&<\"b\">,c:d%.xml"},
        {"letters stay", "Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1.xml", QStringLiteral("Grüße 東.xml"),
         "Gr\xc3\xbc\xc3\x9f" "e \xe6\x9d\xb1.xml"},
    };
}

} // namespace

void TestFileNames::hostileNamesReachEveryOutputAsPromised()
{
    // One invalid file of each name, in one folder.
    const QByteArray folder = QFile::encodeName(m_fx.path(QStringLiteral("hostile")));
    QVERIFY(::mkdir(folder.constData(), 0755) == 0);
    const QList<HostileName> names = hostileNames();
    for (const HostileName &h : names)
        writeRaw(folder + '/' + h.name, "<a>");

    // The window: each name shown escaped on its row, its item keeping the
    // real name; a description's line breaks keep their mark.
    for (const HostileName &h : names)
        m_form->ListView1->append(pathFromNative(QByteArray(folder + '/' + h.name)));
    m_form->Check1->setChecked(true);
    m_platform.expectMessageBox();
    m_form->PushButton4->click();
    QCOMPARE(m_form->ListView3->count(), names.size());
    m_form->ListView3->listModel()->flush();
    const QString shownFolder = pathFromNative(folder);
    for (int i = 0; i < names.size(); ++i) {
        const HostileName &h = names.at(i);
        const QString shown = m_form->ListView3->model()->index(i, 0).data().toString();
        QVERIFY2(shown.startsWith(shownFolder + QLatin1Char('/') + h.shown + QStringLiteral(" - Your XML Document")),
                 qPrintable(QStringLiteral("%1: %2").arg(QLatin1String(h.label), shown)));
        QVERIFY2(shown.contains(QStringLiteral("due the following error. \u00B6 Error #: ")), qPrintable(shown));
        QVERIFY2(shown.endsWith(QStringLiteral("Document URL: ") + shownFolder + QLatin1Char('/') + h.shown),
                 qPrintable(shown));
        QCOMPARE(nativePath(m_form->ListView3->item(i + 1).result->path), QByteArray(folder + '/' + h.name));
        // Copy Path: the original bytes, and the file itself for a file manager.
        m_form->showItemMenu(m_form->ListView3, i + 1, QPoint(1, 1));
        m_form->itemMenu()->findChild<QAction *>(QStringLiteral("CopyPath"))->trigger();
        m_form->itemMenu()->close();
        const PlatformCall copied = m_platform.calls().constLast();
        QCOMPARE(clipboardContent(copied.text).text, QByteArray(folder + '/' + h.name));
        QCOMPARE(nativePath(localPathOfUrl(clipboardContent(copied.text, copied.arguments).urls.value(0))),
                 QByteArray(folder + '/' + h.name));
    }
    VERIFY_SCRIPT_FOLLOWED(m_platform);

    // The command line, each format once over the folder.
    const QString program = QStringLiteral(VARDENIX_CHECK_EXE);
    const auto run = [&](const char *format) {
        return runProgram(program, {QStringLiteral("--format"), QString::fromLatin1(format), QStringLiteral("--ext"),
                                    QStringLiteral("*"), pathFromNative(folder)});
    };
    const auto lines = [](const QByteArray &out) {
        QList<QByteArray> split = out.split('\n');
        split.removeAll(QByteArray());
        return split;
    };
    // The line formats: one line a file, each naming it by its escaped bytes.
    const ProgramRun compiler = run("compiler");
    const ProgramRun github = run("github");
    QCOMPARE(lines(compiler.out).size(), names.size());
    QCOMPARE(lines(github.out).size(), names.size());
    for (const HostileName &h : names) {
        QByteArray property = h.line;
        property.replace('%', "%25").replace(':', "%3A").replace(',', "%2C");
        const QByteArray place = folder + '/' + h.line + ":1:4: error: ";
        QVERIFY2(compiler.out.contains(QByteArray('\n' + place)) || compiler.out.startsWith(place), h.label);
        const QByteArray annotation = "::error file=" + QByteArray(folder).replace(':', "%3A") + '/' + property + ",line=1";
        QVERIFY2(github.out.contains(annotation), h.label);
    }
    // Records are the saved lists: the name's bytes, whatever they are; a
    // name with a line break, which no record can hold, written escaped and
    // said so.
    const ProgramRun records = run("records");
    const ProgramRun json = run("json");
    const ProgramRun sarif = run("sarif");
    for (const HostileName &h : names) {
        const QByteArray bytes = folder + '/' + h.name;
        const QString path = pathFromNative(bytes);
        const bool breaks = h.name.contains('\n') || h.name.contains('\r');
        QVERIFY2(records.out.contains(QByteArray(folder + '/' + (breaks ? h.line : h.name) + "\r\n")), h.label);
        QCOMPARE(records.err.contains(QByteArray(folder + '/' + h.line + ": a file name with a line break")), breaks);
        QVERIFY2(json.out.contains(QByteArray("\"path\":" + jsonString(path))), h.label);
        QVERIFY2(sarif.out.contains(uriReference(path).toLatin1()), h.label);
    }
    // XML reports stay well-formed and name every file.
    for (const char *format : {"junit", "checkstyle"}) {
        const ProgramRun xml = run(format);
        QXmlStreamReader reader(xml.out);
        int named = 0;
        while (!reader.atEnd()) {
            if (reader.readNext() == QXmlStreamReader::StartElement
                && reader.attributes().value(QStringLiteral("name")).startsWith(shownFolder.left(8)))
                ++named;
        }
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QCOMPARE(named, names.size());
    }
}

void TestFileNames::windowScansChecksAndSavesNamesThatAreNotUtf8()
{
    makeTree();
    // The folder scan finds all three, in the folder that is not UTF-8 too.
    m_platform.expectInputBox(QStringLiteral("xml")).expectChooseFolder(pathFromNative(m_root));
    m_form->PushButton3->click();
    QStringList queued = listItems(m_form->ListView1);
    QCOMPARE(queued.size(), 3);
    QList<QByteArray> queuedBytes;
    for (const QString &p : std::as_const(queued))
        queuedBytes << nativePath(p);
    std::sort(queuedBytes.begin(), queuedBytes.end());
    QList<QByteArray> made = {m_valid, m_invalid, m_disguised};
    std::sort(made.begin(), made.end());
    QCOMPARE(queuedBytes, made);

    // The check opens each of them.
    m_platform.expectMessageBox(MsgBox::Ok);
    m_form->PushButton4->click();
    QCOMPARE(m_form->ListView2->count(), 2);
    QCOMPARE(m_form->ListView3->count(), 1);
    QCOMPARE(nativePath(m_form->ListView3->text(1)), m_invalid);
    m_form->ListView3->listModel()->flush();
    const QString shownInvalid = m_form->ListView3->model()->index(0, 0).data().toString();
    QVERIFY2(shownInvalid.endsWith(QStringLiteral("/Fotos M\\xFCnchen/bad\\xFF\\xFE.xml")), qPrintable(shownInvalid));

    // Saved lists hold the original bytes: every line opens its file.
    for (auto [list, button, name] : {std::tuple(m_form->ListView2, m_form->PushButton6, "valid.txt"),
                                      std::tuple(m_form->ListView3, m_form->PushButton1, "invalid.txt")}) {
        const QString target = m_fx.path(QString::fromLatin1(name));
        m_platform.expectSaveFileName(target);
        button->click();
        const QByteArray saved = readRaw(target);
        QList<QByteArray> lines = saved.split('\n');
        QCOMPARE(lines.takeLast(), QByteArray());
        QCOMPARE(lines.size(), list->count());
        for (QByteArray line : std::as_const(lines)) {
            QVERIFY(line.endsWith('\r'));
            line.chop(1);
            QVERIFY2(opens(line), line.constData());
        }
    }
}

void TestFileNames::aDroppedUrlKeepsItsBytes()
{
    makeTree();
    QUrl url = QUrl::fromEncoded(QByteArray("file://" + m_valid.toPercentEncoding("/")));
    QMimeData data;
    data.setUrls({url, QUrl::fromEncoded(QByteArray("file://" + m_folder.toPercentEncoding("/")))});
    QDropEvent dropEvent(QPointF(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QDragEnterEvent enter(QPoint(12, 12), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_form->ListView1->viewport(), &enter);
    QApplication::sendEvent(m_form->ListView1->viewport(), &dropEvent);
    QTRY_VERIFY(!m_form->isScanning());
    const QStringList queued = listItems(m_form->ListView1);
    QCOMPARE(queued.size(), 3); // the file, then the two files of the folder
    QCOMPARE(nativePath(queued[0]), m_valid);
    for (const QString &p : queued)
        QVERIFY(opens(nativePath(p)));
}

void TestFileNames::commandLineWritesTheOriginalBytes()
{
    makeTree();
    const QString program = QStringLiteral(VARDENIX_CHECK_EXE);
    // A folder walk: records hold the bytes, JSON the escapes.
    // The valid list into a file, the invalid one on standard output.
    const QString validList = m_fx.path(QStringLiteral("valid.txt"));
    const auto validListed = [&] {
        QFile file(validList);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    ProgramRun records = runProgram(program, {QStringLiteral("--records"), QStringLiteral("--valid-out"), validList,
                                              pathFromNative(m_root)});
    QCOMPARE(records.status, 1);
    QVERIFY2(records.out.contains(QByteArray(m_invalid + "\r\n")), records.out.constData());
    QVERIFY(validListed().contains(QByteArray(m_valid + "\r\n")));
    ProgramRun json = runProgram(program, {QStringLiteral("--json"), pathFromNative(m_root)});
    QVERIFY2(json.out.contains("/caf\\udce9.xml\""), json.out.constData());
    QVERIFY(json.out.contains("/bad\\udcff\\udcfe.xml\""));

    // SARIF names the file by a URI of its bytes; XML reports stay well-formed.
    ProgramRun sarif = runProgram(program, {QStringLiteral("--format"), QStringLiteral("sarif"), pathFromNative(m_root)});
    QVERIFY2(sarif.out.contains("/bad%FF%FE.xml\""), sarif.out.constData());
    for (const char *format : {"junit", "checkstyle"}) {
        ProgramRun xml = runProgram(program, {QStringLiteral("--format"), QString::fromLatin1(format), pathFromNative(m_root)});
        QXmlStreamReader reader(xml.out);
        while (!reader.atEnd())
            reader.readNext();
        QVERIFY2(!reader.hasError(), qPrintable(reader.errorString()));
        QVERIFY2(xml.out.contains("bad\\xFF\\xFE.xml"), xml.out.constData());
    }

    // A list of paths with such bytes, read from standard input.
    ProgramSetup fromList;
    fromList.input = m_valid + "\n" + m_invalid + "\n";
    ProgramRun listed = runProgram(program, {QStringLiteral("--records"), QStringLiteral("--valid-out"), validList,
                                             QStringLiteral("--files-from"), QStringLiteral("-")},
                                   fromList);
    QCOMPARE(listed.status, 1);
    QCOMPARE(listed.out, QByteArray(m_invalid + "\r\n"));
    QCOMPARE(validListed(), QByteArray(m_valid + "\r\n"));

    // A path given as an argument, bytes and all (a shell passes them on unchanged).
    ProgramRun named = runProgram(QStringLiteral("/bin/sh"),
                                  {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --records --invalid-out \"$1\" \"$(printf '%1')\"")
                                                             .arg(QString::fromLatin1(QByteArray(m_root + "/Fotos M\\374nchen/caf\\351.xml"))),
                                   program, m_fx.path(QStringLiteral("invalid.txt"))});
    QCOMPARE(named.status, 0);
    QCOMPARE(named.out, QByteArray(m_valid + "\r\n"));

    // A schema and a report file whose names are not UTF-8 are found and written.
    const QByteArray folder = m_root + "/Fotos M\374nchen";
    const QByteArray schema = folder + "/sch\351"; // no ending: its content tells its kind
    {
        // Written by its bytes, which no QString-named file class keeps.
        const QByteArray text = "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"a\"/></xs:schema>";
        const int fd = ::open(schema.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        QVERIFY(fd >= 0);
        QCOMPARE(::write(fd, text.constData(), size_t(text.size())), ssize_t(text.size()));
        ::close(fd);
    }
    // The names go to the program as bytes through a shell (an argument list of text cannot carry them).
    const QString inFolder = QString::fromLatin1(QByteArray(m_root + "/Fotos M\\374nchen"));
    ProgramRun validated = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" --schema \"$(printf '%1/sch\\351')\" \"$(printf '%1/caf\\351.xml')\"").arg(inFolder),
         program});
    QVERIFY2(validated.status == 0 || validated.err.contains("not valid against"), validated.err.constData());
    QVERIFY2(!validated.err.contains("could not be read") && !validated.err.contains("is not there"),
             validated.err.constData());
    ProgramRun reported = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("exec \"$0\" --format json -o \"$(printf '%1/out.json')\" \"$(printf '%1/caf\\351.xml')\"").arg(inFolder),
         program});
    QCOMPARE(reported.status, 0);
    struct stat written {};
    QVERIFY2(::stat(QByteArray(folder + "/out.json").constData(), &written) == 0, reported.err.constData());
}

// Each row is a shell script run in a git work tree that holds the folder
// $d (named "caf" and the byte E9, which is no UTF-8) with 20 valid files, a
// folder $e (a name with the byte FF) with one file that is not
// well-formed, and an XML Schema named "sch-" $d, without an ending. $V is
// vardenix-check. The names go to the program as bytes through the shell.
void TestFileNames::commandLineFindsNamesThatAreNotUtf8_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QByteArray>("expected"); // the script's standard output

    // Both shares of a split over a folder with such a name check its files.
    QTest::newRow("shares of a folder") << QStringLiteral(
        "a=$($V --shard 1/2 --format json \"$d\" | wc -l); b=$($V --shard 2/2 --format json \"$d\" | wc -l);"
        "echo $((a + b)) $((a > 0 && b > 0))") << QByteArray("20 1\n");
    QTest::newRow("schema without an ending")
        << QStringLiteral("$V -q --schema \"sch-$d\" \"$d/f03.xml\" 2>&1; echo rc=$?") << QByteArray("rc=0\n");
    QTest::newRow("report in such a folder")
        << QStringLiteral("$V -q --format json -o \"$d/out.json\" \"$d/f03.xml\" 2>&1; echo rc=$?; grep -c f03 \"$d/out.json\"")
        << QByteArray("rc=0\n1\n");
    // A message names a file as compiler lines do: its bytes, a line break escaped.
    QTest::newRow("message names a list") << QStringLiteral(
        "$V --files-from \"$(printf 'no\\nlist\\351')\" 2>&1 | head -1")
        << QByteArray("vardenix-check: cannot read the list no\\nlist\351: No such file or directory\n");
    QTest::newRow("message names a folder") << QStringLiteral(
        "$V -o \"$(printf 'gone\\nhere')/x.json\" \"$d/f03.xml\" 2>&1 | head -1 | sed \"s|$PWD/||\"")
        << QByteArray("vardenix-check: The folder gone\\nhere does not exist.\n");
    // A file falls in the same share however it is spelled, and a folder's
    // search splits as a list of its files does.
    QTest::newRow("share by spelling") << QStringLiteral(
        "for p in \"$d/f03.xml\" \"./$d/f03.xml\" \"$PWD/$d//f03.xml\" \"$d/../$d/f03.xml\"; do "
        "for k in 1 2 3; do $V --shard $k/3 --format json \"$p\" 2>/dev/null | grep -q . && printf $k; done; done;"
        "echo") << QByteArray("same");
    QTest::newRow("share of a search and a list") << QStringLiteral(
        "names() { grep -o 'f[0-9]*\\.xml' | sort; };"
        "for k in 1 2 3; do"
        "  a=$($V --shard $k/3 --format json . 2>/dev/null | names);"
        "  b=$(find . -name 'f*.xml' | $V --shard $k/3 --format json --files-from - 2>/dev/null | names);"
        "  c=$(cd \"$d\" && $V --shard $k/3 --format json . 2>/dev/null | names);"
        "  [ \"$a\" = \"$b\" ] && [ \"$a\" = \"$c\" ] && [ -n \"$a\" ] && printf same;"
        "done; echo") << QByteArray("samesamesame\n");
    // A finding keeps its fingerprint and its path in the repository,
    // whichever folder the run was given and wherever it ran.
    QTest::newRow("GitLab fingerprint") << QStringLiteral(
        "{ $V --format gitlab \"$e/bad.xml\"; $V --format gitlab \"$PWD/$e/bad.xml\";"
        "  (cd \"$e\" && $V --format gitlab bad.xml); (cd / && $V --format gitlab \"$OLDPWD/$e/./bad.xml\"); } 2>/dev/null"
        "| grep -o '\"fingerprint\":\"[0-9a-f]*\",\"location\":{\"path\":\"[^\"]*\"' | sort -u")
        << QByteArray("\"path\":\"b\\udcffd/bad.xml\"");
}

void TestFileNames::commandLineFindsNamesThatAreNotUtf8()
{
    QFETCH(QString, script);
    QFETCH(QByteArray, expected);
    const QByteArray tree = QFile::encodeName(m_fx.path(QStringLiteral("repo")));
    const QByteArray d = tree + "/caf\351";
    const QByteArray e = tree + "/b\377d";
    QVERIFY(::mkdir(tree.constData(), 0755) == 0);
    QVERIFY(::mkdir(QByteArray(tree + "/.git").constData(), 0755) == 0);
    QVERIFY(::mkdir(d.constData(), 0755) == 0);
    QVERIFY(::mkdir(e.constData(), 0755) == 0);
    for (int i = 0; i < 20; ++i)
        writeRaw(d + "/f" + QByteArray::number(i).rightJustified(2, '0') + ".xml", "<a/>");
    writeRaw(e + "/bad.xml", "<a><b></a>");
    writeRaw(tree + "/sch-caf\351",
             "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"a\"/></xs:schema>");

    ProgramSetup setup;
    setup.workingFolder = QString::fromLocal8Bit(tree);
    const ProgramRun run = runProgram(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"),
         QStringLiteral("d=$(printf 'caf\\351'); e=$(printf 'b\\377d'); V=\"$0\"; ") + script,
         QStringLiteral(VARDENIX_CHECK_EXE)},
        setup);
    if (expected == "same") // one share, whatever the spelling
        QVERIFY2(QRegularExpression(QStringLiteral("^([123])\\1\\1\\1\\n$")).match(QString::fromLatin1(run.out)).hasMatch(),
                 run.out.constData());
    else if (QTest::currentDataTag() == QByteArrayView("GitLab fingerprint"))
        QVERIFY2(run.out.count('\n') == 1 && run.out.trimmed().endsWith(expected), run.out.constData());
    else
        QCOMPARE(run.out, expected);
}

// The folder walk and the name a file keeps for shares, over a file system
// in memory: entries whose kind the listing does not tell, links to files and
// to folders, a folder that cannot be read, and lexical spellings.
void TestFileNames::theWalkAndTheNamesOfSharesReadTheFileSystemGiven()
{
    MemoryFileSystem files;
    files.addFolder("/v/repo/.git");
    files.addFile("/v/repo/a/caf\xe9.xml", "<a/>");
    files.addFile("/v/repo/a/b/deep.xml", "<a/>").listsKind = false; // looked at, then taken
    files.addFile("/v/repo/a/notes.txt", "x");
    files.addLink("/v/repo/a/loop", "/v/repo"); // a link to a folder: not followed
    files.addLink("/v/repo/a/linked.xml", "b/deep.xml");
    files.addFolder("/v/repo/locked").listError = EACCES;
    files.addFile("/v/repo/.git/hidden.xml", "<a/>");
    const UseFileSystem use(files);

    ScanProblems problems;
    QList<QByteArray> found;
    addFolderTree([] { return true; }, QStringLiteral("/v/repo"), QStringLiteral("*.xml"), problems,
                  [&](const QString &file) { found.append(nativePath(file)); });
    std::sort(found.begin(), found.end());
    QCOMPARE(found, (QList<QByteArray>{"/v/repo/a/b/deep.xml", "/v/repo/a/caf\xe9.xml", "/v/repo/a/linked.xml"}));
    QCOMPARE(problems.folders.size(), 1);
    QCOMPARE(nativePath(problems.folders.at(0).first).chopped(problems.folders.at(0).first.endsWith(QLatin1Char('/'))),
             QByteArray("/v/repo/locked"));
    QVERIFY(!files.asked.contains("list /v/repo/a/loop"));

    // The name a file keeps: its path in the work tree, however spelled and
    // wherever the run is; outside a work tree, below the working folder.
    WorkTrees trees;
    const struct
    {
        QByteArray path, workingFolder, name;
    } names[] = {
        {"/v/repo/a/./b/../caf\xe9.xml", "/elsewhere", "a/caf\xe9.xml"},
        {"a//caf\xe9.xml", "/v/repo", "a/caf\xe9.xml"},
        {"../a/caf\xe9.xml", "/v/repo/a", "a/caf\xe9.xml"},
        {"x/y.xml", "/w", "x/y.xml"},
        {"/w/./x/y.xml", "/w", "x/y.xml"},
        {"/z/../z/y.xml", "/w", "/z/y.xml"},
    };
    for (const auto &row : names)
        QCOMPARE(projectName(FilePath(row.path), trees, FilePath(row.workingFolder)).bytes(), row.name);

    // Lexical steps, with bytes that are not UTF-8 kept.
    for (const auto &[given, clean] : {std::pair<QByteArray, QByteArray>{"a/../../b\xff", "../b\xff"}, {"/..", "/"},
                                       {"./", "."}, {"a//b/", "a/b"}, {"/x/./y/..", "/x"}, {"", ""}})
        QCOMPARE(FilePath(given).cleaned().bytes(), clean);
    QCOMPARE(FilePath("/a/b\xe9.tar.xml").suffix(), QByteArray("xml"));
    QCOMPARE(FilePath("/a").folder().bytes(), QByteArray("/"));
    QVERIFY(!FilePath("/ab/c").relativeTo(FilePath("/a")));
}

QTEST_MAIN(TestFileNames)

#include "tst_filenames.moc"
