#pragma once

#include "archive/ArchiveNames.h"
#include "paths/XmlFamily.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <cstdio>
#include <optional>
#include <utility>

namespace vardenix {

struct ReportFormat;

enum class ColorMode { Auto, Always, Never };

// What the command line asked for.
struct CheckOptions
{
    QStringList paths;
    // --files-from -: more paths follow on standard input, after `paths`;
    // lists separated by NUL bytes (-0).
    bool listOnStandardInput = false;
    bool nulLists = false;
    // In folders: file names matching any of these ("*" and "?", without
    // regard to case); the XML family's name endings when there is none.
    QStringList patterns;
    // Files and folders left out, by their path below the named folder.
    QStringList excludes;
    bool hiddenFolders = false;
    // A named file is taken or left as a folder search would take or leave
    // it (its excludes, the project's, the name endings).
    bool forceExclude = false;
    // "-" among the paths: the document on standard input, reported as this.
    QString stdinName = QStringLiteral("<stdin>");
    // The report's format (see ReportWriter.h); the default, compiler, first.
    const ReportFormat *format = nullptr;
    QString output; // the report's file; empty: standard output
    QString summaryOut; // the run's counts as JSON; empty: none
    bool withErrors = false;
    QString validOut;
    QString invalidOut;
    int jobs = 1;
    // Seconds a file's check may take; 0: the project's limit, else none.
    int timeoutSeconds = 0;
    // Bytes of address space each checking process may use (0: no limit);
    // without --max-memory, a share of the machine's memory.
    quint64 maxMemory = 0;
    bool maxMemorySet = false;
    bool quiet = false;
    // A name with a line break, which no record can hold, fails the run.
    bool strictNames = false;
    ColorMode color = ColorMode::Auto;

    // Validation: one schema for every file; documents' own schema hints;
    // the project's configuration (one named, or none at all).
    QString schema;
    bool validate = false;
    QString config;
    bool noConfig = false;
    // Documents are checked as assembled with their XIncludes.
    bool xinclude = false;
    // Folder searches look into archives; how much of one may be inflated.
    bool archives = false;
    ArchiveLimits archiveLimits;
    // This run checks the share `shard` (from 1) of `shards` of the files.
    int shard = 1;
    int shards = 1;
};

// Which of `shards` shares a file belongs to (from 1): a stable hash of the
// name it keeps however it is spelled (see projectName in paths/WorkTree.h).
int shardOf(const QByteArray &projectName, int shards);

// The outcome of reading the command line: options to run with, or an exit
// status after help, the version or a usage error has been printed.
struct ParsedCommandLine
{
    std::optional<CheckOptions> options;
    int exitStatus = 0;
};

// Reads the arguments after the program name (and the lists that
// --files-from names, `in` for "-"). Help and the version go to `out`, usage
// errors to `err`.
ParsedCommandLine parseCheckOptions(const QStringList &arguments, std::FILE *in, std::FILE *out,
                                    std::FILE *err);

// Reads the paths of a list as its bytes come: one a line (a CR before the
// line feed dropped, empty lines skipped), or, with `nul`, separated by NUL
// bytes as `find -print0` writes them. A NUL byte in a list of lines is
// refused: the list was meant to be read with -0, and reading it by lines
// would check only its first path.
class PathListParser
{
public:
    PathListParser(QString from, bool nul) : m_from(std::move(from)), m_nul(nul) {}
    // Appends the paths that `block` completes; false, with `error`, for a
    // list that cannot be read this way.
    bool take(const QByteArray &block, QStringList &paths, QString &error);
    // The last path, when the list does not end in a separator.
    void finish(QStringList &paths);

private:
    void add(QByteArray entry, QStringList &paths) const;

    QString m_from;
    bool m_nul;
    QByteArray m_pending;
};

// Prints a usage error with the usage line; returns the exit status 2.
int usageError(std::FILE *err, const QString &message);

} // namespace vardenix
