#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <mutex>

namespace vardenix {

// XML catalogs, asked in order: a project's own first, then the system's
// (XML_CATALOG_FILES when set, otherwise /etc/xml/catalog, which Debian's
// xml-core keeps). Each catalog is read when first asked; answers are kept.
// Thread-safe.
class CatalogSet
{
public:
    explicit CatalogSet(QStringList files);
    ~CatalogSet();
    CatalogSet(const CatalogSet &) = delete;
    CatalogSet &operator=(const CatalogSet &) = delete;

    struct Answer
    {
        QString file;    // the local file the identifier resolves to; empty when none
        QString problem; // what went wrong reading a catalog (a loop, a broken entry)
        // That file resolved (every link followed), and why it cannot be
        // read, if it cannot: found once for every document that asks.
        QString real;
        QString unreadable;
    };
    // A DOCTYPE's or an entity's public and system identifiers.
    Answer resolve(const QByteArray &publicId, const QByteArray &systemId) const;
    // A schema's location (xsi:schemaLocation, xml-model href, an include).
    Answer resolveUri(const QByteArray &uri) const;

    const QStringList &files() const { return m_files; }
    // The system's catalogs.
    static QStringList systemCatalogFiles();

private:
    Answer ask(const QByteArray &key, bool uri, const QByteArray &publicId, const QByteArray &systemId) const;

    QStringList m_files;
    void *m_catalogs = nullptr;
    mutable std::mutex m_mutex;
    mutable QHash<QByteArray, Answer> m_answers;
};

} // namespace vardenix
