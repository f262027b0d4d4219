/*
 * Turns the vardenix-check command line into a CheckOptions, or into a usage message and exit
 * status 2. The options are registered with a QCommandLineParser from one table. parseCheckOptions
 * answers help and version first. It then runs the read steps in a fixed order; each fills its
 * share of the options and returns a Problem, and the first non-empty one ends the parse. The
 * paths are read last, because list files are read from disk or standard input then. The default
 * memory limit per checking process is set only after that, since it depends on the job count.
 */
#include "cli/CheckOptions.h"
#include "run/CheckProcesses.h"

#include "check/XmlParser.h"
#include "cli/Output.h"
#include "cli/ReportWriter.h"
#include "paths/FileSystem.h"
#include "paths/NameText.h"
#include "paths/NativePath.h"
#include "paths/XmlFamily.h"

#include <QCommandLineParser>
#include <QThread>

#include <cerrno>
#include <optional>
#include <fcntl.h>
#include <unistd.h>

namespace vardenix {

namespace {

// Printed by usageError after every usage message.
const char kUsage[] = "Usage: vardenix-check [options] PATH...\n";

// Reads a whole list file (or standard input) into `paths`. A list may be
// a pipe (`--files-from <(find ...)`): it is read as it comes, blocking.
bool readPathList(const QString &from, std::FILE *in, bool nul, QStringList &paths, QString &error)
{
    // With "-" the list is read from `in`, whose descriptor is borrowed. Every way out below
    // closes the descriptor only when it was opened here.
    const bool standardInput = from == QLatin1String("-");
    int failure = 0;
    // O_NOCTTY keeps a terminal device named as a list from becoming the controlling terminal. The
    // open's failure code comes back through `failure`, not errno.
    const int fd = standardInput ? ::fileno(in) : fileSystem().open(FilePath::fromText(from), O_RDONLY | O_NOCTTY, failure);
    // Sets the message with the system's reason and closes a descriptor opened here. It returns
    // false, so each caller can return its result directly.
    const auto cannotRead = [&](int why) {
        error = QStringLiteral("cannot read the list %1: %2").arg(messageName(from), systemReason(why));
        if (!standardInput)
            ::close(fd);
        return false;
    };
    if (fd < 0)
        return cannotRead(failure);
    // A read may cut a path anywhere, even between two blocks. So the parser is fed every block in
    // turn, and finish is called after the last one for whatever the final block left over.
    PathListParser parser(messageName(from), nul);
    // Left uninitialised: only the first n bytes of each read are ever handed on.
    QByteArray block(1 << 16, Qt::Uninitialized);
    while (true) {
        // A blocking read on a pipe can be interrupted by a signal. That is retried, not taken as
        // a failure of the list.
        const ssize_t n = ::read(fd, block.data(), static_cast<size_t>(block.size()));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return cannotRead(errno);
        // End of file. For a pipe this happens only once its writer has closed it, so a list from
        // find is read to its end.
        if (n == 0)
            break;
        // The parser has already set `error`, for example for a path it cannot take. Reading stops
        // at once, and what was appended so far is discarded with the failed parse.
        if (!parser.take(block.first(n), paths, error)) {
            if (!standardInput)
                ::close(fd);
            return false;
        }
    }
    if (!standardInput)
        ::close(fd);
    // Done after the close, since it only hands over what is left in the parser.
    parser.finish(paths);
    return true;
}

} // namespace

namespace {

// Every option of the command line, with its help line.
struct OptionTable
{
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}, QStringLiteral("Show this help and exit.")};
    QCommandLineOption version{{QStringLiteral("V"), QStringLiteral("version")},
                               QStringLiteral("Show the version and exit.")};
    // The help text lists the formats the report writers offer when the table is built.
    QCommandLineOption format{{QStringLiteral("f"), QStringLiteral("format")},
                              QStringLiteral("Write the report as FORMAT: %1 (compiler is the default).")
                                  .arg(reportFormatNames()),
                              QStringLiteral("FORMAT")};
    QCommandLineOption output{{QStringLiteral("o"), QStringLiteral("output")},
                              QStringLiteral("Write the report to FILE instead of standard output."),
                              QStringLiteral("FILE")};
    // Repeatable. readSelection turns each value into the pattern "*." followed by the value, so
    // xml gives *.xml.
    QCommandLineOption ext{QStringLiteral("ext"),
                           QStringLiteral("In folders, check only files ending in .EXT (\"*\" for every file); may be "
                                          "repeated. Without it, the XML family: %1 (%2 only when the file "
                                          "begins as XML does).")
                               .arg(xmlFamilyExtensions().join(QStringLiteral(", ")),
                                    sharedFamilyExtensions().join(QStringLiteral(", "))),
                           QStringLiteral("EXT")};
    QCommandLineOption exclude{QStringLiteral("exclude"),
                               QStringLiteral("Leave out files and folders whose path matches GLOB; may be repeated."),
                               QStringLiteral("GLOB")};
    QCommandLineOption hidden{QStringLiteral("hidden"),
                              QStringLiteral("Search hidden folders (names beginning with \".\") too.")};
    // Stored as a flag here; the intake applies it to the named files.
    QCommandLineOption forceExclude{
        QStringLiteral("force-exclude"),
        QStringLiteral("Take or leave a file named on the command line as a folder search would: --exclude, the "
                       "project's exclude, the name endings (for pre-commit and editors, which name files).")};
    QCommandLineOption filesFrom{QStringLiteral("files-from"),
                                 QStringLiteral("Read further paths from FILE, one a line (\"-\": standard input)."),
                                 QStringLiteral("FILE")};
    // Accepted only together with --files-from (see readPaths). It applies to every list, standard
    // input's included.
    QCommandLineOption null{{QStringLiteral("0"), QStringLiteral("null")},
                            QStringLiteral("With --files-from: paths are separated by NUL bytes (find -print0).")};
    QCommandLineOption stdinName{
        QStringLiteral("stdin-name"),
        QStringLiteral("The name of the document read from standard input in reports (default <stdin>)."),
        QStringLiteral("NAME")};
    // The two shortcuts take part in readReport's one-format rule just as --format does.
    QCommandLineOption records{QStringLiteral("records"), QStringLiteral("The same as --format records.")};
    QCommandLineOption json{QStringLiteral("json"), QStringLiteral("The same as --format json.")};
    QCommandLineOption errors{QStringLiteral("errors"),
                              QStringLiteral("With --format records: add the failure description to invalid files.")};
    QCommandLineOption validOut{QStringLiteral("valid-out"),
                                QStringLiteral("With --format records: write the valid list to FILE."),
                                QStringLiteral("FILE")};
    QCommandLineOption summaryOut{
        QStringLiteral("summary-out"),
        QStringLiteral("Write the run's counts to FILE as one JSON object, which the runs of a split (--shard, "
                       "several --files-from pipelines) add up from."),
        QStringLiteral("FILE")};
    QCommandLineOption invalidOut{QStringLiteral("invalid-out"),
                                  QStringLiteral("With --format records: write the invalid list to FILE."),
                                  QStringLiteral("FILE")};
    // Without it, readJobs uses the number of threads Qt thinks the machine runs well.
    QCommandLineOption jobs{{QStringLiteral("j"), QStringLiteral("jobs")},
                            QStringLiteral("Check N files at once (default: the number of cores)."),
                            QStringLiteral("N")};
    QCommandLineOption timeout{
        QStringLiteral("timeout"),
        QStringLiteral("Stop the check of a file that takes longer than SECONDS and record it as failed (default: "
                       "the project's timeout, else no limit)."),
        QStringLiteral("SECONDS")};
    // When absent, parseCheckOptions derives the limit from the job count once every step has run.
    QCommandLineOption maxMemory{
        QStringLiteral("max-memory"),
        QStringLiteral("Let each checking process use at most SIZE of memory (bytes, or with K, M or G; 0 for no "
                       "limit; default: a share of the machine's memory)."),
        QStringLiteral("SIZE")};
    QCommandLineOption quiet{{QStringLiteral("q"), QStringLiteral("quiet")},
                             QStringLiteral("Print no summary and no progress.")};
    QCommandLineOption strictNames{
        QStringLiteral("strict-names"),
        QStringLiteral("With --format records: a file name with a line break, which no record can hold and which "
                       "is written escaped, makes the exit status 2.")};
    QCommandLineOption validate{
        QStringLiteral("validate"),
        QStringLiteral("Validate each file against the schema it names itself: its DOCTYPE's DTD, the XML Schema of "
                       "xsi:schemaLocation or xsi:noNamespaceSchemaLocation, or the RELAX NG or XML Schema of an "
                       "<?xml-model?> instruction.")};
    QCommandLineOption schema{
        QStringLiteral("schema"),
        QStringLiteral("Validate every file against FILE: a DTD (.dtd), an XML Schema 1.0 (.xsd) or a RELAX NG "
                       "schema in XML syntax (.rng); without those endings, its content tells."),
        QStringLiteral("FILE")};
    QCommandLineOption config{
        QStringLiteral("config"),
        QStringLiteral("Use FILE as the project's configuration for every file, instead of the nearest "
                       ".vardenix.toml at or above each file's folder."),
        QStringLiteral("FILE")};
    QCommandLineOption noConfig{QStringLiteral("no-config"), QStringLiteral("Read no .vardenix.toml file.")};
    QCommandLineOption xinclude{
        QStringLiteral("xinclude"),
        QStringLiteral("Check each document as assembled with its XIncludes (a book and its chapters): errors are "
                       "reported in the included file, at its line, with the chain of includes.")};
    QCommandLineOption archives{
        QStringLiteral("archives"),
        QStringLiteral("In folders, look into archives too (zip, EPUB, ODF, OOXML, JAR, tar, 7z) and check their XML "
                       "parts, named ARCHIVE!/ENTRY. An archive named on the command line is always looked into.")};
    // This size and the next are parsed by sizeOf with a least of 1 byte, so any size goes, and 0
    // means no limit.
    QCommandLineOption maxEntrySize{
        QStringLiteral("max-entry-size"),
        QStringLiteral("Check no part of an archive that inflates to more than SIZE (default 256M; 0 for no limit)."),
        QStringLiteral("SIZE")};
    QCommandLineOption maxArchiveSize{
        QStringLiteral("max-archive-size"),
        QStringLiteral("Inflate at most SIZE of one archive (default 2G; 0 for no limit)."),
        QStringLiteral("SIZE")};
    // Parsed by readValidation: both numbers whole, with 1 <= K <= N <= 10000.
    QCommandLineOption shard{
        QStringLiteral("shard"),
        QStringLiteral("Check only share K of N of the files (a stable split by path, for N parallel CI jobs)."),
        QStringLiteral("K/N")};
    QCommandLineOption color{
        QStringLiteral("color"),
        QStringLiteral("Colour the compiler lines: auto (on a terminal, unless NO_COLOR is set), always or never."),
        QStringLiteral("WHEN")};

