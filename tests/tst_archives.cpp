// XML inside archives: EPUB, ODF, OOXML, zip and tar, each XML part checked
// in place as ARCHIVE!/ENTRY, and every archive that would bend the run
// (bombs, unsafe names, damage) a record, through vardenix-check and the
// window.
#include "app/Form1.h"
#include "lists/ListView.h"
#include "ScriptedPlatform.h"
#include "TestSupport.h"
#include "WindowFixture.h"

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QtTest>

#include <archive.h>
#include <archive_entry.h>

using namespace vardenix;
using namespace vardenix::test;

namespace {

// One entry to write: its name's bytes and content, or that many blanks
// (written a mebibyte at a time, never held whole); a link's content is
// its target.
struct Entry
{
    // Raw bytes, written as given, so a name may hold bytes that are not UTF-8, a backslash or a
    // ".." step.
    QByteArray name;
    // For a regular file its data; for a link its target; ignored for any other type.
    QByteArray content;
    // Nonzero means the entry is this many spaces instead of content, which lets an entry of a
    // gibibyte be written without holding it.
    qint64 blanks = 0;
    // A libarchive file type: regular file by default, AE_IFLNK for a link, AE_IFIFO for a pipe.
    unsigned type = AE_IFREG;
};

// The archive formats the fixtures are written in; EncryptedZip is a zip whose entries are
// encrypted.
enum class Kind { Zip, EncryptedZip, TarGz, Tar, SevenZip };

// Writes an archive with libarchive, as a packing tool would.
void writeArchive(const QString &path, Kind kind, const QList<Entry> &entries)
{
    // QVERIFY in this helper records a failure and leaves the helper early; the test function goes
    // on.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    struct archive *a = archive_write_new();
    switch (kind) {
    case Kind::Zip:
    case Kind::EncryptedZip:
        archive_write_set_format_zip(a);
        // Encryption options and the passphrase must be set before the archive is opened for
        // writing.
        if (kind == Kind::EncryptedZip) {
            QVERIFY(archive_write_set_options(a, "zip:encryption=zipcrypt") == ARCHIVE_OK);
            QVERIFY(archive_write_set_passphrase(a, "secret") == ARCHIVE_OK);
        }
        break;
    case Kind::TarGz:
        archive_write_add_filter_gzip(a);
        // The gzip filter wraps the tar stream, which gives a .tar.gz.
        archive_write_set_format_gnutar(a);
        break;
    case Kind::Tar:
        archive_write_set_format_gnutar(a);
        break;
    case Kind::SevenZip:
        archive_write_set_format_7zip(a);
        break;
    }
    // encodeName gives the path in the local file-name encoding that libarchive expects.
    QVERIFY2(archive_write_open_filename(a, QFile::encodeName(path).constData()) == ARCHIVE_OK,
             archive_error_string(a));
    // One shared block of 1048576 spaces, reused for every blanks entry.
    const QByteArray mebibyte(1 << 20, ' ');
    for (const Entry &e : entries) {
        struct archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, e.name.constData());
        archive_entry_set_filetype(entry, e.type);
        archive_entry_set_perm(entry, 0644);
        // A link carries its target in the header and no data.
        if (e.type == AE_IFLNK)
            archive_entry_copy_symlink(entry, e.content.constData());
        // Only regular files write their content; links and pipes get an empty body, so their size
        // below is 0.
        const QByteArray content = e.type == AE_IFREG ? e.content : QByteArray();
        // A blanks entry declares its full size up front, e.g. 1073741824 for the bomb, though its
        // data is written later in pieces.
        archive_entry_set_size(entry, e.blanks ? e.blanks : content.size());
        QVERIFY2(archive_write_header(a, entry) == ARCHIVE_OK, archive_error_string(a));
        if (e.blanks) {
            // For 1 << 30 blanks this loop writes 1024 blocks of a mebibyte; the last block is cut
            // to what is left.
            for (qint64 left = e.blanks; left > 0; left -= mebibyte.size())
                archive_write_data(a, mebibyte.constData(), static_cast<size_t>(qMin<qint64>(left, mebibyte.size())));
        } else {
            archive_write_data(a, content.constData(), static_cast<size_t>(content.size()));
        }
        archive_entry_free(entry);
    }
    // Closing writes the archive's trailing records and flushes the filter; a file left unclosed
    // would be incomplete.
    QVERIFY(archive_write_close(a) == ARCHIVE_OK);
    archive_write_free(a);
}

// An archive's bytes, to be an entry of another.
QByteArray archiveBytes(const QString &path, Kind kind, const QList<Entry> &entries)
{
    // The archive is written to a file in the test folder first, then read back whole to become
    // another archive's entry.
    writeArchive(path, kind, entries);
    QFile file(path);
    // An unreadable file yields an empty array, which the outer archive then stores as an empty
    // entry.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A shared XHTML start with the body left open, so that each chapter appends its own text and
// closes the body.
const QByteArray kXhtml = "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head><title>t</title></head><body>";

// An EPUB whose second chapter is not well-formed; its package file names
// the first chapter ".html", which only the package says is XML.
QList<Entry> epub()
{
    return {
        {"mimetype", "application/epub+zip"},
        {"META-INF/container.xml",
         "<?xml version=\"1.0\"?><container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">"
         "<rootfiles><rootfile full-path=\"OEBPS/content.opf\" media-type=\"application/oebps-package+xml\"/>"
         "</rootfiles></container>"},
        {"OEBPS/content.opf",
         "<package xmlns=\"http://www.idpf.org/2007/opf\" version=\"3.0\"><manifest>"
         "<item id=\"c1\" href=\"ch1.html\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"c2\" href=\"text/ch%202.xhtml\" media-type=\"application/xhtml+xml\"/>"
         "<item id=\"nav\" href=\"nav.xhtml\" media-type=\"application/xhtml+xml\" properties=\"nav\"/>"
         "<item id=\"css\" href=\"style.css\" media-type=\"text/css\"/></manifest></package>"},
        {"OEBPS/ch1.html", kXhtml + "<p>One</p></body></html>"},
        {"OEBPS/text/ch 2.xhtml", kXhtml + "\n<p>Two</body></html>"},
        {"OEBPS/nav.xhtml", kXhtml + "<nav/></body></html>"},
        {"OEBPS/style.css", "p { margin: 0 }"},
    };
}

} // namespace

