#pragma once

// Generated XML corpora for the benchmarks: fixed seeds, so every run
// checks the same files.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace vardenix::bench {

// One well-formed document of about `size` bytes.
inline QByteArray makeDocument(QRandomGenerator &rng, int size)
{
    static const char *const words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "zeta", "eta",
                                        "theta", "iota",  "kappa", "lambda", "mu",     "Grüße", "café"};
    QByteArray doc = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<!DOCTYPE catalog [<!ENTITY co \"Vardenix Test Company\">]>\n"
                     "<catalog xmlns=\"urn:example:catalog\" xmlns:m=\"urn:example:meta\">\n";
    int id = 0;
    while (doc.size() < size) {
        doc += "  <item id=\"" + QByteArray::number(++id) + "\" m:state=\"" + words[rng.bounded(14)] + "\">\n";
        doc += "    <name>" + QByteArray(words[rng.bounded(14)]) + " " + words[rng.bounded(14)] + "</name>\n";
        doc += "    <price currency=\"EUR\">" + QByteArray::number(rng.bounded(100000) / 100.0, 'f', 2)
               + "</price>\n";
        doc += "    <maker>&co; &amp; partners</maker>\n";
        if (rng.bounded(4) == 0)
            doc += "    <!-- note " + QByteArray::number(rng.bounded(1000)) + " -->\n";
        doc += "    <text>" + QByteArray(words[rng.bounded(14)]).repeated(1 + rng.bounded(8)) + "</text>\n";
        doc += "  </item>\n";
    }
    doc += "</catalog>\n";
    return doc;
}

// Breaks a document in one of a few common ways, somewhere in its body.
inline QByteArray breakDocument(QRandomGenerator &rng, QByteArray doc)
{
    const int at = doc.indexOf("<item", doc.size() / 2);
    switch (rng.bounded(4)) {
    case 0: return doc.replace(doc.indexOf("</name>", at), 7, "</nam>");      // mismatched end tag
    case 1: return doc.insert(doc.indexOf("<text>", at) + 6, "fish & chips"); // bare ampersand
    case 2: return doc.left(doc.size() - 20);                                 // cut short
    default: return doc.insert(at, "<item id=\"1\" id=\"2\"/>");              // duplicate attribute
    }
}

// Writes `count` files of `minSize` to `maxSize` bytes into `dir`; every
// tenth one (on average) is malformed. Returns the paths in order.
inline QStringList writeCorpus(const QString &dir, int count, int minSize, int maxSize, quint32 seed,
                               int *malformed = nullptr)
{
    QRandomGenerator rng(seed);
    QDir().mkpath(dir);
    QStringList paths;
    int bad = 0;
    for (int i = 0; i < count; ++i) {
        QByteArray doc = makeDocument(rng, minSize + rng.bounded(maxSize - minSize + 1));
        if (rng.bounded(10) == 0) {
            doc = breakDocument(rng, doc);
            ++bad;
        }
        const QString path = dir + QStringLiteral("/%1.xml").arg(i, 6, 10, QLatin1Char('0'));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(doc) != doc.size())
            return {};
        paths.append(path);
    }
    if (malformed)
        *malformed = bad;
    return paths;
}

} // namespace vardenix::bench