    // An option left out of this list is unknown to the parser. A command line using it then fails
    // to parse, and isSet on it is never true.
    void addTo(QCommandLineParser &parser) const
    {
        parser.addOptions({help,     version, format,    output, ext,      exclude, hidden,   forceExclude, filesFrom,
                           null,     stdinName, records, json,   errors,   validOut, invalidOut, summaryOut,
                           strictNames,
                           validate, schema,  config,    noConfig, xinclude, archives, shard,   jobs,    timeout,
                           maxMemory, maxEntrySize, maxArchiveSize, quiet,    color});
    }
};

// One help line per report format, "  name: description", placed between the general text and the
// notes on names and exit status.
QString description()
{
    QString formats;
    for (const ReportFormat *format : reportFormats())
        formats += QStringLiteral("  %1: %2\n").arg(QLatin1String(format->name), QLatin1String(format->description));
    return QStringLiteral(
               "Checks XML files for well-formedness, with the same verdicts and error records as the Vardenix "
               "window, and validates them against their DTD or schema when asked (--validate, --schema, or a "
               "project's .vardenix.toml). Schemas are never fetched from the network: an http address is "
               "resolved through XML catalogs (XML_CATALOG_FILES, else /etc/xml/catalog, and the project's own), "
               "and a document's hint reads only below the checked folders, its repository, its project's folder "
               "and the system's XML folders (/usr/share/xml, /usr/share/sgml, /etc/xml, /etc/sgml).\n"
               "Each PATH is a file, checked as it is whatever its name, or a folder, whose whole tree is searched "
               "for the XML family's files (see --ext; names beginning with \"~\" skipped, hidden folders below it "
               "not searched, the run's own report and record files left out); \"-\" is a document read from "
               "standard input.\n"
               "\n"
               "--exclude takes a pattern of the path below the named folder: \"*\" matches within one name, \"?\" "
               "one character, \"**\" any number of folders; a pattern without \"/\" matches a file or folder of "
               "that name at any depth (node_modules, *.generated.xml), one with \"/\" the path from the named "
               "folder (build/**, docs/old).\n"
               "\n"
               "Report formats (--format):\n")
           + formats
           + QStringLiteral(
               "The line formats (compiler, github) write a name's original bytes, with control characters, line "
               "and paragraph separators and bidirectional formatting escaped (\\n, \\xHH, \\u202E), so that a "
               "file name can never forge or reorder a report line; --format json gives every name exactly.\n"
               "\n"
               "Exit status: 0 every file is valid, 1 at least one is invalid (not well-formed, not valid against "
               "its schema, or its schema could not be used) or a folder could not be read, 2 a usage error, no "
               "file found, or a report or record file that could not be written (an existing one is then left "
               "as it was).");
}

