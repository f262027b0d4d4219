#include "cli/CheckOptions.h"

#include "check/XmlParser.h"
#include "cli/Output.h"
#include "paths/NativePath.h"

#include <QCommandLineParser>
#include <QFile>
#include <QThread>

namespace vardenix {

namespace {

const char kUsage[] = "Usage: vardenix-check [options] PATH...\n";

// Reads the paths of a list: one a line (a CR before the line feed dropped,
// empty lines skipped), or, with `nul`, separated by NUL bytes as
// `find -print0` writes them. A NUL byte in a list of lines is refused: the
// list was meant to be read with -0, and reading it by lines would check
// only its first path.
bool readPathList(const QString &from, std::FILE *in, bool nul, QStringList &paths, QString &error)
{
    QFile file;
    bool opened = false;
    if (from == QLatin1String("-"))
        opened = file.open(in, QIODevice::ReadOnly);
    else {
        file.setFileName(from);
        opened = file.open(QIODevice::ReadOnly);
    }
    if (!opened) {
        error = QStringLiteral("cannot read the list %1: %2").arg(from, file.errorString());
        return false;
    }
    const char separator = nul ? '\0' : '\n';
    QByteArray pending;
    const auto take = [&](QByteArray entry) {
        if (!nul && entry.endsWith('\r'))
            entry.chop(1);
        // A file named "-" in a list is that file, not standard input.
        if (entry == "-")
            entry = "./-";
        if (!entry.isEmpty())
            paths.append(pathFromNative(entry));
    };
    while (true) {
        const QByteArray block = file.read(1 << 16);
        if (block.isEmpty())
            break;
        if (!nul && block.contains('\0')) {
            error = QStringLiteral("the list %1 holds NUL bytes; read lists that find -print0 writes with -0 (--null)").arg(from);
            return false;
        }
        pending += block;
        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf(separator, start)) >= 0; start = end + 1)
            take(pending.mid(start, end - start));
        pending.remove(0, start);
    }
    take(pending);
    return true;
}

struct FormatName
{
    ReportFormat format;
    const char *name;
};

constexpr FormatName kFormats[] = {
    {ReportFormat::Compiler, "compiler"}, {ReportFormat::Json, "json"},     {ReportFormat::Records, "records"},
    {ReportFormat::GitHub, "github"},     {ReportFormat::Sarif, "sarif"},   {ReportFormat::JUnit, "junit"},
    {ReportFormat::Checkstyle, "checkstyle"}, {ReportFormat::GitLab, "gitlab"},
};

} // namespace

int usageError(std::FILE *err, const QString &message)
{
    print(err, QStringLiteral("vardenix-check: %1\n").arg(message));
    print(err, QString::fromLatin1(kUsage) + QStringLiteral("Try 'vardenix-check --help' for more.\n"));
    return 2;
}

QString formatName(ReportFormat format)
{
    for (const FormatName &f : kFormats) {
        if (f.format == format)
            return QLatin1String(f.name);
    }
    return {};
}

