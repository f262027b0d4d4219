#include "cli/CheckCommand.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("vardenix-check"));
    // Output goes out in large blocks; the order of lines is kept.
    static char buffer[1 << 16];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return vardenix::runCheckCommand(arguments, stdin, stdout, stderr);
}
