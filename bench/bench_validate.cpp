// Validation against xmllint with the same schemas on the same files, in the
// same run: DocBook 4.5 through the system's catalog, 20,000 small documents
// against one XML Schema, 2,000 against a RELAX NG schema, and a 1 GB
// document against an XML Schema (left out with --quick).
#include "Measure.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

using namespace vardenix::bench;

namespace {

// QFile::exists is checked on this path before the DocBook runs. The same path is also given
// outright as the one DTD, to vardenix-check through --schema and to xmllint through --dtdvalid.
const char kDocBookDtd[] = "/usr/share/xml/docbook/schema/dtd/4.5/docbookx.dtd";

// Schema for the generated orders documents. order() writes customer, date, items and an optional
// note in this sequence. qty must be a positive integer, and id is an xs:ID, so it has to be
// unique within one document, which the 1 GB document has to respect.
const QByteArray kOrdersXsd = R"XSD(<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:element name="orders">
    <xs:complexType><xs:sequence>
      <xs:element name="order" maxOccurs="unbounded">
        <xs:complexType>
          <xs:sequence>
            <xs:element name="customer" type="xs:string"/>
            <xs:element name="date" type="xs:date"/>
            <xs:element name="item" maxOccurs="unbounded">
              <xs:complexType>
                <xs:simpleContent><xs:extension base="xs:string">
                  <xs:attribute name="sku" type="xs:NMTOKEN" use="required"/>
                  <xs:attribute name="qty" type="xs:positiveInteger" use="required"/>
                  <xs:attribute name="price" type="xs:decimal" use="required"/>
                </xs:extension></xs:simpleContent>
              </xs:complexType>
            </xs:element>
            <xs:element name="note" type="xs:string" minOccurs="0"/>
          </xs:sequence>
          <xs:attribute name="id" type="xs:ID" use="required"/>
        </xs:complexType>
      </xs:element>
    </xs:sequence></xs:complexType>
  </xs:element>
</xs:schema>
)XSD";

// Grammar for the generated library documents. year must be an integer, and interleave lets the
// tags and the summary follow the authors in either order.
const QByteArray kListRng = R"RNG(<grammar xmlns="http://relaxng.org/ns/structure/1.0"
         datatypeLibrary="http://www.w3.org/2001/XMLSchema-datatypes">
  <start><element name="library">
    <oneOrMore><element name="book">
      <attribute name="isbn"><data type="NMTOKEN"/></attribute>
      <element name="title"><text/></element>
      <oneOrMore><element name="author"><text/></element></oneOrMore>
      <optional><element name="year"><data type="integer"/></element></optional>
      <interleave>
        <zeroOrMore><element name="tag"><text/></element></zeroOrMore>
        <optional><element name="summary"><text/></element></optional>
      </interleave>
    </element></oneOrMore>
  </element></start>
</grammar>
)RNG";

// Builds one order element. With broken set, the first item's qty is none, which fails
// xs:positiveInteger; otherwise qty is 1 to 9. The month is 10 to 12 and the day 10 to 19 (a 1
// followed by one digit), so the date always passes xs:date.
QByteArray order(QRandomGenerator &rng, int id, bool broken)
{
    QByteArray text;
    text.append("  <order id=\"o").append(QByteArray::number(id)).append("\">\n    <customer>Customer ");
    text.append(QByteArray::number(rng.bounded(1000))).append("</customer>\n    <date>2026-");
    text.append(QByteArray::number(10 + rng.bounded(3))).append("-1").append(QByteArray::number(rng.bounded(10)));
    text.append("</date>\n");
    // One to five items. The price is a whole number of cents from 0 to 99,999 printed with two
    // decimals, so 12345 becomes 123.45.
    const int items = 1 + rng.bounded(5);
    for (int i = 0; i < items; ++i)
        text += "    <item sku=\"SKU-" + QByteArray::number(rng.bounded(99999)) + "\" qty=\""
                + (broken && i == 0 ? QByteArray("none") : QByteArray::number(1 + rng.bounded(9))) + "\" price=\""
                + QByteArray::number(rng.bounded(100000) / 100.0, 'f', 2) + "\">Article</item>\n";
    // About one order in three gets a note, which the schema allows at most once.
    if (rng.bounded(3) == 0)
        text += "    <note>Leave at the door</note>\n";
    text += "  </order>\n";
    return text;
}

