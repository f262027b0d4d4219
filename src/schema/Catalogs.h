#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <mutex>

namespace vardenix {

struct ReadingRules;

// XML catalogs, asked in order: a project's own first, then the system's
// (XML_CATALOG_FILES when set, otherwise /etc/xml/catalog, which Debian's
// xml-core keeps). Each catalog is read when first asked; answers are kept.
// Thread-safe.
class CatalogSet
{
public:
    // The system's catalogs, or (with `system`) a project's own, asked
    // before the system's: what a project's catalog maps to is read only
    // where the document's rules let it, as the file a hint names.
    explicit CatalogSet(QStringList files, std::shared_ptr<const CatalogSet> system = {});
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
        // Where that file lies, for a project's catalog, whose answers are
        // read only inside the document's rules (see outside()).
        bool fromProject = false;
        QString place;

        // Why the file may not be read under `rules` because a project's
        // catalog named it outside them (in the same words whether it is
        // there or not); empty for the system's catalogs' answers, and
        // for a file inside.
        QString outside(const ReadingRules &rules) const;
    };
    // A DOCTYPE's or an entity's public and system identifiers.
    Answer resolve(const QByteArray &publicId, const QByteArray &systemId) const;
    // A schema's location (xsi:schemaLocation, xml-model href, an include).
    Answer resolveUri(const QByteArray &uri) const;

    // A catalog that a catalog names in turn (nextCatalog, a delegate
    // entry's catalog): as written, and the local file it leads to (empty
    // for a network address or another scheme).
    struct NamedCatalog
    {
        QString named;
        QString file;
    };
    // The catalogs a catalog file names, read without loading anything
    // else; none when it cannot be read. libxml2 reads each of them itself
    // when asked a name: a project's are held to the rules before.
    static QList<NamedCatalog> catalogsNamedBy(const QString &catalogFile);

    const QStringList &files() const { return m_files; }
    // The system's catalogs. A name that is not a local file (an http
    // address) is left out, into `leftOut`: catalogs are never fetched.
    static QStringList systemCatalogFiles(QStringList *leftOut = nullptr);

private:
    Answer ask(const QByteArray &key, bool uri, const QByteArray &publicId, const QByteArray &systemId) const;
    Answer askOwn(const QByteArray &key, bool uri, const QByteArray &publicId, const QByteArray &systemId) const;

    QStringList m_files;
    std::shared_ptr<const CatalogSet> m_system; // asked after this set's own, for a project's
    void *m_catalogs = nullptr;
    mutable std::mutex m_mutex;
    mutable QHash<QByteArray, Answer> m_answers;
};

} // namespace vardenix