// What went wrong in a step of reading the command line; empty when nothing did.
using Problem = QString;

// Which files of a folder are checked, and the name of standard input.
Problem readSelection(const QCommandLineParser &parser, const OptionTable &o, CheckOptions &options)
{
    // Each --ext value adds a pattern; an empty value is refused rather than becoming "*." alone.
    for (const QString &ext : parser.values(o.ext)) {
        if (ext.isEmpty())
            return QStringLiteral("--ext needs an extension, such as xml or *");
        options.patterns.append(QStringLiteral("*.") + ext);
    }
    for (const QString &glob : parser.values(o.exclude)) {
        if (glob.isEmpty())
            return QStringLiteral("--exclude needs a pattern, such as node_modules or build/**");
        options.excludes.append(glob);
    }
    // Plain flags: unset means false.
    options.hiddenFolders = parser.isSet(o.hidden);
    options.forceExclude = parser.isSet(o.forceExclude);
    // Only a given name replaces the default one that CheckOptions holds.
    if (parser.isSet(o.stdinName))
        options.run.stdinName = parser.value(o.stdinName);
    return {};
}

// The report: its format, its file, and what the records format writes.
Problem readReport(const QCommandLineParser &parser, const OptionTable &o, CheckOptions &options)
{
    // The first registered format is the default until a --format or a shortcut replaces it.
    options.format = reportFormats().front();
    // Every format asked for, by name, so that conflicts can be found. "-f json --json" asks for
    // json twice; removeDuplicates leaves one name, and it is accepted. "-f compiler --json"
    // leaves two names and is refused.
    QStringList asked;
    for (const QString &name : parser.values(o.format)) {
        // Null for a name no report format has.
        const ReportFormat *format = findReportFormat(name);
        if (!format)
            return QStringLiteral("unknown format '%1'; the formats are %2").arg(name, reportFormatNames());
        options.format = format;
        asked.append(name);
    }
    // The shortcuts are applied after every --format. They are checked against it only through
    // `asked`.
    for (const auto &[shortcut, name] : {std::pair{&o.records, "records"}, std::pair{&o.json, "json"}}) {
        if (parser.isSet(*shortcut)) {
            options.format = findReportFormat(QLatin1String(name));
            asked.append(QLatin1String(name));
        }
    }
    asked.removeDuplicates();
    if (asked.size() > 1)
        return QStringLiteral("one report format at a time, not %1").arg(asked.join(QStringLiteral(" and ")));
    // The options of the records format are checked only once the format is settled, whichever way
    // it was asked for.
    const bool records = options.format == findReportFormat(QStringLiteral("records"));
    if (!records && (parser.isSet(o.errors) || parser.isSet(o.validOut) || parser.isSet(o.invalidOut)
                     || parser.isSet(o.strictNames)))
        return QStringLiteral("--errors, --valid-out, --invalid-out and --strict-names go with --format records");
    options.strictNames = parser.isSet(o.strictNames);
    options.withErrors = parser.isSet(o.errors);
    options.validOut = parser.value(o.validOut);
    options.invalidOut = parser.value(o.invalidOut);
    // value() is empty when the option is absent. isSet tells that apart from an option given an
    // empty name ("-o ''"), which is refused.
    options.output = parser.value(o.output);
    if (parser.isSet(o.output) && options.output.isEmpty())
        return QStringLiteral("--output needs a file name");
    options.summaryOut = parser.value(o.summaryOut);
    if (parser.isSet(o.summaryOut) && options.summaryOut.isEmpty())
        return QStringLiteral("--summary-out needs a file name");
    options.quiet = parser.isSet(o.quiet);
    // Without --color the default held by CheckOptions stays.
    if (parser.isSet(o.color)) {
        const QString when = parser.value(o.color);
        if (when == QLatin1String("auto"))
            options.color = ColorMode::Auto;
        else if (when == QLatin1String("always"))
            options.color = ColorMode::Always;
        else if (when == QLatin1String("never"))
            options.color = ColorMode::Never;
        else
            return QStringLiteral("--color takes auto, always or never, not '%1'").arg(when);
    }
    return {};
}