// Runs vardenix-check on archive fixtures row by row, then drops archives and folders on the
// window's queue.
class TestArchives : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    // One cleanup for the whole class: the last window opened is destroyed here, then the dialog
    // script and leftover windows are checked.
    void cleanupTestCase() { m_fx.cleanup(); }

    void archivesThroughTheExecutable_data();
    void archivesThroughTheExecutable();
    void aDroppedBookShowsItsBrokenChapter();
    void aDroppedTarballSaysWhatItDidNotFollow();
    void aDroppedFolderOpensArchivesWhereItsProjectAsks();

private:
    QString path(const QString &relative) const { return m_fx.path(relative); }

    // Every fixture lives in this fixture's temporary folder, which also serves as the application
    // folder.
    WindowFixture m_fx;
};

void TestArchives::initTestCase()
{
    // Without a window: the fixtures are written once here and shared by every test function and
    // row.
    m_fx.init(false);
    writeArchive(path(QStringLiteral("book.epub")), Kind::Zip, epub());
    writeArchive(path(QStringLiteral("letter.odt")), Kind::Zip,
                 {{"mimetype", "application/vnd.oasis.opendocument.text"},
                  {"content.xml", "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:"
                                  "office:1.0\"/>"},
                  {"styles.xml", "<office:document-styles xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:"
                                 "office:1.0\">\n<style></office:document-styles>"},
                  {"manifest.rdf", "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"},
                  {"Thumbnails/thumbnail.png", "\x89PNG\r\n"},
                  {"META-INF/manifest.xml",
                   "<manifest:manifest xmlns:manifest=\"urn:oasis:names:tc:opendocument:xmlns:manifest:1.0\">"
                   "<manifest:file-entry manifest:full-path=\"/\" manifest:media-type=\"application/"
                   "vnd.oasis.opendocument.text\"/>"
                   "<manifest:file-entry manifest:full-path=\"content.xml\" manifest:media-type=\"text/xml\"/>"
                   "<manifest:file-entry manifest:full-path=\"manifest.rdf\" manifest:media-type=\"application/"
                   "rdf+xml\"/></manifest:manifest>"}});
    writeArchive(path(QStringLiteral("report.docx")), Kind::Zip,
                 {{"[Content_Types].xml",
                   "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
                   "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package."
                   "relationships+xml\"/><Override PartName=\"/word/document.xml\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/>"
                   "<Override PartName=\"/docProps/custom.dat\" ContentType=\"application/"
                   "vnd.openxmlformats-officedocument.custom-properties+xml\"/></Types>"},
                  {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/"
                                  "relationships\"/>"},
                  {"word/document.xml", "<w:document xmlns:w=\"urn:w\"><w:body/></w:document>"},
                  {"docProps/custom.dat", "<Properties>\n<unclosed></Properties>"},
                  // A Mac's resource fork, and a picture held twice: nothing to check.
                  {"__MACOSX/word/._document.xml", QByteArray("\0\5\26\7\0\2\0\0", 8)},
                  {"word/media/a.png", "\x89PNG"},
                  {"word/media/a.png", "\x89PNG"}});
    writeArchive(path(QStringLiteral("data.tar.gz")), Kind::TarGz,
                 {{"./data/a.xml", "<a/>"}, {"data/b.xml", "<b>\n<c></b>"}, {"data/readme.txt", "text"}});
    // The 100000-byte pad lies between the two XML entries, so with a 51200-byte limit the archive
    // has inflated past it before b.xml is reached.
    writeArchive(path(QStringLiteral("notes.7z")), Kind::SevenZip,
                 {{"notes/a.xml", "<a/>"}, {"notes/pad.txt", QByteArray(100000, 'x')}, {"notes/b.xml", "<b>\n</c>"}});
    // Documents whose DTD and schemas the same archive holds.
    writeArchive(path(QStringLiteral("schemas.zip")), Kind::Zip,
                 {{"dtd/note.dtd", "<!ELEMENT note (to)>\n<!ELEMENT to (#PCDATA)>\n<!ENTITY % more SYSTEM \"more.ent\">\n%more;\n"},
                  {"dtd/more.ent", "<!ENTITY who \"you\">\n"},
                  {"docs/good.xml", "<!DOCTYPE note SYSTEM \"../dtd/note.dtd\">\n<note><to>&who;</to></note>\n"},
                  {"docs/bad.xml", "<!DOCTYPE note SYSTEM \"../dtd/note.dtd\">\n<note><from/></note>\n"},
                  {"xsd/item.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:include schemaLocation="
                                   "\"part.xsd\"/><xs:element name=\"item\" type=\"T\"/></xs:schema>"},
                  {"xsd/part.xsd", "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:simpleType name=\"T\">"
                                   "<xs:restriction base=\"xs:int\"/></xs:simpleType></xs:schema>"},
                  {"items/i1.xml", "<item xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xsi:noNamespaceSchemaLocation=\"../xsd/item.xsd\">12</item>"},
                  {"items/i2.xml", "<item xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xsi:noNamespaceSchemaLocation=\"../xsd/item.xsd\">twelve</item>"},
                  {"items/i3.xml", "<item xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                                   "xsi:noNamespaceSchemaLocation=\"../xsd/none.xsd\">1</item>"},
                  {"items/i4.xml", "<!DOCTYPE note SYSTEM \"../../../../../../../../etc/passwd\"><note/>"}});
    // A name byte that is not UTF-8, four names refused for their form, and two entries named
    // dup.xml, of which only the first is well-formed.
    writeArchive(path(QStringLiteral("names.tar")), Kind::Tar,
                 {{"caf\xe9.xml", "<ok/>"}, {"../up.xml", "<a/>"}, {"/etc/abs.xml", "<a/>"},
                  {"back\\slash.xml", "<a/>"}, {"C:/drive.xml", "<a/>"}, {"dup.xml", "<first/>"},
                  {"dup.xml", "<second>"}});
    // A gibibyte of spaces compresses to little, so it stands for an entry that inflates far past
    // the per-entry limit.
    writeArchive(path(QStringLiteral("bomb.zip")), Kind::Zip,
                 {{"small.xml", "<fine/>"}, {"blank.xml", {}, qint64(1) << 30}});
    // Parts past what is held in memory (16 MB), checked as they are
    // inflated; validated from a second inflating.
    QByteArray lines;
    // Each line is at least 14 bytes, so 1200000 lines make over 16.8 MB, past the 16 MB held in
    // memory.
    for (int i = 0; i < 1200000; ++i)
        lines += "<p>line " + QByteArray::number(i) + "</p>\n";
    const QByteArray doctype = "<!DOCTYPE d [<!ELEMENT d (p*)><!ELEMENT p (#PCDATA)>]>\n<d>\n";
    // early.xml breaks on its first line at column 7, before its long tail, which shows the error
    // is found while inflating.
    writeArchive(path(QStringLiteral("large.zip")), Kind::Zip,
                 {{"valid.xml", doctype + lines + "</d>\n"},
                  {"invalid.xml", doctype + lines + "<q/></d>\n"},
                  {"early.xml", "<d><p></d>\n" + lines},
                  {"small.xml", "<s/>"}});
    // Endings that other formats share: an entry is a part when it begins
    // as XML does.
    for (const auto &[name, kind] : {std::pair{"shared.zip", Kind::Zip}, std::pair{"shared.tar.gz", Kind::TarGz},
                                     std::pair{"shared.7z", Kind::SevenZip}})
        writeArchive(path(QLatin1String(name)), kind,
                     {{"rules.sch", "<schema xmlns=\"http://purl.oclc.org/dsdl/schematron\"/>"},
                      {"app.ts", "let x: number = 1;\n"},
                      {"i18n/app_de.ts", "\xEF\xBB\xBF<TS version=\"2.1\">\n<context></TS>"},
                      {"onto.owl", "Prefix: : <http://example.org/>\n"}});
    // Zips whose records disagree, as hand-made ones may: a name with a
    // backslash, a local header that names another file, and a second
    // archive in the comment of the first.
    writeArchive(path(QStringLiteral("backslash.zip")), Kind::Zip, {{"back\\slash.xml", "<a/>"}, {"ok.xml", "<ok/>"}});
    // Both names are five bytes long, so swapping one for the other keeps every offset in the zip
    // right.
    writeArchive(path(QStringLiteral("renamed.zip")), Kind::Zip, {{"a.xml", "<a/>"}, {"b.xml", "<b/>"}});
    QFile renamed(path(QStringLiteral("renamed.zip")));
    QVERIFY(renamed.open(QIODevice::ReadWrite));
    QByteArray bytes = renamed.readAll();
    // indexOf finds the first "a.xml", which lies in the local header; the central directory at
    // the end still says "a.xml".
    bytes.replace(bytes.indexOf("a.xml"), 5, "c.xml"); // the local header comes first
    QVERIFY(renamed.seek(0) && renamed.write(bytes) == bytes.size());
    renamed.close();
    writeArchive(path(QStringLiteral("inner.zip")), Kind::Zip, {{"hidden.xml", "<h>"}});
    // The bytes of inner.zip are fixed onto the end of this zip as its comment.
    writeArchive(path(QStringLiteral("hidden.zip")), Kind::Zip, {{"real.xml", "<r>"}});
    QFile inner(path(QStringLiteral("inner.zip")));
    QFile hidden(path(QStringLiteral("hidden.zip")));
    QVERIFY(inner.open(QIODevice::ReadOnly) && hidden.open(QIODevice::ReadWrite));
    const QByteArray innerBytes = inner.readAll();
    // A zip written without a comment ends in its two-byte comment length; that field is
    // overwritten and the inner zip's bytes follow it.
    QVERIFY(hidden.seek(hidden.size() - 2));
    // The length is stored low byte first, e.g. 300 bytes as 0x2C then 0x01; two bytes hold at
    // most 65535.
    const char commentLength[2] = {char(innerBytes.size() & 0xFF), char(innerBytes.size() >> 8)};
    QVERIFY(hidden.write(commentLength, 2) == 2 && hidden.write(innerBytes) == innerBytes.size());
    hidden.close();
    // Only the copy inside hidden.zip's comment remains.
    QVERIFY(QFile::remove(path(QStringLiteral("inner.zip"))));
    // Archives inside archives: a fat jar's jar in a tarball, down to the
    // last level looked into and one past it.
    const QByteArray jar = archiveBytes(path(QStringLiteral("made/inner.jar")), Kind::Zip,
                                        {{"META-INF/x.xml", "<x/>"}, {"bad.xml", "<bad>\n"}});
    const QByteArray fat = archiveBytes(path(QStringLiteral("made/fat.jar")), Kind::Zip,
                                        {{"lib/inner.jar", jar}, {"top.xml", "<t/>"}});
    writeArchive(path(QStringLiteral("nested.tar.gz")), Kind::TarGz,
                 {{"fat.jar", fat}, {"outer.xml", "<o/>"}, {"empty.jar", "PK\x05\x06" + QByteArray(18, '\0')}});
    // l4.zip is the innermost. Pass n = 3 wraps it as "l4.zip" next to "at3.xml" in l3.zip, and
    // passes 2 and 1 do the same, so levels.zip holds l1.zip and l4.zip lies 4 levels inside.
    QByteArray level = archiveBytes(path(QStringLiteral("made/l4.zip")), Kind::Zip, {{"deepest.xml", "<d/>"}});
    for (int n = 3; n >= 1; --n)
        level = archiveBytes(path(QStringLiteral("made/l%1.zip").arg(n)), Kind::Zip,
                             {{QByteArray("l") + QByteArray::number(n + 1) + ".zip", level},
                              {QByteArray("at") + QByteArray::number(n) + ".xml", "<a/>"}});
    writeArchive(path(QStringLiteral("levels.zip")), Kind::Zip, {{"l1.zip", level}});
    // big.jar is the fat jar, and its inflated size passes the 300-byte limit used on this
    // archive's row, so top.xml must not be reached.
    writeArchive(path(QStringLiteral("inside-limit.zip")), Kind::Zip, {{"big.jar", fat}, {"a.xml", "<a/>"}});
    QFile schemas(path(QStringLiteral("schemas.zip")));
    QVERIFY(schemas.open(QIODevice::ReadOnly));
    // The whole schemas.zip becomes an entry of a tarball, so its schema hints must resolve inside
    // that inner zip.
    writeArchive(path(QStringLiteral("nested-schemas.tar.gz")), Kind::TarGz, {{"inner/schemas.zip", schemas.readAll()}});
    // What a package's tarball holds besides files: links, a pipe; and a
    // named archive with no XML at all.
    writeArchive(path(QStringLiteral("links.tar")), Kind::Tar,
                 {{"usr/share/a.xml", "<a/>"}, {"usr/share/b.xml", "a.xml", 0, AE_IFLNK},
                  {"usr/bin/tool", "../lib/tool", 0, AE_IFLNK}, {"run/pipe", {}, 0, AE_IFIFO}});
    writeArchive(path(QStringLiteral("no-xml.tar")), Kind::Tar, {{"readme.txt", "text"}});
    // Its one entry is written encrypted, so the checker can read its name but not its content.
    writeArchive(path(QStringLiteral("secret.zip")), Kind::EncryptedZip, {{"secret.xml", "<s/>"}});
    // A tar.gz cut off in its middle (after an entry that does not
    // compress), and a zip without its central directory.
    QByteArray noise(256 * 1024, '\0');
    // A fixed seed gives the same noise on every run.
    QRandomGenerator random(7);
    for (char &c : noise)
        c = static_cast<char>(random.bounded(256));
    // Random noise barely compresses, so cutting the file in half lands inside noise.bin:
    // first.xml comes before the cut and last.xml after it.
    writeArchive(path(QStringLiteral("cut.tar.gz")), Kind::TarGz,
                 {{"first.xml", "<first/>"}, {"noise.bin", noise}, {"last.xml", "<last/>"}});
    QFile cut(path(QStringLiteral("cut.tar.gz")));
    QVERIFY(cut.resize(cut.size() / 2));
    writeArchive(path(QStringLiteral("cut.zip")), Kind::Zip, {{"a.xml", "<a/>"}});
    QFile cutZip(path(QStringLiteral("cut.zip")));
    // Dropping the last 30 bytes removes the directory record that a zip reader looks for at the
    // end.
    QVERIFY(cutZip.resize(cutZip.size() - 30));
    // Well-formed XML under an archive's name, which must be refused as an archive, not checked as
    // XML.
    writeTestFile(m_fx.dir->path(), QStringLiteral("not-a.zip"), "<not/>");
    // Folders of archives, searched.
    for (const char *folder : {"shelf", "configured"}) {
        // The same archives in two folders: shelf has no project file, configured has one.
        writeArchive(path(QStringLiteral("%1/book.epub").arg(QLatin1String(folder))), Kind::Zip, epub());
        writeArchive(path(QStringLiteral("%1/letter.odt").arg(QLatin1String(folder))), Kind::Zip,
                     {{"content.xml", "<c/>"}, {"meta.xml", "<m/>"}});
    }
    // The project opens archives, leaves out hidden/, and validates an ODT's meta.xml part against
    // x.xsd by a glob over part names.
    writeTestFile(m_fx.dir->path(), QStringLiteral("configured/.vardenix.toml"),
                  "archives = true\nexclude = [\"hidden/**\"]\n"
                  "[[schema]]\nfiles = \"*.odt!/meta.xml\"\npath = \"x.xsd\"\n");
    writeTestFile(m_fx.dir->path(), QStringLiteral("configured/x.xsd"),
                  "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\"><xs:element name=\"x\"/></xs:schema>");
    // Left out by the project's exclude on a folder search, yet checked when it is named itself.
    writeArchive(path(QStringLiteral("configured/hidden/book.epub")), Kind::Zip, epub());
}

