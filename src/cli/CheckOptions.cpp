#include "cli/CheckOptions.h"

#include "check/XmlParser.h"
#include "cli/Output.h"

#include <QCommandLineParser>
#include <QFile>
#include <QThread>

namespace vardenix {

namespace {

const char kUsage[] = "Usage: vardenix-check [options] PATH...\n";

// Reads one path a line; a CR before the line feed is dropped, empty lines skipped.
bool readPathList(const QString &from, std::FILE *in, QStringList &paths, QString &error)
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
    while (!file.atEnd()) {
        QByteArray line = file.readLine();
        if (line.endsWith('\n'))
            line.chop(1);
        if (line.endsWith('\r'))
            line.chop(1);
        if (!line.isEmpty())
            paths.append(QFile::decodeName(line));
    }
    return true;
}

} // namespace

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
    parser.setApplicationDescription(QStringLiteral(
        "Checks XML files for well-formedness, with the same verdicts and error records as the Vardenix "
        "window.\nEach PATH is a file, checked as it is, or a folder, whose whole tree is searched (names "
        "beginning with \"~\" skipped, hidden folders not searched).\n\nExit status: 0 every file is valid, "
        "1 at least one is invalid or a folder could not be read, 2 a usage error, no file found, or a record "
        "file that could not be written (an existing one is then left as it was)."));
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption helpOption({QStringLiteral("h"), QStringLiteral("help")},
                                        QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("V"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    const QCommandLineOption extOption(QStringLiteral("ext"),
                                       QStringLiteral("In folders, check only files ending in .EXT (\"*\" for all)."),
                                       QStringLiteral("EXT"));
    const QCommandLineOption filesFromOption(QStringLiteral("files-from"),
                                             QStringLiteral("Read further paths from FILE, one a line (\"-\": standard input)."),
                                             QStringLiteral("FILE"));
    const QCommandLineOption recordsOption(QStringLiteral("records"),
                                           QStringLiteral("Write the valid and invalid lists as \"Save Results\" writes them."));
    const QCommandLineOption errorsOption(QStringLiteral("errors"),
                                          QStringLiteral("With --records: add the failure description to invalid files."));
    const QCommandLineOption validOutOption(QStringLiteral("valid-out"),
                                            QStringLiteral("With --records: write the valid list to FILE."),
                                            QStringLiteral("FILE"));
    const QCommandLineOption invalidOutOption(QStringLiteral("invalid-out"),
                                              QStringLiteral("With --records: write the invalid list to FILE."),
                                              QStringLiteral("FILE"));
    const QCommandLineOption jsonOption(QStringLiteral("json"),
                                        QStringLiteral("Write one JSON object a line for every file."));
    const QCommandLineOption jobsOption({QStringLiteral("j"), QStringLiteral("jobs")},
                                        QStringLiteral("Check N files at once (default: the number of cores)."),
                                        QStringLiteral("N"));
    parser.addOptions({helpOption, versionOption, extOption, filesFromOption, recordsOption, errorsOption,
                       validOutOption, invalidOutOption, jsonOption, jobsOption});
    parser.addPositionalArgument(QStringLiteral("PATH"), QStringLiteral("Files and folders to check."),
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
    if (parser.isSet(extOption)) {
        const QString ext = parser.value(extOption);
        if (ext.isEmpty())
            return fail(QStringLiteral("--ext needs an extension, such as xml or *"));
        options.pattern = QStringLiteral("*.") + ext;
    }
    const bool records = parser.isSet(recordsOption);
    const bool json = parser.isSet(jsonOption);
    if (records && json)
        return fail(QStringLiteral("--records and --json cannot be used together"));
    if (!records && (parser.isSet(errorsOption) || parser.isSet(validOutOption) || parser.isSet(invalidOutOption)))
        return fail(QStringLiteral("--errors, --valid-out and --invalid-out go with --records"));
    options.format = records ? ReportFormat::Records : json ? ReportFormat::Json : ReportFormat::Compiler;
    options.withErrors = parser.isSet(errorsOption);
    options.validOut = parser.value(validOutOption);
    options.invalidOut = parser.value(invalidOutOption);
    options.jobs = QThread::idealThreadCount();
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        options.jobs = parser.value(jobsOption).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > 1024)
            return fail(QStringLiteral("-j needs a number of jobs from 1 to 1024, not '%1'").arg(parser.value(jobsOption)));
    }
    if (parser.isSet(filesFromOption)) {
        QString error;
        for (const QString &from : parser.values(filesFromOption)) {
            if (!readPathList(from, in, options.paths, error))
                return fail(error);
        }
    }
    if (options.paths.isEmpty())
        return fail(QStringLiteral("no PATH given"));
    return {std::move(options), 0};
}

} // namespace vardenix