// What is validated, and which share of the files this run takes.
Problem readValidation(const QCommandLineParser &parser, const OptionTable &o, CheckOptions &options)
{
    // A reference, so the fields below land in options.run.validation.
    ValidationOptions &validation = options.run.validation;
    validation.hints = parser.isSet(o.validate);
    validation.schema = parser.value(o.schema);
    if (parser.isSet(o.schema) && validation.schema.isEmpty())
        return QStringLiteral("--schema needs a schema's file");
    validation.config = parser.value(o.config);
    if (parser.isSet(o.config) && validation.config.isEmpty())
        return QStringLiteral("--config needs a configuration file");
    // --no-config turns off the search for .vardenix.toml; a --config file is then refused below.
    validation.useConfig = !parser.isSet(o.noConfig);
    validation.xinclude = parser.isSet(o.xinclude);
    options.archives = parser.isSet(o.archives);
    // Checked after both values are stored; a failed parse discards them anyway.
    if (parser.isSet(o.noConfig) && parser.isSet(o.config))
        return QStringLiteral("--config and --no-config contradict each other");
    if (parser.isSet(o.shard)) {
        const QStringList parts = parser.value(o.shard).split(QLatin1Char('/'));
        bool okK = false;
        bool okN = false;
        // When the value does not split into exactly two parts, okK and okN stay false and the
        // test below refuses it. For example, "2" and "1/2/3" are refused, "2/4" gives share 2 of
        // 4, and "5/4" fails on k > n.
        const int k = parts.size() == 2 ? parts.at(0).toInt(&okK) : 0;
        const int n = parts.size() == 2 ? parts.at(1).toInt(&okN) : 0;
        if (!okK || !okN || n < 1 || n > 10000 || k < 1 || k > n)
            return QStringLiteral("--shard takes K/N with 1 <= K <= N (such as 2/4), not '%1'").arg(parser.value(o.shard));
        options.shard = k;
        options.shards = n;
    }
    return {};
}