// Each row: the arguments (run in the test's folder), the exit status, what
// the report holds and what it must not.
void TestArchives::archivesThroughTheExecutable_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArrayList>("expected");
    QTest::addColumn<QByteArrayList>("absent");
    // An empty fault runs the ordinary executable; a non-empty one runs the faulting build with
    // this value in its environment.
    QTest::addColumn<QString>("fault"); // a checking process's fault (VARDENIX_TEST_WORKER_FAULT)
    const auto row = [](const char *name, const QString &arguments, int status, QByteArrayList expected,
                        QByteArrayList absent = {}, const QString &fault = {}) {
        // The arguments are split at spaces, so no argument on a row may hold one.
        QTest::newRow(name) << arguments.split(QLatin1Char(' ')) << status << expected << absent << fault;
    };
    // In JSON a part with ",\"reason\":\"\"" after its path was found without error. The fragments
    // rely on keys coming in the order shown: line, linepos, path, reason, schema and so on.
    row("EPUB: every part the package names, the broken chapter at its line",
        QStringLiteral("--format json book.epub"), 1,
        {"\"path\":\"book.epub!/META-INF/container.xml\",", "\"path\":\"book.epub!/OEBPS/content.opf\",",
         "\"path\":\"book.epub!/OEBPS/ch1.html\",", "\"line\":2,\"linepos\":7,\"path\":\"book.epub!/OEBPS/text/ch 2.xhtml\"",
         "Opening and ending tag mismatch: p line 2 and body"},
        {"mimetype", "style.css", "\"path\":\"book.epub\""});
    row("compiler lines name the part", QStringLiteral("book.epub"), 1,
        {"book.epub!/OEBPS/text/ch 2.xhtml:2:7: error: Opening and ending tag mismatch"});
    // The excluded name is a full ARCHIVE!/ENTRY path, and it holds no space.
    row("--exclude matches a part's name", QStringLiteral("--format json --exclude book.epub!/OEBPS/nav.xhtml book.epub"),
        1, {"ch1.html"}, {"nav.xhtml"});
    row("ODF: the manifest's parts and the XML family", QStringLiteral("--format json letter.odt"), 1,
        {"\"path\":\"letter.odt!/content.xml\",\"reason\":\"\"", "\"path\":\"letter.odt!/manifest.rdf\"",
         "\"path\":\"letter.odt!/META-INF/manifest.xml\"", "\"line\":2,\"linepos\":8,\"path\":\"letter.odt!/styles.xml\""},
        {"thumbnail", "mimetype"});
    row("OOXML: content types and relationships", QStringLiteral("--format json report.docx"), 1,
        {"\"path\":\"report.docx!/[Content_Types].xml\"", "\"path\":\"report.docx!/_rels/.rels\"",
         "\"path\":\"report.docx!/word/document.xml\",\"reason\":\"\"",
         "\"line\":2,\"linepos\":", "\"path\":\"report.docx!/docProps/custom.dat\""},
        {"__MACOSX", "\"path\":\"report.docx\""});
    row("tar.gz: \"./\" dropped, text left alone", QStringLiteral("data.tar.gz"), 1,
        {"data.tar.gz!/data/b.xml:2:"}, {"./data", "readme"});
    row("7z", QStringLiteral("--format json notes.7z"), 1,
        {"\"path\":\"notes.7z!/notes/a.xml\",\"reason\":\"\"", "\"line\":2,\"linepos\":1,\"path\":\"notes.7z!/notes/b.xml\""});
    // 4 + 100000 bytes inflated before b.xml exceeds 51200, so the record lands on b.xml.
    row("7z: the entries inflated on the way count", QStringLiteral("--max-archive-size 50K notes.7z"), 1,
        {"notes.7z!/notes/b.xml:1:1: error: The archive inflates to more than 51200 bytes (the limit for one archive) before this entry"});
    row("names: bytes kept, the first of two alike checked", QStringLiteral("--format json names.tar"), 1,
        {"\"path\":\"names.tar!/caf\\udce9.xml\",\"reason\":\"\"", "\"path\":\"names.tar!/dup.xml\",\"reason\":\"\""},
        {"second"});
    row("names: refused by name, duplicates said once", QStringLiteral("names.tar"), 1,
        {"names.tar:1:1: error: The entry \"../up.xml\" was refused by its name (a \"..\" step)",
         "The entry \"/etc/abs.xml\" was refused by its name (an absolute path)",
         "The entry \"back\\slash.xml\" was refused by its name (a backslash)",
         "The entry \"C:/drive.xml\" was refused by its name (a drive letter)",
         "names.tar:1:1: error: The archive holds more than one entry named \"dup.xml\": only the first was checked"},
        {"caf"});
    // The default per-entry limit is 268435456 bytes (256 MiB), well under the 1 GiB entry.
    row("a deflate bomb: the entry's limit, the rest checked", QStringLiteral("--format json bomb.zip"), 1,
        {"\"path\":\"bomb.zip!/small.xml\",\"reason\":\"\"",
         "The entry inflates to more than 268435456 bytes (the limit for one entry); it was not checked"});
    row("parts larger than memory holds, checked and validated",
        QStringLiteral("--validate --format json large.zip"), 1,
        {"\"path\":\"large.zip!/valid.xml\",\"reason\":\"\",\"schema\":\"the DOCTYPE's own declarations\"",
         "\"line\":1200003,\"linepos\":1,\"reason\":\"No declaration for element q\"",
         "\"line\":1,\"linepos\":7,\"path\":\"large.zip!/early.xml\"", "\"path\":\"large.zip!/small.xml\""});
    row("a lower limit", QStringLiteral("--max-entry-size 1K --format json bomb.zip"), 1,
        {"more than 1024 bytes (the limit for one entry)"});
    // A per-entry size of 0 appears to lift that limit, so only the 1048576-byte archive limit can
    // trip.
    row("an archive's limit", QStringLiteral("--max-archive-size 1M --max-entry-size 0 --format json bomb.zip"), 1,
        {"more than 1048576 bytes (the limit for one archive)"});
    // The same four entries in three formats: only entries that begin as XML are checked, whatever
    // their ending.
    for (const char *archive : {"shared.zip", "shared.tar.gz", "shared.7z"})
        row(archive, QStringLiteral("--format json %1").arg(QLatin1String(archive)), 1,
            {"\"path\":\"" + QByteArray(archive) + "!/rules.sch\",\"reason\":\"\"",
             "\"line\":2,\"linepos\":10,\"path\":\"" + QByteArray(archive) + "!/i18n/app_de.ts\""},
            {"app.ts", "onto.owl", "\"path\":\"" + QByteArray(archive) + "\""});
    row("zip: a backslash in a name is refused by its name", QStringLiteral("backslash.zip"), 1,
        {"backslash.zip:1:1: error: The entry \"back\\slash.xml\" was refused by its name (a backslash): it was not checked"},
        {"back/slash", "ok.xml"});
    row("zip: a local header that names another file", QStringLiteral("renamed.zip"), 1,
        {"renamed.zip:1:1: error: The entry \"a.xml\" is named \"c.xml\" in its own header: the archive's two lists "
         "of names disagree"});
    row("zip: a second archive in the comment", QStringLiteral("hidden.zip"), 1,
        {"hidden.zip:1:1: error: The archive's comment holds the directory of a second archive"});
    // Records of archives inside quote their names, which appear escaped in JSON as \\\".
    row("archives inside an archive, looked into where they are", QStringLiteral("--format json nested.tar.gz"), 1,
        {"\"path\":\"nested.tar.gz!/fat.jar!/lib/inner.jar!/META-INF/x.xml\",\"reason\":\"\"",
         "\"line\":2,\"linepos\":1,\"path\":\"nested.tar.gz!/fat.jar!/lib/inner.jar!/bad.xml\"",
         "\"path\":\"nested.tar.gz!/fat.jar!/top.xml\",\"reason\":\"\"", "\"path\":\"nested.tar.gz!/outer.xml\"",
         "In \\\"empty.jar\\\": The file could not be read as an archive"});
    // at3.xml in l3.zip, the third level, is still checked; l4.zip past it gets a record and its
    // deepest.xml is never reached.
    row("archives inside archives, down to the last level looked into", QStringLiteral("--format json levels.zip"), 1,
        {"\"path\":\"levels.zip!/l1.zip!/l2.zip!/l3.zip!/at3.xml\",\"reason\":\"\"",
         "In \\\"l1.zip\\\": In \\\"l2.zip\\\": In \\\"l3.zip\\\": The entry \\\"l4.zip\\\" is an archive 4 levels inside "
         "the one named, past the 3 levels that are looked into"},
        {"deepest.xml"});
    row("what an archive inside inflates to counts against the archive's limit",
        QStringLiteral("--max-archive-size 300 --max-entry-size 0 --format json inside-limit.zip"), 1,
        {"The archive \\\"big.jar\\\" inside it was not looked into: it inflates to more than 300 bytes"},
        {"top.xml"});
    // Links and the pipe are not followed, and this gives a warning on the tarball's own valid
    // record with exit status 0.
    row("links and a pipe: one warning, nothing fails", QStringLiteral("--format json links.tar"), 0,
        {"\"path\":\"links.tar!/usr/share/a.xml\",\"reason\":\"\"",
         "\"path\":\"links.tar\",\"reason\":\"\",\"srcText\":\"\",\"url\":\"links.tar\",\"valid\":true,\"verdict\":\"valid\","
         "\"warning\":\"it holds 2 links (the first \\\"usr/share/b.xml\\\") and a device or pipe (\\\"run/pipe\\\"), "
         "which were not followed"});
    row("a named archive with no XML: a warning, no failure", QStringLiteral("--format json no-xml.tar"), 0,
        {"\"warning\":\"it holds no XML file; nothing in it was checked\""});
    row("encrypted", QStringLiteral("secret.zip"), 1,
        {"secret.zip:1:1: error: The entry \"secret.xml\" is encrypted: it was not checked"});
    // last.xml lies past the cut and must not appear.
    row("a tar.gz cut off: what came before keeps its verdict", QStringLiteral("--format json cut.tar.gz"), 1,
        {"\"path\":\"cut.tar.gz!/first.xml\",\"reason\":\"\"", "The archive is damaged or cut off after"},
        {"last.xml"});
    row("a zip cut off", QStringLiteral("cut.zip"), 1, {"cut.zip:1:1: error: The file could not be read as an archive"});
    row("not an archive", QStringLiteral("not-a.zip"), 1, {"not-a.zip:1:1: error: The file could not be read as an archive"});
    // Each hint is looked up inside the archive: a missing schema, or a DOCTYPE path climbing out
    // of it, becomes that part's record. The absent "root:" keeps any outside file's text out of
    // the report.
    row("hints resolve inside the archive, and no further",
        QStringLiteral("--validate --format compiler schemas.zip"), 1,
        {"schemas.zip!/docs/bad.xml:2:7: error: No declaration for element from",
         "schemas.zip!/items/i2.xml:1:1: error: Element 'item': 'twelve' is not a valid value",
         "schemas.zip!/items/i3.xml:1:1: error: The XML Schema ", "The archive holds no entry named \"xsd/none.xsd\"",
         "schemas.zip!/items/i4.xml:1:1: error: ../../../../../../../../etc/passwd lies outside"},
        {"good.xml", "i1.xml", "root:"});
    row("hints of a part of an archive inside the archive resolve inside it",
        QStringLiteral("--validate --format compiler nested-schemas.tar.gz"), 1,
        {"nested-schemas.tar.gz!/inner/schemas.zip!/docs/bad.xml:2:7: error: No declaration for element from",
         "nested-schemas.tar.gz!/inner/schemas.zip!/items/i2.xml:1:1: error: Element 'item': 'twelve' is not a valid value"},
        {"good.xml", "i1.xml", "root:"});
    // shelf holds only archives, so a search that leaves them shut has nothing to check, and that
    // ends with status 2.
    row("a folder search leaves archives shut", QStringLiteral("shelf"), 2, {});
    row("--archives opens them", QStringLiteral("--format json --archives shelf"), 1,
        {"\"path\":\"shelf/book.epub!/OEBPS/ch1.html\"", "\"path\":\"shelf/letter.odt!/meta.xml\""});
    row("--archives with --exclude", QStringLiteral("--format json --archives --exclude *.epub!/OEBPS/ch1.html shelf"),
        1, {"shelf/letter.odt!/meta.xml"}, {"ch1.html"});
    // No --archives on the command line: the project file opens them.
    row("archives = true in the project", QStringLiteral("--format json configured"), 1,
        {"\"path\":\"configured/book.epub!/OEBPS/ch1.html\""});
    // The crash is tied to letter.odt alone, so book.epub, named after it, must still be checked.
    row("an archive that crashes its listing costs its own record", QStringLiteral("letter.odt book.epub"), 1,
        {"letter.odt:1:1: error: ", "SIGSEGV", "book.epub!/OEBPS/text/ch 2.xhtml:2:7: error: "}, {},
        QStringLiteral("crash:letter.odt"));
    // The archive's own record comes from its check, which meets the same
    // fault as its listing did.
    row("an archive whose listing comes back garbled costs its own record", QStringLiteral("letter.odt book.epub"), 1,
        {"letter.odt:1:1: error: The check of this file gave no result", "book.epub!/OEBPS/text/ch 2.xhtml:2:7: error: "},
        {}, QStringLiteral("garbage:letter.odt"));
    row("a listing that takes longer than --timeout costs its own record",
        QStringLiteral("--timeout 1 letter.odt book.epub"), 1,
        {"letter.odt:1:1: error: The check of this file took longer than 1 second",
         "book.epub!/OEBPS/text/ch 2.xhtml:2:7: error: "},
        {}, QStringLiteral("hang:letter.odt"));
    // Only meta.xml matches the project's glob; content.xml gets no schema message.
    row("the project's rules by glob match part names", QStringLiteral("configured/letter.odt"), 1,
        {"configured/letter.odt!/meta.xml:1:1: error: Element 'm': No matching global declaration"}, {"content.xml"});
    row("a named archive its project leaves out is checked all the same",
        QStringLiteral("--format json configured/hidden/book.epub"), 1,
        {"\"path\":\"configured/hidden/book.epub!/OEBPS/ch1.html\""});
    // A size that is not a number is refused as bad usage, with the same status 2 as the empty
    // search.
    row("bad sizes", QStringLiteral("--max-entry-size lots book.epub"), 2,
        {}, {});
}