// Writes count files named f plus the index padded to five digits, so i = 42 gives f00042.xml and
// the names sort in index order up to 100,000 files. content(i) is called only when the file
// opens, but the path is listed either way.
QStringList writeFiles(const QString &dir, int count, const std::function<QByteArray(int)> &content)
{
    QDir().mkpath(dir);
    QStringList paths;
    for (int i = 0; i < count; ++i) {
        const QString path = dir + QStringLiteral("/f%1.xml").arg(i, 5, 10, QLatin1Char('0'));
        QFile f(path);
        if (f.open(QIODevice::WriteOnly))
            f.write(content(i));
        paths.append(path);
    }
    return paths;
}

// Returns path whether or not the write succeeded, so a caller can use the call directly as a
// schema argument.
QString writeText(const QString &path, const QByteArray &text)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly))
        f.write(text);
    return path;
}

// Best of three, each program in turn.
std::pair<Measured, Measured> compare(const QString &program, const QStringList &arguments, const QString &other,
                                      const QStringList &otherArguments, int rounds = 3)
{
    // Both start at 1e300, so the first round always replaces them. The whole Measured of the
    // fastest round is kept, so the peak memory reported is the fastest run's, not the highest one
    // seen. With zero rounds, 1e300 comes back as the time.
    Measured best{1e300, 0};
    Measured bestOther{1e300, 0};
    for (int round = 0; round < rounds; ++round) {
        const Measured m = runMeasured(program, arguments);
        if (m.seconds < best.seconds)
            best = m;
        const Measured o = runMeasured(other, otherArguments);
        if (o.seconds < bestOther.seconds)
            bestOther = o;
    }
    return {best, bestOther};
}

void report(const char *what, const std::pair<Measured, Measured> &pair, const char *target)
{
    // The ratio is vardenix-check's time over xmllint's, so 0.9 s against 1.2 s prints 0.75, and
    // below 1 means vardenix-check was faster. The target text is printed as given after it.
    std::printf("%-44s vardenix-check %7.3f s (peak %6.1f MB)  xmllint %7.3f s (peak %6.1f MB)  ratio %.2f%s\n",
                what, pair.first.seconds, pair.first.peakKb / 1024.0, pair.second.seconds,
                pair.second.peakKb / 1024.0, pair.first.seconds / pair.second.seconds, target);
    // Flushed at once so each line appears while the next, longer runs are still going, also when
    // stdout is a pipe.
    std::fflush(stdout);
}