ParsedCommandLine parseCheckOptions(const QStringList &arguments, std::FILE *in, std::FILE *out,
                                    std::FILE *err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks XML files for well-formedness, with the same verdicts and error records as the Vardenix "
        "window.\n"
        "Each PATH is a file, checked as it is, or a folder, whose whole tree is searched (names beginning "
        "with \"~\" skipped, hidden folders below it not searched); \"-\" is a document read from standard "
        "input.\n"
        "\n"
        "--exclude takes a pattern of the path below the named folder: \"*\" matches within one name, \"?\" "
        "one character, \"**\" any number of folders; a pattern without \"/\" matches a file or folder of "
        "that name at any depth (node_modules, *.generated.xml), one with \"/\" the path from the named "
        "folder (build/**, docs/old).\n"
        "\n"
        "The line formats (compiler, github) show a control character in a path escaped (\\n, \\t, \\xHH), "
        "so that a file name can never forge a report line; --format json gives every name exactly.\n"
        "\n"
        "Exit status: 0 every file is valid, 1 at least one is invalid or a folder could not be read, 2 a "
        "usage error, no file found, or a report or record file that could not be written (an existing "
        "one is then left as it was)."));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption formatOption(
        {QStringLiteral("f"), QStringLiteral("format")},
        QStringLiteral("Write the report as FORMAT: compiler (the default), json, records, github, sarif, junit, "
                       "checkstyle or gitlab."),
        QStringLiteral("FORMAT"));
    const QCommandLineOption outputOption({QStringLiteral("o"), QStringLiteral("output")},
                                          QStringLiteral("Write the report to FILE instead of standard output."),
                                          QStringLiteral("FILE"));
    const QCommandLineOption extOption(
        QStringLiteral("ext"),
        QStringLiteral("In folders, check only files ending in .EXT (\"*\" for all); may be repeated."),
        QStringLiteral("EXT"));
    const QCommandLineOption excludeOption(
        QStringLiteral("exclude"), QStringLiteral("Leave out files and folders whose path matches GLOB; may be repeated."),
        QStringLiteral("GLOB"));
    const QCommandLineOption hiddenOption(QStringLiteral("hidden"),
                                          QStringLiteral("Search hidden folders (names beginning with \".\") too."));
    const QCommandLineOption filesFromOption(
        QStringLiteral("files-from"),
        QStringLiteral("Read further paths from FILE, one a line (\"-\": standard input)."), QStringLiteral("FILE"));
    const QCommandLineOption nullOption({QStringLiteral("0"), QStringLiteral("null")},
                                        QStringLiteral("With --files-from: paths are separated by NUL bytes "
                                                       "(find -print0)."));
    const QCommandLineOption stdinNameOption(
        QStringLiteral("stdin-name"),
        QStringLiteral("The name of the document read from standard input in reports (default <stdin>)."),
        QStringLiteral("NAME"));
    const QCommandLineOption recordsOption(QStringLiteral("records"), QStringLiteral("The same as --format records."));
    const QCommandLineOption jsonOption(QStringLiteral("json"), QStringLiteral("The same as --format json."));
    const QCommandLineOption errorsOption(
        QStringLiteral("errors"), QStringLiteral("With --format records: add the failure description to invalid files."));
    const QCommandLineOption validOutOption(QStringLiteral("valid-out"),
                                            QStringLiteral("With --format records: write the valid list to FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption invalidOutOption(QStringLiteral("invalid-out"),
                                              QStringLiteral("With --format records: write the invalid list to FILE."),
                                              QStringLiteral("FILE"));
    const QCommandLineOption jobsOption({QStringLiteral("j"), QStringLiteral("jobs")},
                                        QStringLiteral("Check N files at once (default: the number of cores)."),
                                        QStringLiteral("N"));
    const QCommandLineOption quietOption({QStringLiteral("q"), QStringLiteral("quiet")},
                                         QStringLiteral("Print no summary and no progress."));
    const QCommandLineOption colorOption(
        QStringLiteral("color"),
        QStringLiteral("Colour the compiler lines: auto (on a terminal, unless NO_COLOR is set), always or never."),
        QStringLiteral("WHEN"));
    parser.addOptions({helpOption, versionOption, formatOption, outputOption, extOption, excludeOption,
                       hiddenOption, filesFromOption, nullOption, stdinNameOption, recordsOption, jsonOption,
                       errorsOption, validOutOption, invalidOutOption, jobsOption, quietOption, colorOption});
    parser.addPositionalArgument(QStringLiteral("PATH"),
                                 QStringLiteral("Files and folders to check; \"-\" for standard input."),
                                 QStringLiteral("PATH..."));

    const auto fail = [&](const QString &message) { return ParsedCommandLine{std::nullopt, usageError(err, message)}; };

    if (!parser.parse(QStringList{QStringLiteral("vardenix-check")} + arguments))
        return fail(parser.errorText());
    if (parser.isSet(helpOption)) {
        print(out, parser.helpText());
        return {};
    }
    if (parser.isSet(versionOption)) {
        print(out, QStringLiteral("vardenix-check %1 (libxml2 %2)\n")
                       .arg(QStringLiteral(VARDENIX_VERSION), libxmlVersion()));
        return {};
    }

    CheckOptions options;
    options.paths = parser.positionalArguments();
    for (const QString &ext : parser.values(extOption)) {
        if (ext.isEmpty())
            return fail(QStringLiteral("--ext needs an extension, such as xml or *"));
        options.patterns.append(QStringLiteral("*.") + ext);
    }
    for (const QString &glob : parser.values(excludeOption)) {
        if (glob.isEmpty())
            return fail(QStringLiteral("--exclude needs a pattern, such as node_modules or build/**"));
        options.excludes.append(glob);
    }
    options.hiddenFolders = parser.isSet(hiddenOption);
    if (parser.isSet(stdinNameOption))
        options.stdinName = parser.value(stdinNameOption);

    QStringList formats;
    for (const QString &name : parser.values(formatOption)) {
        bool known = false;
        for (const FormatName &f : kFormats) {
            if (name == QLatin1String(f.name)) {
                options.format = f.format;
                known = true;
            }
        }
        if (!known)
            return fail(QStringLiteral("unknown format '%1'; the formats are compiler, json, records, github, sarif, "
                                       "junit, checkstyle and gitlab").arg(name));
        formats.append(name);
    }
    if (parser.isSet(recordsOption)) {
        options.format = ReportFormat::Records;
        formats.append(QStringLiteral("records"));
    }
    if (parser.isSet(jsonOption)) {
        options.format = ReportFormat::Json;
        formats.append(QStringLiteral("json"));
    }
    formats.removeDuplicates();
    if (formats.size() > 1)
        return fail(QStringLiteral("one report format at a time, not %1").arg(formats.join(QStringLiteral(" and "))));
    const bool records = options.format == ReportFormat::Records;
    if (!records && (parser.isSet(errorsOption) || parser.isSet(validOutOption) || parser.isSet(invalidOutOption)))
        return fail(QStringLiteral("--errors, --valid-out and --invalid-out go with --format records"));
    options.withErrors = parser.isSet(errorsOption);
    options.validOut = parser.value(validOutOption);
    options.invalidOut = parser.value(invalidOutOption);
    options.output = parser.value(outputOption);
    if (parser.isSet(outputOption) && options.output.isEmpty())
        return fail(QStringLiteral("--output needs a file name"));
    options.quiet = parser.isSet(quietOption);
    if (parser.isSet(colorOption)) {
        const QString when = parser.value(colorOption);
        if (when == QLatin1String("auto"))
            options.color = ColorMode::Auto;
        else if (when == QLatin1String("always"))
            options.color = ColorMode::Always;
        else if (when == QLatin1String("never"))
            options.color = ColorMode::Never;
        else
            return fail(QStringLiteral("--color takes auto, always or never, not '%1'").arg(when));
    }
    options.jobs = QThread::idealThreadCount();
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        options.jobs = parser.value(jobsOption).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > 1024)
            return fail(QStringLiteral("-j needs a number of jobs from 1 to 1024, not '%1'").arg(parser.value(jobsOption)));
    }
    if (parser.isSet(nullOption) && !parser.isSet(filesFromOption))
        return fail(QStringLiteral("-0 (--null) goes with --files-from"));
    if (parser.isSet(filesFromOption)) {
        QString error;
        for (const QString &from : parser.values(filesFromOption)) {
            if (!readPathList(from, in, parser.isSet(nullOption), options.paths, error))
                return fail(error);
        }
    }
    if (options.paths.isEmpty())
        return fail(QStringLiteral("no PATH given"));
    if (options.paths.count(QStringLiteral("-")) > 1)
        return fail(QStringLiteral("standard input can be checked once"));
    if (options.paths.contains(QStringLiteral("-")) && parser.values(filesFromOption).contains(QStringLiteral("-")))
        return fail(QStringLiteral("standard input cannot hold both a list of paths and a document"));
    return {std::move(options), 0};
}

} // namespace vardenix