void TestArchives::archivesThroughTheExecutable()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArrayList, expected);
    QFETCH(QByteArrayList, absent);
    QFETCH(QString, fault);
    // Starting from the whole system environment keeps the environment non-empty, so runProgram
    // always passes it on.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    if (!fault.isEmpty())
        environment.insert(QStringLiteral("VARDENIX_TEST_WORKER_FAULT"), fault);
    // -q comes before every row's arguments, and the program runs in the fixture folder, so rows
    // name files relative to it.
    const ProgramRun run = runProgram(fault.isEmpty() ? QStringLiteral(VARDENIX_CHECK_EXE)
                                                      : QStringLiteral(VARDENIX_CHECK_FAULTS_EXE),
                                      QStringList{QStringLiteral("-q")} + arguments,
                                      {{}, {}, m_fx.dir->path(), environment});
    // Both outputs are shown on failure, but expected and absent fragments are matched against
    // standard output only.
    const QByteArray said = run.out + run.err;
    QVERIFY2(run.status == status, said.constData());
    for (const QByteArray &part : std::as_const(expected))
        QVERIFY2(run.out.contains(part), QByteArray(said + "\nlacks: " + part).constData());
    for (const QByteArray &part : std::as_const(absent))
        QVERIFY2(!run.out.contains(part), QByteArray(said + "\nholds: " + part).constData());
}