// The same run with two checking threads, best of three, against `one`'s
// time with one.
void reportTwoThreads(const char *what, const QString &cli, const QStringList &arguments, const Measured &one,
                      const char *target)
{
    Measured two{1e300, 0};
    for (int round = 0; round < 3; ++round) {
        // -q -j 2 goes in front of the same arguments the -j 1 run got after its own -q -j 1, so
        // only the thread count differs.
        const Measured m = runMeasured(cli, QStringList{QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("2")}
                                                + arguments);
        if (m.seconds < two.seconds)
            two = m;
    }
    // The speed-up is one's time over the best -j 2 time, so 4.0 s against 2.5 s prints 1.60x. It
    // is printed beside machineScaling()'s value.
    std::printf("%-44s -j 2 %.3f s: %.2fx -j 1 (target >= %s; this machine's ceiling for two threads %.2fx)\n", what,
                two.seconds, one.seconds / two.seconds, target, machineScaling());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const bool quick = app.arguments().contains(QStringLiteral("--quick"));
    const QString cli = QStringLiteral(VARDENIX_CHECK_EXE);
    const QString xmllint = QStringLiteral("xmllint");
    // Every generated file lives in this temporary folder, which QTemporaryDir removes when main
    // returns.
    QTemporaryDir tmp;
    const QString root = tmp.path();
    // The fixed seed gives the same documents from run to run on one machine. The DocBook chapters
    // draw from this generator only when their DTD exists, so the later documents also depend on
    // that.
    QRandomGenerator rng(42);
    // Arguments for a quiet vardenix-check run on one thread, put in front of its runs below. lint
    // keeps xmllint from printing the documents and from fetching anything over the network.
    const QStringList one = {QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("1")};
    const QStringList lint = {QStringLiteral("--noout"), QStringLiteral("--nonet")};

    // DocBook 4.5 chapters, their DTD found through /etc/xml/catalog.
    if (QFile::exists(QLatin1String(kDocBookDtd))) {
        // The chapters are written only when the DTD is installed. Every tenth chapter gets a
        // bogus element in its first section, which the DTD rejects.
        const QStringList chapters = writeFiles(root + QStringLiteral("/docbook"), 2000, [&](int i) {
            QByteArray text;
            text.append("<?xml version=\"1.0\"?>\n<!DOCTYPE chapter PUBLIC \"-//OASIS//DTD DocBook XML V4.5//EN\" "
                        "\"http://www.oasis-open.org/docbook/xml/4.5/docbookx.dtd\">\n<chapter id=\"c");
            text.append(QByteArray::number(i)).append("\"><title>Chapter ").append(QByteArray::number(i));
            text.append("</title>\n");
            // The bound is drawn again at each test, so a chapter has 3 to 6 sections. The tests
            // at 0, 1 and 2 always pass, and the test at 6 never can.
            for (int s = 0; s < 3 + rng.bounded(4); ++s) {
                text += "<section><title>Part " + QByteArray::number(s) + "</title>\n<para>Text with <emphasis>stress"
                        "</emphasis> &mdash; and a <ulink url=\"https://example.com\">link</ulink>.</para>\n"
                        "<itemizedlist><listitem><para>One</para></listitem><listitem><para>Two</para></listitem>"
                        "</itemizedlist>\n";
                if (i % 10 == 0 && s == 0)
                    text += "<para><bogus/></para>\n";
                text += "</section>\n";
            }
            text += "</chapter>\n";
            return text;
        });
        // vardenix-check is given the folder, while xmllint gets every chapter by name.
        const QStringList validate{QStringLiteral("--validate"), root + QStringLiteral("/docbook")};
        // A single round for the catalog-based run.
        const auto docbook = compare(cli, one + validate, xmllint, lint + QStringList{QStringLiteral("--valid")} + chapters, 1);
        report("DocBook 4.5, 2,000 chapters, --validate", docbook, "  (xmllint --valid; target <= 0.9)");
        reportTwoThreads("DocBook 4.5, 2,000 chapters, --validate", cli, validate, docbook.first, "1.6");
        // The same chapters against the DTD path given outright, over the default three rounds.
        report("DocBook 4.5, 2,000 chapters, one DTD",
               compare(cli,
                       one + QStringList{QStringLiteral("--schema"), QLatin1String(kDocBookDtd),
                                         root + QStringLiteral("/docbook")},
                       xmllint, lint + QStringList{QStringLiteral("--dtdvalid"), QLatin1String(kDocBookDtd)} + chapters),
               "  (xmllint --dtdvalid; target <= 0.9)");
    } else {
        std::printf("DocBook 4.5: skipped (install docbook-xml)\n");
    }

    // gnucash-docs' chapters: nine books in five languages, each folder's
    // chapters with a DTD of its own that reads DocBook 4.5. Two processes
    // read a DTD each where each takes whole folders.
    {
        // Collects every .xml file under /usr/share/help whose path contains /gnucash-. Sorting
        // fixes the order both programs read them in, which the directory walk does not.
        QStringList chapters;
        QDirIterator it(QStringLiteral("/usr/share/help"), {QStringLiteral("*.xml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            if (path.contains(QLatin1String("/gnucash-")))
                chapters.append(path);
        }
        chapters.sort();
        if (chapters.isEmpty()) {
            std::printf("gnucash-docs chapters: skipped (install gnucash-docs)\n");
        } else {
            // The sorted paths reach vardenix-check as a UTF-8 list file with one path per line,
            // and xmllint on its command line.
            const QString list = root + QStringLiteral("/gnucash.list");
            QFile file(list);
            if (file.open(QIODevice::WriteOnly))
                file.write(chapters.join(QLatin1Char('\n')).toUtf8() + '\n');
            file.close();
            const QStringList validate{QStringLiteral("--validate"), QStringLiteral("--files-from"), list};
            const QString label = QStringLiteral("gnucash-docs, %1 chapters, --validate").arg(chapters.size());
            const auto gnucash = compare(cli, one + validate, xmllint, lint + QStringList{QStringLiteral("--valid")} + chapters);
            report(qPrintable(label), gnucash, "  (xmllint --valid)");
            reportTwoThreads(qPrintable(label), cli, validate, gnucash.first, "1.5");
        }
    }

    // Wayland's protocol files against the DTD they never name: the files
    // once (the programs' start counts), and a run of thirty copies of them
    // (the cost per file).
    const QString waylandDtd = QStringLiteral("/usr/share/wayland/wayland.dtd");
    if (QFile::exists(waylandDtd) && QFile::exists(QStringLiteral("/usr/share/wayland-protocols"))) {
        // wayland.xml comes first, then every .xml file below /usr/share/wayland-protocols.
        QStringList protocols{QStringLiteral("/usr/share/wayland/wayland.xml")};
        QDirIterator it(QStringLiteral("/usr/share/wayland-protocols"), {QStringLiteral("*.xml")}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            protocols.append(it.next());
        QStringList copies;
        for (int copy = 0; copy < 30; ++copy) {
            const QString dir = root + QStringLiteral("/wayland/%1").arg(copy);
            QDir().mkpath(dir);
            for (qsizetype i = 0; i < protocols.size(); ++i) {
                // Each copy folder holds every protocol once, prefixed by its index. This keeps
                // files of the same name from different subfolders apart, since QFile::copy does
                // not overwrite: protocol 3 named foo.xml becomes 3-foo.xml. Thirty folders hold
                // thirty times the files.
                const QString path = dir + QStringLiteral("/%1-%2").arg(i).arg(QFileInfo(protocols.at(i)).fileName());
                QFile::copy(protocols.at(i), path);
                copies.append(path);
            }
        }
        const QStringList dtd{QStringLiteral("--dtdvalid"), waylandDtd};
        const QString label = QStringLiteral("%1 Wayland protocols, their DTD, -j 1").arg(protocols.size());
        // Ten rounds for the single pass and five for the copies. vardenix-check is given the
        // files or the copies' root folder, and xmllint every file by name.
        report(qPrintable(label),
               compare(cli, one + QStringList{QStringLiteral("--schema"), waylandDtd} + protocols, xmllint,
                       lint + dtd + protocols, 10),
               "  (xmllint --dtdvalid; target <= 0.9)");
        report("the same, thirty copies of each, -j 1",
               compare(cli, one + QStringList{QStringLiteral("--schema"), waylandDtd, root + QStringLiteral("/wayland")},
                       xmllint, lint + dtd + copies, 5),
               "  (cost per file)");
        // xmllint's side is the same single-threaded run as above, so only vardenix-check changes
        // with -j 2, and no target is printed.
        report("the same, thirty copies of each, -j 2",
               compare(cli, QStringList{QStringLiteral("-q"), QStringLiteral("-j"), QStringLiteral("2"),
                                        QStringLiteral("--schema"), waylandDtd, root + QStringLiteral("/wayland")},
                       xmllint, lint + dtd + copies, 5),
               "");
    } else {
        std::printf("Wayland protocols: skipped (install libwayland-dev and wayland-protocols)\n");
    }

    // 20,000 small documents against one XML Schema.
    const QString xsd = writeText(root + QStringLiteral("/orders.xsd"), kOrdersXsd);
    // Every tenth document (i % 10 == 0) gets a broken first order, so 2,000 of the 20,000 fail
    // the schema. The bound is drawn anew at each test, giving 1 to 4 orders per document.
    const QStringList small = writeFiles(root + QStringLiteral("/orders"), 20000, [&](int i) {
        QByteArray text;
        text.append("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n");
        for (int o = 0; o < 1 + rng.bounded(4); ++o)
            text += order(rng, o, i % 10 == 0 && o == 0);
        text += "</orders>\n";
        return text;
    });
    // The same three arguments serve the -j 1 and -j 2 runs. xmllint gets each of the 20,000 files
    // by name instead.
    const QStringList withXsd = {QStringLiteral("--schema"), xsd, root + QStringLiteral("/orders")};
    const auto xsdPair = compare(cli, one + withXsd, xmllint, lint + QStringList{QStringLiteral("--schema"), xsd} + small);
    report("20,000 small documents, one XML Schema, -j 1", xsdPair, "  (target <= 0.9)");
    reportTwoThreads("20,000 small documents, one XML Schema", cli, withXsd, xsdPair.first, "1.7");

    // 2,000 documents against a RELAX NG schema.
    const QString rng2 = writeText(root + QStringLiteral("/library.rng"), kListRng);
    // Each document has 5 to 24 books, again with the bound drawn anew at each test. Only
    // odd-numbered books get a year, and in every tenth document book 1's year is soon, which
    // fails the integer type.
    const QStringList books = writeFiles(root + QStringLiteral("/library"), 2000, [&](int i) {
        QByteArray text;
        text.append("<library>\n");
        for (int b = 0; b < 5 + rng.bounded(20); ++b) {
            text += "  <book isbn=\"978-" + QByteArray::number(rng.bounded(1000000)) + "\"><title>Book</title>"
                    "<author>A. Writer</author><author>B. Writer</author>";
            if (b % 2)
                text += "<year>" + (i % 10 == 0 && b == 1 ? QByteArray("soon") : QByteArray::number(1990 + b)) + "</year>";
            text += "<summary>Short</summary><tag>x</tag><tag>y</tag></book>\n";
        }
        text += "</library>\n";
        return text;
    });
    // Reported for time and memory only, with no target ratio.
    report("2,000 documents, one RELAX NG schema, -j 1",
           compare(cli, one + QStringList{QStringLiteral("--schema"), rng2, root + QStringLiteral("/library")}, xmllint,
                   lint + QStringList{QStringLiteral("--relaxng"), rng2} + books),
           "  (memory: report)");

    // --quick stops here, before the 1 GB file is written.
    if (quick) {
        std::printf("1 GB document: skipped (--quick)\n");
        return 0;
    }
    // One document of 1 GB against the XML Schema, streaming on both sides.
    const QString big = root + QStringLiteral("/big.xml");
    {
        QFile f(big);
        // Without the file there is nothing to compare, so the program exits with 1.
        if (!f.open(QIODevice::WriteOnly))
            return 1;
        f.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<orders>\n");
        QByteArray block;
        // One block of 2,000 valid orders with ids o0 to o1999, generated once and written again
        // and again.
        for (int o = 0; o < 2000; ++o)
            block += order(rng, o, false);
        qint64 written = 0;
        int copies = 0;
        // Stops after the first block that brings the total to 1 GiB (1,073,741,824 bytes) or
        // more.
        while (written < 1024LL * 1024 * 1024) {
            // Every order keeps an id of its own.
            QByteArray copy = block;
            // Each copy renames every id in its block, so copy 3's order 7 becomes b3o7. This
            // keeps ids unique across the whole document, as xs:ID requires.
            copy.replace("id=\"o", QByteArray("id=\"b" + QByteArray::number(copies++) + "o"));
            written += f.write(copy);
        }
        f.write("</orders>\n");
    }
    // One round each. xmllint reads the document with --stream.
    report("1 GB document, one XML Schema",
           compare(cli, one + QStringList{QStringLiteral("--schema"), xsd, big}, xmllint,
                   lint + QStringList{QStringLiteral("--stream"), QStringLiteral("--schema"), xsd, big}, 1),
           "  (xmllint --stream; target: peak <= 64 MB)");
    return 0;
}
