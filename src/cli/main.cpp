#include "cli/CheckCommand.h"
#include "export/ResultFile.h"
#include "paths/NativePath.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // A file-size limit makes a too-large write fail with its own reason
    // instead of ending the program, so a record file is never left cut off.
    std::signal(SIGXFSZ, SIG_IGN);
    // Ended by a signal, the run leaves no temporary file behind.
    vardenix::removeTemporaryFilesOnTermination();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vardenix-check"));
    // Output goes out in large blocks; the order of lines is kept.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // The arguments as the system gave them: a path that is not UTF-8 keeps its bytes.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(vardenix::pathFromNative(argv[i]));
    return vardenix::runCheckCommand(arguments, stdin, stdout, stderr);
}