// A tarball with links dropped on the queue: its part, and the tarball
// itself, valid, its tool tip saying what was not followed; a fat jar's
// jar's parts by their names inside it.
void TestArchives::aDroppedTarballSaysWhatItDidNotFollow()
{
    // Opening a window replaces the one left by an earlier test function.
    Form1 &form = m_fx.openWindow();
    ScriptedPlatform &platform = m_fx.platform;
    const QString tarball = path(QStringLiteral("links.tar"));
    const QString nested = path(QStringLiteral("nested.tar.gz"));
    form.queueAsDropped({tarball, nested});
    // Queueing runs after the drop returns, so the count is polled until it reaches 7.
    QTRY_COMPARE(form.ListView1->count(), 7);
    // List items are numbered from 1; the fourth is a part three archives deep, named through
    // every archive on the way.
    QCOMPARE(form.ListView1->item(3).text, nested + QStringLiteral("!/fat.jar!/lib/inner.jar!/META-INF/x.xml"));
    platform.expectMessageBox();
    // The results are compared right after the click with no polling, so the check has finished by
    // the time the click returns, and it raises the one message box expected.
    form.PushButton4->click();
    VERIFY_SCRIPT_FOLLOWED(platform);
    QCOMPARE(form.ListView2->count(), 5);
    // The tarball itself is among the valid results; its note carries the warning about links.
    QCOMPARE(form.ListView2->item(2).result->path, tarball);
    QVERIFY2(verdictNote(*form.ListView2->item(2).result)
                 .startsWith(QStringLiteral("Well-formed. It holds 2 links (the first \"usr/share/b.xml\")")),
             qPrintable(verdictNote(*form.ListView2->item(2).result)));
    QCOMPARE(form.ListView3->count(), 2);
    QCOMPARE(form.ListView3->item(1).result->path, nested + QStringLiteral("!/fat.jar!/lib/inner.jar!/bad.xml"));
}

