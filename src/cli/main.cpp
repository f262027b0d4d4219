#include "cli/CheckCommand.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>

int main(int argc, char *argv[])
{
    // A file-size limit makes a too-large write fail with its own reason
    // instead of ending the program, so a record file is never left cut off.
    std::signal(SIGXFSZ, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vardenix-check"));
    // Output goes out in large blocks; the order of lines is kept.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return vardenix::runCheckCommand(arguments, stdin, stdout, stderr);
}
