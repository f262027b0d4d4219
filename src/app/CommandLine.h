#pragma once

#include <QString>
#include <QStringList>

namespace vardenix {

// What the window program was asked on its command line.
struct WindowCommandLine
{
    enum Action { Run, ShowHelp, ShowVersion, UsageError };
    Action action = Run;
    // Files and folders to queue when the window opens, as absolute paths.
    QStringList paths;
    QString error;
};

// Reads the arguments after the program name: --help and --version, and
// the files and folders to queue (paths relative to `workingFolder`, or
// file: URLs, as a file manager passes them). "--" ends the options.
WindowCommandLine parseWindowCommandLine(const QStringList &arguments, const QString &workingFolder);

// The text --help prints.
QString windowHelpText();

} // namespace vardenix
