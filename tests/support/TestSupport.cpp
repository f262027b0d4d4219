/*
 * Supports tests that need files on disk and child programs: writeTestFile makes a fixture file
 * together with its folders, and runProgram runs a program to its end and returns its exit code
 * and both outputs. runProgram applies a ProgramSetup field by field and leaves Qt's defaults in
 * place for empty fields. It closes standard input after writing any input, so that a program
 * reading to its end can finish.
 */
#include "TestSupport.h"

#include <sys/resource.h>

namespace vardenix::test {

QString writeTestFile(const QString &root, const QString &relative, const QByteArray &content)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        qFatal("cannot write the test file %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return path;
}

ProgramRun runProgram(const QString &program, const QStringList &arguments, const ProgramSetup &setup)
{
    QProcess process;
    if (!setup.workingFolder.isEmpty())
        process.setWorkingDirectory(setup.workingFolder);
    if (!setup.environment.isEmpty())
        process.setProcessEnvironment(setup.environment);
    if (setup.fileSizeLimit >= 0) {
        const rlim_t limit = static_cast<rlim_t>(setup.fileSizeLimit);
        // The modifier runs in the child before the program starts, so only the child gets the
        // limit; the hard limit stays as it was.
        process.setChildProcessModifier([limit] {
            rlimit current {};
            ::getrlimit(RLIMIT_FSIZE, &current);
            current.rlim_cur = limit;
            ::setrlimit(RLIMIT_FSIZE, &current);
        });
    }
    if (setup.prefix.isEmpty())
        process.start(program, arguments);
    else
        process.start(setup.prefix.first(), setup.prefix.mid(1) + QStringList{program} + arguments);
    process.waitForStarted();
    if (!setup.input.isEmpty())
        process.write(setup.input);
    process.closeWriteChannel();
    process.waitForFinished(60000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

} // namespace vardenix::test
