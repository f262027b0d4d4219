#pragma once

#include <QString>
#include <QStringList>

#include <cstdio>
#include <optional>

namespace vardenix {

// The report vardenix-check writes on standard output.
enum class ReportFormat { Compiler, Records, Json };

// What the command line asked for.
struct CheckOptions
{
    QStringList paths;
    QString pattern = QStringLiteral("*.*"); // folders: every file, as a dropped folder
    ReportFormat format = ReportFormat::Compiler;
    bool withErrors = false;
    QString validOut;
    QString invalidOut;
    int jobs = 1;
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
