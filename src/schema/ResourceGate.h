#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>

namespace vardenix {

class CatalogSet;

// What a validation may read besides the document: the only way libxml2
// reaches a file while a schema is compiled or a document is validated.
// Never the network; a local file only inside the folders a validation
// allows (the checked files' folders, the project's, the system's XML
// folders, and what an XML catalog names); never a device, a pipe or a
// folder. A load outside a validation (the well-formedness check) reads
// nothing at all, as always.
struct ReadingRules
{
    const CatalogSet *catalogs = nullptr;
    // Folders (absolute, resolved, without a trailing "/") below which a
    // schema hint or an include may read.
    QStringList roots;
    // A file that may be read whatever its folder (the schema named on the
    // command line or by a project's rule, resolved).
    QStringList files;
};

// A local file a compile reached, and whether the rules let it be read.
// A schema compiled under other rules reads the same files, and so compiles
// to the same thing, exactly where those rules answer alike for each of them.
struct ReadAttempt
{
    QString file; // resolved
    bool allowed = false;
};
using ReadAttempts = QList<ReadAttempt>;

// Whether `rules` answer every attempt as it was answered.
bool answersAlike(const ReadAttempts &attempts, const ReadingRules &rules);

// Whether the rules let a resolved local file be read (its folder, or its
// being named by the user); nothing about what kind of file it is.
bool letIn(const QString &resolvedFile, const ReadingRules &rules);

// What happens to a document's own DTD while it is validated.
enum class DoctypeLoad {
    Refuse,  // nothing is loaded for the DOCTYPE
    Allow,   // loaded through the catalogs and the rules
};

// Sets the rules for every load on this thread while it lives. Scopes nest;
// the innermost one decides.
class ReadingScope
{
public:
    enum class Phase {
        Catalog,  // reading XML catalogs: local regular files only
        Schema,   // compiling a schema: its includes and imports
        Document, // validating a document: its DTD and its external entities
        Book,     // assembling a document with its XIncludes: what Document
                  // reads, and each included file under the same rules
    };
    ReadingScope(Phase phase, const ReadingRules &rules);
    ~ReadingScope();
    ReadingScope(const ReadingScope &) = delete;
    ReadingScope &operator=(const ReadingScope &) = delete;

    // The first load that was refused, in words for a record ("The schema
    // http://... is not available offline; ..."); empty when none was.
    const QString &refusal() const { return m_refusal; }
    // External entities of the document that were refused, each in words
    // that name its file and say why; and the files of those that were read.
    const QStringList &refusedEntities() const { return m_refusedEntities; }
    const QStringList &entityFiles() const { return m_entityFiles; }
    // Every local file a load asked for that is there, let in or not.
    const ReadAttempts &attempts() const { return m_attempts; }
    void noteAttempt(const QString &resolvedFile, bool allowed) { m_attempts.append({resolvedFile, allowed}); }
    // Called with the path of every file read, for the record.
    std::function<void(const QString &path)> onRead;

    // The scope of this thread, or null.
    static ReadingScope *current();
    // Installs the loader once; a load with no scope reads nothing.
    static void installLoader();

    Phase phase() const { return m_phase; }
    const ReadingRules &rules() const { return m_rules; }
    void refuse(const QString &why);
    void refuseEntity(const QString &why)
    {
        if (!m_refusedEntities.contains(why)) // asked again at each reference
            m_refusedEntities.append(why);
    }
    void noteEntityFile(const QString &file) { m_entityFiles.append(file); }

    // A book's includes: at most `bytes` read in all; each include refused,
    // by the name libxml2 asked for, with the reason.
    void setIncludeBudget(qint64 bytes) { m_includeBudget = bytes; }
    qint64 includeBudget() const { return m_includeBudget; }
    bool takeIncludeBytes(qint64 bytes);
    const QList<std::pair<QString, QString>> &refusedIncludes() const { return m_refusedIncludes; }
    void refuseInclude(const QString &named, const QString &why) { m_refusedIncludes.append({named, why}); }

private:
    Phase m_phase;
    const ReadingRules &m_rules;
    ReadingScope *m_outer;
    QString m_refusal;
    QStringList m_refusedEntities;
    QStringList m_entityFiles;
    ReadAttempts m_attempts;
    qint64 m_includeBudget = 0;
    qint64 m_includedBytes = 0;
    QList<std::pair<QString, QString>> m_refusedIncludes;
};

// The local file a system identifier or URI names ("file:///a/b.dtd",
// "/a/b.dtd", "b.dtd" against `base`'s folder); empty for a network address
// or another scheme. `network` is set for http, https and ftp.
QString localFileOf(const QByteArray &identifier, const QString &base, bool *network = nullptr);

// Why a file may not be read under `rules` ("... lies outside ...", "...
// is not a regular file"), or empty when it may. `named` is how the user
// knows it; a file an XML catalog named may be read in any folder.
QString whyNotReadable(const QString &file, const QString &named, const ReadingRules &rules, bool fromCatalog);

// "NAMED lies outside the checked files' folders, ...; it was not read":
// what a file refused for its folder is told, in the same words whether it
// is there or not when a project's configuration named it (the project
// learns nothing about what lies outside).
QString outsideWords(const QString &named);

// Where a path leads: the file with every link resolved; for a file that is
// not there, its nearest folder that is, resolved, with the rest of the
// path. Empty for a link to nowhere. Nothing is opened: a file that a
// project's configuration names (a rule's schema, a catalog, what the
// project's catalogs map to) is held to the rules by this place first.
QString placeOf(const QString &path);

// Whether a resolved absolute path lies below one of the folders.
bool isBelowAny(const QString &resolvedPath, const QStringList &folders);

// The path with every link, "." and ".." resolved; empty when it is not there.
QString resolvedPath(const QString &path);

// The system's XML folders, which every validation may read: /usr/share/xml,
// /usr/share/sgml, and /etc/xml and /etc/sgml, which files in them link to.
const QStringList &systemXmlFolders();
// The system's folder of XML catalogs (/etc/xml), where a project may name
// a catalog besides its roots.
const QStringList &systemCatalogFolders();

} // namespace vardenix
