/*
 * Decides which files a folder search treats as XML. It uses the name's ending, and, for endings
 * that other formats share, the file's first bytes. The two extension lists are built once.
 * hasXmlOnlyEnding takes the family minus the shared endings, and hasSharedFamilyEnding only the
 * shared ones, so no ending passes both tests.
 */
#include "paths/XmlFamily.h"

#include <QSet>

namespace vardenix {

const QStringList &xmlFamilyExtensions()
{
    // Documents that are XML whatever program wrote them; DTDs, which are
    // not, and names a program may use for other things are left out.
    static const QStringList extensions = {
        QStringLiteral("xml"),      QStringLiteral("xsd"),      QStringLiteral("xsl"),     QStringLiteral("xslt"),
        QStringLiteral("svg"),      QStringLiteral("rng"),      QStringLiteral("sch"),     QStringLiteral("xhtml"),
        QStringLiteral("xht"),      QStringLiteral("xlf"),      QStringLiteral("xliff"),   QStringLiteral("tmx"),
        QStringLiteral("wsdl"),     QStringLiteral("wadl"),     QStringLiteral("kml"),     QStringLiteral("gpx"),
        QStringLiteral("gml"),      QStringLiteral("osm"),      QStringLiteral("plist"),   QStringLiteral("ui"),
        QStringLiteral("qrc"),      QStringLiteral("ts"),       QStringLiteral("gir"),     QStringLiteral("glade"),
        QStringLiteral("csproj"),   QStringLiteral("vbproj"),   QStringLiteral("fsproj"),  QStringLiteral("vcxproj"),
        QStringLiteral("props"),    QStringLiteral("targets"),  QStringLiteral("resx"),    QStringLiteral("xaml"),
        QStringLiteral("nuspec"),   QStringLiteral("wxs"),      QStringLiteral("pom"),     QStringLiteral("iml"),
        QStringLiteral("fodt"),     QStringLiteral("fods"),     QStringLiteral("fodp"),    QStringLiteral("fodg"),
        QStringLiteral("mml"),      QStringLiteral("rdf"),      QStringLiteral("owl"),     QStringLiteral("opf"),
        QStringLiteral("ncx"),      QStringLiteral("musicxml"), QStringLiteral("dbk"),     QStringLiteral("dita"),
        QStringLiteral("ditamap"),  QStringLiteral("fo"),       QStringLiteral("rss"),     QStringLiteral("atom"),
        QStringLiteral("xspf"),     QStringLiteral("x3d"),      QStringLiteral("dae"),     QStringLiteral("graphml"),
        QStringLiteral("storyboard"), QStringLiteral("xib"),
    };
    return extensions;
}

const QStringList &sharedFamilyExtensions()
{
    // TypeScript sources (.ts), binary property lists (.plist), KiCad
    // schematics (.sch) and OWL in its text syntaxes (.owl) share these.
    static const QStringList extensions = {QStringLiteral("ts"), QStringLiteral("plist"), QStringLiteral("sch"),
                                           QStringLiteral("owl")};
    return extensions;
}

namespace {
QString endingOf(QByteArrayView name)
{
    // The ending is what follows the last dot, but only if that dot lies after the last slash:
    // "a.d/file" has none, "a." gives an empty one and ".xml" gives "xml".
    const qsizetype dot = name.lastIndexOf('.');
    const qsizetype slash = name.lastIndexOf('/');
    if (dot < 0 || dot < slash)
        return QString();
    // Lower-cased, so "A.XML" counts. Non-ASCII bytes become Latin-1 characters that match no
    // entry.
    return QString::fromLatin1(name.sliced(dot + 1)).toLower();
}
} // namespace

bool hasSharedFamilyEnding(QByteArrayView name)
{
    const QString ending = endingOf(name);
    // An empty ending never counts as shared.
    return !ending.isEmpty() && sharedFamilyExtensions().contains(ending);
}

bool startsAsXml(QByteArrayView bytes)
{
    // A UTF-8 byte order mark is skipped, and the checks below look at what follows it.
    if (bytes.startsWith("\xEF\xBB\xBF"))
        bytes = bytes.sliced(3);
    // UTF-16 and UTF-32, with or without a byte order mark: a "<" among
    // the first units, the rest zero bytes.
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF") || bytes.startsWith(QByteArrayView("<\0", 2))
        || bytes.startsWith(QByteArrayView("\0<", 2)) || bytes.startsWith(QByteArrayView("\0\0\0<", 4)))
        return true;
    // Only blanks may come before the "<"; empty or all-blank input fails.
    for (const char c : bytes) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        return c == '<';
    }
    return false;
}

bool hasXmlOnlyEnding(QByteArrayView name)
{
    // Built once, on first use: the whole family minus the shared endings, so "ts" or "plist"
    // never counts here.
    static const QSet<QString> endings = [] {
        QSet<QString> set(xmlFamilyExtensions().cbegin(), xmlFamilyExtensions().cend());
        for (const QString &shared : sharedFamilyExtensions())
            set.remove(shared);
        return set;
    }();
    const QString ending = endingOf(name);
    return !ending.isEmpty() && endings.contains(ending);
}

} // namespace vardenix
