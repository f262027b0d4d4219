#pragma once

#include "archive/ArchiveNames.h"
#include "check/CheckResult.h"
#include "check/DocumentCheck.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace vardenix {

class CatalogSet;
class ConfigFinder;
class SchemaCache;
struct DocumentHints;
struct ProjectConfig;

// What a run asks of validation.
struct ValidationOptions
{
    // A schema for every file (the command line's --schema); empty for none.
    QString schema;
    // Documents' own schema hints are honoured (--validate, the window's
    // "Validate against DTD or schema").
    bool hints = false;
    // Projects' .vardenix.toml files are read (not with --no-config).
    bool useConfig = true;
    // The one configuration to use for every file (--config); empty to find
    // each file's own.
    QString config;
    // Folders (absolute) a document's hint may read below, besides the
    // document's own folder, its repository, its project's folder and the
    // system's XML folders: the folders a run was given.
    QStringList roots;
    // Documents are checked as assembled with their XIncludes (--xinclude).
    bool xinclude = false;
    // How much of an archive a part's check may inflate.
    ArchiveLimits archiveLimits;

    // Every field, in one list: what a run tells its checking processes is
    // written and read from it (a new option is a field and a line here).
    template<typename Visit>
    void fields(Visit &&visit)
    {
        visit(schema);
        visit(hints);
        visit(useConfig);
        visit(config);
        visit(roots);
        visit(xinclude);
        visit(archiveLimits.entryBytes);
        visit(archiveLimits.archiveBytes);
    }
};

// Checks files for well-formedness and, where a schema applies, validity.
// One object serves a whole run and every worker thread: schemas are
// compiled once, configurations and catalogs read once.
class Validation
{
public:
    explicit Validation(ValidationOptions options);
    ~Validation();
    Validation(const Validation &) = delete;
    Validation &operator=(const Validation &) = delete;

    // Reads --config's file and looks at --schema's: a usage error, in
    // words, when either cannot be used; empty when all is well.
    QString prepare();

    // One file's check: its well-formedness, then its validity against the
    // schema that applies to it, if any. A part of an archive
    // ("book.epub!/OEBPS/ch1.xhtml") is inflated into memory and checked
    // alike; an archive itself is checked as an archive (what keeps its
    // parts from being checked).
    CheckResult check(const QString &path, const std::atomic<bool> *stop = nullptr,
                      PathOrigin origin = PathOrigin::Named);
    // The document on standard input (read to its end first).
    CheckResult checkStandardInput(const QString &name);

    // The configuration that covers a folder to be searched (its
    // extensions and exclusions), or null; `error` gets a configuration
    // that cannot be read.
    std::shared_ptr<const ProjectConfig> configForFolder(const QString &folder, QString &error);
    // A folder the run searches: its documents' hints may read below it
    // (like the folders given in the options). Safe while workers check.
    void addRoot(const QString &folder);

    // The options, with every folder added since as a root: what a checking
    // process of this run is told.
    ValidationOptions optionsSoFar() const;

    // Whether anything asks for validation at all: without, check() is the
    // well-formedness check alone.
    bool asked() const;

    // Rules by file pattern that covered no file so far, as "FILE:LINE:
    // files = PATTERN" (said at the end of a run that searched folders).
    QStringList unusedRules() const;
    // The rules by file pattern met or used since the last call, for a run
    // whose files are checked in another process; and those a checking
    // process reported, added to this one's.
    QList<QPair<QString, bool>> takeRuleNews();
    void addRuleNews(const QList<QPair<QString, bool>> &news);

    // Seconds the check of a file may take by its project's configuration;
    // 0 for no limit.
    int timeoutFor(const QString &path);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace vardenix