// An EPUB dropped on the queue: one item a part, the broken chapter in the
// invalid list by its ARCHIVE!/ENTRY name, and "Show in Folder" on it shows
// the archive, after saying so.
void TestArchives::aDroppedBookShowsItsBrokenChapter()
{
    Form1 &form = m_fx.openWindow();
    ScriptedPlatform &platform = m_fx.platform;
    const QString book = path(QStringLiteral("shelf/book.epub"));
    // A book in shelf, not the book.epub at the top of the folder.
    form.queueAsDropped({book});
    QTRY_COMPARE(form.ListView1->count(), 5);
    QCOMPARE(form.ListView1->item(4).text, book + QStringLiteral("!/OEBPS/text/ch 2.xhtml"));
    platform.expectMessageBox();
    form.PushButton4->click();
    VERIFY_SCRIPT_FOLLOWED(platform);
    QCOMPARE(form.ListView2->count(), 4);
    QCOMPARE(form.ListView3->count(), 1);
    QCOMPARE(form.ListView3->item(1).result->path, book + QStringLiteral("!/OEBPS/text/ch 2.xhtml"));
    QCOMPARE(form.ListView3->item(1).result->record().line, 2);

    // A part cannot be shown on its own, so a message box is expected before the archive is shown.
    platform.expectMessageBox().expectShowInFolder();
    form.showItemMenu(form.ListView3, 1, QPoint(10, 10));
    QAction *show = form.itemMenu()->findChild<QAction *>(QStringLiteral("ShowInFolder"));
    QVERIFY(show);
    show->trigger();
    form.itemMenu()->close();
    // The calls are taken before VERIFY_SCRIPT_FOLLOWED resets the platform.
    const QList<PlatformCall> told = platform.callsOf(QStringLiteral("messageBox"));
    const QList<PlatformCall> shown = platform.callsOf(QStringLiteral("showInFolder"));
    VERIFY_SCRIPT_FOLLOWED(platform);
    QVERIFY(!told.isEmpty() && !shown.isEmpty());
    QVERIFY2(told.constLast().text.contains(QStringLiteral("is inside the archive")), qPrintable(told.constLast().text));
    // The folder shown is the archive's path, not the part's.
    QCOMPARE(shown.constLast().text, book);
}

