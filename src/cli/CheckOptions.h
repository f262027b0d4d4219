#pragma once

#include "archive/ArchiveNames.h"
#include "paths/XmlFamily.h"
#include "run/PathLists.h"
#include "run/RunOptions.h"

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
    // The report's format (see ReportWriter.h); the default, compiler, first.
    const ReportFormat *format = nullptr;
    QString output; // the report's file; empty: standard output
    QString summaryOut; // the run's counts as JSON; empty: none
    bool withErrors = false;
    QString validOut;
    QString invalidOut;
    int jobs = 1;
    // --max-memory was given (without, each checking process may use a
    // share of the machine's memory).
    bool maxMemorySet = false;
    bool quiet = false;
    // A name with a line break, which no record can hold, fails the run.
    bool strictNames = false;
    ColorMode color = ColorMode::Auto;

    // What every check is asked, as the checking processes are told it:
    // validation (one schema for every file, documents' own hints, the
    // project's configuration or none, XIncludes, how much of an archive
    // may be inflated), the name of standard input, each file's time limit
    // (0: the project's, else none) and each process's memory (0: none).
    RunOptions run;
    // Folder searches look into archives.
    bool archives = false;
    // This run checks the share `shard` (from 1) of `shards` of the files.
    int shard = 1;
    int shards = 1;
};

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

// Prints a usage error with the usage line; returns the exit status 2.
int usageError(std::FILE *err, const QString &message);

} // namespace vardenix