Problem readJobs(const QCommandLineParser &parser, const OptionTable &o, CheckOptions &options)
{
    // Set before the isSet test, so a command line without -j gets the thread count.
    options.jobs = QThread::idealThreadCount();
    if (!parser.isSet(o.jobs))
        return {};
    bool ok = false;
    // toInt leaves ok false for anything but a whole number, so "four" and "" are refused along
    // with 0 and 1025.
    options.jobs = parser.value(o.jobs).toInt(&ok);
    if (!ok || options.jobs < 1 || options.jobs > 1024)
        return QStringLiteral("-j needs a number of jobs from 1 to 1024, not '%1'").arg(parser.value(o.jobs));
    return {};
}

// A size: bytes, or with K, M, G or T (and an optional B); 0, or at least
// `least` bytes. Nothing for anything else.
std::optional<quint64> sizeOf(const QString &given, quint64 least)
{
    // Upper-cased so that units may be written in either case. A trailing B is dropped first:
    // "512mb" becomes "512M", and then 512 with a unit of 2^20.
    QString text = given.trimmed().toUpper();
    if (text.endsWith(QLatin1Char('B')))
        text.chop(1);
    quint64 unit = 1;
    if (!text.isEmpty()) {
        // indexOf gives -1 for any other last character, so power is 0 and the unit stays 1 byte.
        // K gives power 1 (1024 bytes), M power 2, G power 3, T power 4.
        const int power = QStringLiteral("KMGT").indexOf(text.back()) + 1;
        if (power > 0) {
            unit = 1ull << (10 * power);
            text.chop(1);
        }
    }
    bool ok = false;
    const quint64 count = text.toULongLong(&ok);
    // Refuses anything that is not a number, and any non-zero size below `least`. The last test
    // caps a size at 2^50 bytes, so the product returned never wraps: with T (2^40) at most 1024
    // is taken. A count of 0 always passes, whatever `least` is.
    if (!ok || (count != 0 && count * unit < least) || count > (1ull << 50) / unit)
        return std::nullopt;
    return count * unit;
}