// A dropped folder queues an archive as a file, unless the folder's
// project says archives = true: then its parts.
void TestArchives::aDroppedFolderOpensArchivesWhereItsProjectAsks()
{
    Form1 &form = m_fx.openWindow();
    // Only the file names are compared: a part gives its entry's last name, e.g. "ch1.html".
    const auto queued = [&] {
        QStringList items;
        for (int i = 1; i <= form.ListView1->count(); ++i)
            items.append(QFileInfo(form.ListView1->item(i).text).fileName());
        return items;
    };
    form.queueAsDropped({path(QStringLiteral("shelf"))});
    QTRY_COMPARE(form.ListView1->count(), 2);
    // Without a project the two archives are queued as files, in this order.
    QCOMPARE(queued(), (QStringList{QStringLiteral("book.epub"), QStringLiteral("letter.odt")}));
    form.ListView1->clear();
    form.queueAsDropped({path(QStringLiteral("configured"))});
    // The count of parts is not fixed here, only that opening the archives queues more than the
    // two files.
    QTRY_VERIFY(form.ListView1->count() > 2);
    QVERIFY2(queued().contains(QStringLiteral("ch1.html")) && queued().contains(QStringLiteral("meta.xml"))
                 && !queued().contains(QStringLiteral("book.epub")),
             qPrintable(queued().join(QLatin1Char(' '))));
}

// Makes the application object the windows need and runs every slot of TestArchives in order.
QTEST_MAIN(TestArchives)
#include "tst_archives.moc"
