/*
 * Reads the window program's arguments into a WindowCommandLine in a single pass. Help and version
 * end the reading at once. Qt's own options are passed over, with their values. "--" switches
 * option reading off, and any other dash argument is a usage error. What remains are paths or
 * file: URLs, each made absolute against the working folder and kept in the order given.
 */
#include "app/CommandLine.h"

#include "paths/NativePath.h"
#include "paths/FilePath.h"

#include <QUrl>

namespace vardenix {

namespace {

// The options every Qt program understands, with and without a value.
const QStringList kToolkitOptionsWithValue = {
    QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),   QStringLiteral("qwindowgeometry"),    QStringLiteral("geometry"),
    QStringLiteral("qwindowtitle"), QStringLiteral("title"),          QStringLiteral("qwindowicon"),
    QStringLiteral("icon"),     QStringLiteral("style"),              QStringLiteral("stylesheet"),
    QStringLiteral("session"),  QStringLiteral("display"),            QStringLiteral("name"),
    QStringLiteral("qmljsdebugger"),
};
const QStringList kToolkitFlags = {
    QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"), QStringLiteral("dograb"),
    QStringLiteral("sync"),
};

// Strips every leading dash and everything from the first '=' on, so "--style=fusion" and "-style"
// both give "style".
QString optionName(const QString &argument)
{
    QString name = argument;
    while (name.startsWith(QLatin1Char('-')))
        name.remove(0, 1);
    return name.section(QLatin1Char('='), 0, 0);
}

// A lone "-" or "--" never counts as a toolkit option: "--" must reach the parser's own test, and
// "-" is read as a path.
bool isToolkitOption(const QString &argument)
{
    if (!argument.startsWith(QLatin1Char('-')) || argument == QLatin1String("-") || argument == QLatin1String("--"))
        return false;
    const QString name = optionName(argument);
    return kToolkitOptionsWithValue.contains(name) || kToolkitFlags.contains(name);
}

} // namespace

QString windowHelpText()
{
    return QStringLiteral(
        "Usage: vardenix [OPTION]... [FILE|FOLDER]...\n"
        "Checks many XML files for well-formedness in one go.\n"
        "\n"
        "Files and folders named here join the file queue when the window opens, as if\n"
        "they had been dropped on it: a folder is searched to any depth for every file\n"
        "(names beginning with \"~\" skipped, hidden folders not searched).\n"
        "\n"
        "Options:\n"
        "  -h, --help     Show this help and exit.\n"
        "  -V, --version  Show the version and exit.\n"
        "\n"
        "vardenix-check checks the same way from the command line.\n");
}

WindowCommandLine parseWindowCommandLine(const QStringList &arguments, const QString &workingFolder)
{
    WindowCommandLine result;
    const FilePath base = FilePath::fromText(workingFolder);
    // False once "--" has been seen; from then on every argument, even "-h", is read as a path.
    bool options = true;
    // Set when the previous argument was a toolkit option that takes a value in the next argument:
    // "-style fusion a.xml" passes over "fusion" and queues only a.xml.
    bool skipValue = false;
    for (const QString &argument : arguments) {
        if (skipValue) {
            skipValue = false;
            continue;
        }
        if (options && argument == QLatin1String("--")) {
            options = false;
            continue;
        }
        // Returning at once means nothing after it is looked at: "-h --bogus" shows the help, not
        // an error.
        if (options && (argument == QLatin1String("-h") || argument == QLatin1String("--help"))) {
            result.action = WindowCommandLine::ShowHelp;
            return result;
        }
        if (options && (argument == QLatin1String("-V") || argument == QLatin1String("--version"))) {
            result.action = WindowCommandLine::ShowVersion;
            return result;
        }
        if (options && isToolkitOption(argument)) {
            // Qt's own (-platform NAME, -style NAME, ...): Qt takes them
            // away itself; when read before it has, so is their value.
            if (!argument.contains(QLatin1Char('=')) && kToolkitOptionsWithValue.contains(optionName(argument)))
                skipValue = true;
            continue;
        }
        // The size test lets a lone "-" through as a path.
        if (options && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            result.action = WindowCommandLine::UsageError;
            result.error = QStringLiteral("unknown option '%1'").arg(argument);
            return result;
        }
        // An empty argument is dropped, not queued.
        if (argument.isEmpty())
            continue;
        QString path = argument;
        // A URL that is not a local file (another scheme or a remote host) stops the whole reading
        // with a usage error.
        if (argument.startsWith(QLatin1String("file:"))) {
            const QUrl url(argument);
            if (!url.isLocalFile()) {
                result.action = WindowCommandLine::UsageError;
                result.error = QStringLiteral("'%1' is not a local file").arg(argument);
                return result;
            }
            path = localPathOfUrl(url);
        }
        // Relative paths are resolved against the working folder, not against the process's
        // current folder.
        path = FilePath::fromText(path).absolute(base).text();
        result.paths.append(path);
    }
    return result;
}

} // namespace vardenix