// How long a file may take, how much memory each checking process may use,
// how much of an archive may be inflated.
Problem readLimits(const QCommandLineParser &parser, const OptionTable &o, CheckOptions &options)
{
    if (parser.isSet(o.timeout)) {
        bool ok = false;
        // Written before it is checked; on failure the whole parse is discarded.
        options.run.timeoutSeconds = parser.value(o.timeout).toInt(&ok);
        if (!ok || options.run.timeoutSeconds < 1 || options.run.timeoutSeconds > 86400)
            return QStringLiteral("--timeout needs a whole number of seconds from 1 to 86400, not '%1'")
                .arg(parser.value(o.timeout));
    }
    if (parser.isSet(o.maxMemory)) {
        // Below 64 MB no process can even start; 0 means no limit.
        const std::optional<quint64> size = sizeOf(parser.value(o.maxMemory), 64ull << 20);
        if (!size)
            return QStringLiteral("--max-memory needs a size of at least 64M (such as 512M or 4G; 0 for no limit), "
                                  "not '%1'")
                .arg(parser.value(o.maxMemory));
        options.run.maxMemory = *size;
        // Marks the limit as given, so that parseCheckOptions does not replace it with the
        // computed default, not even when it is 0.
        options.maxMemorySet = true;
    }
    // How much of an archive may be inflated (0: no limit).
    for (const auto &[option, bytes] : {std::pair{&o.maxEntrySize, &options.run.validation.archiveLimits.entryBytes},
                                        std::pair{&o.maxArchiveSize, &options.run.validation.archiveLimits.archiveBytes}}) {
        if (!parser.isSet(*option))
            continue;
        const std::optional<quint64> size = sizeOf(parser.value(*option), 1);
        if (!size)
            return QStringLiteral("--%1 needs a size (such as 512M or 4G; 0 for no limit), not '%2'")
                .arg(option->names().constFirst(), parser.value(*option));
        *bytes = *size;
    }
    return {};
}

