#include "app/CommandLine.h"
#include "app/Form1.h"
#include "run/WorkerProcess.h"
#include "check/XmlParser.h"
#include "export/ResultFile.h"
#include "paths/NativePath.h"
#include "paths/FilePath.h"
#include "qtplatform/QtPlatform.h"
#include "run/ProgramSetup.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QStringList argumentsOf(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(vardenix::pathFromNative(argv[i]));
    return arguments;
}

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace

int main(int argc, char *argv[])
{
    // The window's checking processes are made by fork() from a copy of
    // this program taken now, while it has no thread but this one: they
    // start with everything loaded, at every "Start Checking" (with
    // VARDENIX_CHECK_PROCESSES=0, for diagnosis, the window's own threads
    // check the files).
    const bool checkProcesses = vardenix::checkProcessesWanted();
    vardenix::prepareProgramForRuns(checkProcesses);
    // Ended by a signal while a list is saved, the window leaves no
    // temporary file behind, and a list written in place whole.
    vardenix::removeTemporaryFilesOnTermination();

    // --help and --version are answered before the window system is
    // touched, so that they work without a display.
    const vardenix::WindowCommandLine early = vardenix::parseWindowCommandLine(argumentsOf(argc, argv), QString());
    if (early.action == vardenix::WindowCommandLine::ShowHelp) {
        print(stdout, vardenix::windowHelpText());
        return 0;
    }
    if (early.action == vardenix::WindowCommandLine::ShowVersion) {
        print(stdout, QStringLiteral("vardenix %1\n").arg(QStringLiteral(VARDENIX_VERSION)));
        return 0;
    }
    if (early.action == vardenix::WindowCommandLine::UsageError) {
        print(stderr, QStringLiteral("vardenix: %1\nTry 'vardenix --help' for more.\n").arg(early.error));
        return 2;
    }

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Vardenix"));
    QApplication::setOrganizationName(QStringLiteral("Tallowmere"));
    QApplication::setApplicationVersion(QStringLiteral(VARDENIX_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("example.vardenix.Vardenix"));
    // Qt's own options (-platform, -style, ...) are gone from the arguments now.
    const QStringList arguments = argumentsOf(argc, argv);
    const vardenix::WindowCommandLine commandLine =
        vardenix::parseWindowCommandLine(arguments, vardenix::FilePath::workingFolder().text());
    vardenix::initXmlParser();

    vardenix::QtPlatform platform;
    vardenix::Form1::Options options;
    options.checkProcesses = checkProcesses;
    vardenix::Form1 window(platform, options);
    if (platform.hasEnded())
        return 0;
    window.show();
    window.queueAsDropped(commandLine.paths);
    const int status = QApplication::exec();
    // The window is gone and every handler has returned; nothing is left to
    // save (settings reach the disk as they change). The program ends now,
    // without taking apart lists of a million items and a window nobody
    // sees any more.
    std::fflush(nullptr);
    vardenix::stopWorkerLauncher();
    std::_Exit(status);
}