// The paths: named on the command line, then read from lists.
Problem readPaths(const QCommandLineParser &parser, const OptionTable &o, std::FILE *in, CheckOptions &options)
{
    // The named paths come first; the paths of each list file are appended after them, in the
    // order the lists were given.
    options.paths = parser.positionalArguments();
    if (parser.isSet(o.null) && !parser.isSet(o.filesFrom))
        return QStringLiteral("-0 (--null) goes with --files-from");
    QString error;
    options.nulLists = parser.isSet(o.null);
    // A list file is read whole here, before any check starts. The list on standard input is only
    // flagged, so that the run can read it while it checks.
    for (const QString &from : parser.values(o.filesFrom)) {
        // Standard input's list is read as the run goes, which starts
        // checking with its first path.
        if (from == QLatin1String("-"))
            options.listOnStandardInput = true;
        else if (!readPathList(from, in, options.nulLists, options.paths, error))
            return error;
    }
    // A run with only a list on standard input may name no path, and may still find none.
    if (options.paths.isEmpty() && !options.listOnStandardInput)
        return QStringLiteral("no PATH given");
    // Counted over the lists' paths too, so a list file that names "-" counts as well.
    if (options.paths.count(QStringLiteral("-")) > 1)
        return QStringLiteral("standard input can be checked once");
    if (options.paths.contains(QStringLiteral("-")) && parser.values(o.filesFrom).contains(QStringLiteral("-")))
        return QStringLiteral("standard input cannot hold both a list of paths and a document");
    return {};
}

} // namespace

// Always returns 2, so callers can return its result as their exit status.
int usageError(std::FILE *err, const QString &message)
{
    print(err, QStringLiteral("vardenix-check: %1\n").arg(message));
    print(err, QString::fromLatin1(kUsage) + QStringLiteral("Try 'vardenix-check --help' for more.\n"));
    return 2;
}

ParsedCommandLine parseCheckOptions(const QStringList &arguments, std::FILE *in, std::FILE *out,
                                    std::FILE *err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(description());
    // Options after a PATH still count as options, so "a.xml -q" is quiet rather than naming a
    // file "-q".
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const OptionTable table;
    table.addTo(parser);
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("Files and folders to check; \"-\" for standard input."),
                                 QStringLiteral("PATH..."));

    // Prints the message and the usage lines, and gives no options with exit status 2.
    const auto fail = [&](const QString &message) { return ParsedCommandLine{std::nullopt, usageError(err, message)}; };
    // The parser takes the first element as the program's name, so one is put in front of the
    // arguments.
    if (!parser.parse(QStringList{QStringLiteral("vardenix-check")} + arguments))
        return fail(parser.errorText());
    // Help and version are answered before any other option is checked, so "-h -j 0" prints the
    // help. Returning no options tells the caller to stop there.
    if (parser.isSet(table.help)) {
        print(out, parser.helpText());
        return {};
    }
    if (parser.isSet(table.version)) {
        print(out, QStringLiteral("vardenix-check %1 (libxml2 %2)\n")
                       .arg(QStringLiteral(VARDENIX_VERSION), libxmlVersion()));
        return {};
    }

    CheckOptions options;
    // The steps run in this order, and the first problem found is the one reported. readJobs must
    // run before the memory default below is computed.
    for (const auto &step : {readSelection, readReport, readValidation, readJobs, readLimits}) {
        if (const Problem problem = step(parser, table, options); !problem.isEmpty())
            return fail(problem);
    }
    // Run apart, since it alone takes `in`. Run last, so that list files are read only once every
    // other option has passed.
    if (const Problem problem = readPaths(parser, table, in, options); !problem.isEmpty())
        return fail(problem);
    // Computed from the final job count; a --max-memory that was given is kept.
    if (!options.maxMemorySet)
        options.run.maxMemory = memoryPerProcess(options.jobs);
    return {std::move(options), 0};
}

} // namespace vardenix
