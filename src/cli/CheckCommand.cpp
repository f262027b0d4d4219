#include "cli/CheckCommand.h"

#include "export/RecordFormat.h"
#include "lists/AddFolder.h"
#include "platform/Platform.h"
#include "validate/DocumentCheck.h"
#include "validate/XmlParser.h"

#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>



#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace vardenix {

namespace {

// The platform for a program without windows: no dialogs, nothing to yield to.
class HeadlessPlatform : public Platform
{
public:
    int messageBox(const QString &, int, const QString &) override { return MsgBox::Cancel; }
    QString inputBox(const QString &, const QString &, const QString &) override { return {}; }
    QStringList openFileNames(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString saveFileName(QWidget *, const QString &, const QString &, const QString &) override { return {}; }
    QString chooseFolder(QWidget *, const QString &) override { return {}; }
    bool startProcess(const QString &, const QStringList &) override { return false; }
    bool openUrl(const QUrl &) override { return false; }
    QString getSetting(const QString &, const QString &, const QString &, const QString &defaultValue) override
    {
        return defaultValue;
    }
    void saveSetting(const QString &, const QString &, const QString &, const QString &) override {}
    void doEvents() override {}
    void pause(int ms) override { QThread::msleep(static_cast<unsigned long>(std::max(ms, 0))); }
    qint64 clockMs() override
    {
        static QElapsedTimer clock = [] {
            QElapsedTimer t;
            t.start();
            return t;
        }();
        return clock.elapsed();
    }
    void endApplication() override { m_ended = true; }
    bool hasEnded() const override { return m_ended; }

private:
    bool m_ended = false;
};

struct Verdict
{
    bool valid = false;
    bool folder = false; // a folder to search, not a file to report
    ParseErrorRecord record;
};

// One path's check. A path given by the user may name a folder, which is
// then searched; a hidden folder is checked like a file, as a dropped one is.
Verdict checkPath(const QString &path, bool mayBeFolder)
{
    XmlDocument document;
    Verdict v;
    v.valid = document.load(path);
    if (!v.valid) {
        if (mayBeFolder && document.isFolder() && !QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            v.folder = true;
        else
            v.record = document.parseError();
    }
    return v;
}

enum class Format { Compiler, Records, Json };

struct Options
{
    QStringList paths;
    QString pattern = QStringLiteral("*.*"); // folders: every file, as a dropped folder
    Format format = Format::Compiler;
    bool withErrors = false;
    QString validOut;
    QString invalidOut;
    int jobs = 1;
};

void print(std::FILE *stream, const QString &text)
{
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

void printBytes(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

// The reason on one line, as compilers print theirs.
QString oneLine(const QString &reason)
{
    QString text = reason;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.simplified();
}

QString compilerLine(const QString &path, const ParseErrorRecord &r)
{
    if (r.line <= 0)
        return QStringLiteral("%1: error: %2\n").arg(path, oneLine(r.reason));
    return QStringLiteral("%1:%2:%3: error: %4\n").arg(path).arg(r.line).arg(r.linepos).arg(oneLine(r.reason));
}

QByteArray jsonLine(const QString &path, const Verdict &v)
{
    QJsonObject o;
    o.insert(QStringLiteral("path"), path);
    o.insert(QStringLiteral("valid"), v.valid);
    o.insert(QStringLiteral("errorCode"), v.record.errorCode);
    o.insert(QStringLiteral("reason"), v.record.reason);
    o.insert(QStringLiteral("line"), v.record.line);
    o.insert(QStringLiteral("linepos"), v.record.linepos);
    o.insert(QStringLiteral("filepos"), v.record.filepos);
    o.insert(QStringLiteral("srcText"), v.record.srcText);
    o.insert(QStringLiteral("url"), v.valid ? path : v.record.url);
    return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
}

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

// Checks every path, `jobs` at a time, and hands each verdict to `report`
// in the order of `paths`, whatever order the checks finish in.
template<typename Report>
void checkInOrder(const QStringList &paths, int jobs, bool mayBeFolders, Report &&report)
{
    const qsizetype count = paths.size();
    if (jobs <= 1 || count < 2) {
        for (qsizetype i = 0; i < count; ++i) {
            Verdict v = checkPath(paths.at(i), mayBeFolders);
            report(i, v);
        }
        return;
    }
    // Workers take the paths in small runs, so that handing results over
    // costs one wake-up per run rather than one per file.
    const qsizetype run = std::clamp<qsizetype>(count / (static_cast<qsizetype>(jobs) * 16), 1, 64);
    std::vector<Verdict> verdicts(static_cast<size_t>(count));
    std::vector<char> finished(static_cast<size_t>(count), 0);
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<qsizetype> next{0};
    std::vector<std::thread> workers;
    const int threads = static_cast<int>(std::min<qsizetype>(jobs, count));
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&] {
            for (;;) {
                const qsizetype first = next.fetch_add(run);
                if (first >= count)
                    return;
                const qsizetype last = std::min(first + run, count);
                for (qsizetype i = first; i < last; ++i)
                    verdicts[static_cast<size_t>(i)] = checkPath(paths.at(i), mayBeFolders);
                {
                    std::lock_guard lock(mutex);
                    for (qsizetype i = first; i < last; ++i)
                        finished[static_cast<size_t>(i)] = 1;
                }
                ready.notify_one();
            }
        });
    }
    for (qsizetype i = 0; i < count; ++i) {
        {
            std::unique_lock lock(mutex);
            ready.wait(lock, [&] { return finished[static_cast<size_t>(i)] != 0; });
        }
        report(i, verdicts[static_cast<size_t>(i)]);
        verdicts[static_cast<size_t>(i)] = Verdict{};
    }
    for (std::thread &w : workers)
        w.join();
}

// A record file named on the command line, written in place only when complete.
class RecordSink
{
public:
    RecordSink(const QString &fileName, std::FILE *fallback) : m_fallback(fallback)
    {
        if (!fileName.isEmpty()) {
            m_file = std::make_unique<QSaveFile>(fileName);
            m_ok = m_file->open(QIODevice::WriteOnly);
        }
    }
    bool ok() const { return m_ok; }
    QString errorString() const { return m_file ? m_file->errorString() : QString(); }
    bool toStandardOutput() const { return !m_file; }
    void add(const QString &record)
    {
        const QByteArray bytes = encodeRecord(record);
        if (m_file)
            m_ok = m_ok && m_file->write(bytes) == bytes.size();
        else
            m_pending.append(bytes);
    }
    bool finish()
    {
        if (m_file)
            return m_ok && m_file->commit();
        printBytes(m_fallback, m_pending);
        return true;
    }

private:
    std::FILE *m_fallback;
    std::unique_ptr<QSaveFile> m_file;
    QByteArray m_pending;
    bool m_ok = true;
};

const char kUsage[] = "Usage: vardenix-check [options] PATH...\n";

} // namespace

int runCheckCommand(const QStringList &arguments, std::FILE *in, std::FILE *out, std::FILE *err)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Checks XML files for well-formedness, with the same verdicts and error records as the Vardenix "
        "window.\nEach PATH is a file, checked as it is, or a folder, whose whole tree is searched (names "
        "beginning with \"~\" skipped, hidden folders not searched).\n\nExit status: 0 every file is valid, "
        "1 at least one is invalid or a folder could not be read, 2 a usage error or no file found."));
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

    const auto usageError = [&](const QString &message) {
        print(err, QStringLiteral("vardenix-check: %1\n").arg(message));
        print(err, QString::fromLatin1(kUsage) + QStringLiteral("Try 'vardenix-check --help' for more.\n"));
        return 2;
    };

    if (!parser.parse(QStringList{QStringLiteral("vardenix-check")} + arguments))
        return usageError(parser.errorText());
    if (parser.isSet(helpOption)) {
        print(out, parser.helpText());
        return 0;
    }
    if (parser.isSet(versionOption)) {
        print(out, QStringLiteral("vardenix-check %1 (libxml2 %2)\n")
                       .arg(QStringLiteral(VARDENIX_VERSION), libxmlVersion()));
        return 0;
    }

    Options options;
    options.paths = parser.positionalArguments();
    if (parser.isSet(extOption)) {
        const QString ext = parser.value(extOption);
        if (ext.isEmpty())
            return usageError(QStringLiteral("--ext needs an extension, such as xml or *"));
        options.pattern = QStringLiteral("*.") + ext;
    }
    const bool records = parser.isSet(recordsOption);
    const bool json = parser.isSet(jsonOption);
    if (records && json)
        return usageError(QStringLiteral("--records and --json cannot be used together"));
    if (!records && (parser.isSet(errorsOption) || parser.isSet(validOutOption) || parser.isSet(invalidOutOption)))
        return usageError(QStringLiteral("--errors, --valid-out and --invalid-out go with --records"));
    options.format = records ? Format::Records : json ? Format::Json : Format::Compiler;
    options.withErrors = parser.isSet(errorsOption);
    options.validOut = parser.value(validOutOption);
    options.invalidOut = parser.value(invalidOutOption);
    options.jobs = QThread::idealThreadCount();
    if (parser.isSet(jobsOption)) {
        bool ok = false;
        options.jobs = parser.value(jobsOption).toInt(&ok);
        if (!ok || options.jobs < 1 || options.jobs > 1024)
            return usageError(QStringLiteral("-j needs a number of jobs from 1 to 1024, not '%1'").arg(parser.value(jobsOption)));
    }
    if (parser.isSet(filesFromOption)) {
        QString error;
        for (const QString &from : parser.values(filesFromOption)) {
            if (!readPathList(from, in, options.paths, error))
                return usageError(error);
        }
    }
    if (options.paths.isEmpty())
        return usageError(QStringLiteral("no PATH given"));

    QElapsedTimer timer;
    timer.start();

    RecordSink validSink(options.validOut, out);
    RecordSink invalidSink(options.invalidOut, out);
    if (options.format == Format::Records) {
        if (!validSink.ok())
            return usageError(QStringLiteral("cannot write %1: %2").arg(options.validOut, validSink.errorString()));
        if (!invalidSink.ok())
            return usageError(QStringLiteral("cannot write %1: %2").arg(options.invalidOut, invalidSink.errorString()));
    }

    const auto reportFile = [&](const QString &path, const Verdict &v) {
        switch (options.format) {
        case Format::Compiler:
            if (!v.valid)
                print(out, compilerLine(path, v.record));
            break;
        case Format::Json:
            printBytes(out, jsonLine(path, v));
            break;
        case Format::Records:
            if (v.valid)
                validSink.add(path);
            else
                invalidSink.add(options.withErrors ? path + QStringLiteral(" - ") + failureDescription(v.record)
                                                   : path);
            break;
        }
    };

    // The paths as given: files are checked as they are; a folder is searched
    // when its turn comes, and its files are checked in the order walked.
    HeadlessPlatform platform;
    ScanProblems problems;
    qsizetype valid = 0;
    qsizetype invalid = 0;
    checkInOrder(options.paths, options.jobs, true, [&](qsizetype i, const Verdict &v) {
        QString path = options.paths.at(i);
        if (!v.folder) {
            v.valid ? ++valid : ++invalid;
            reportFile(path, v);
            return;
        }
        while (path.size() > 1 && path.endsWith(QLatin1Char('/')))
            path.chop(1);
        QStringList files;
        const qsizetype before = problems.folders.size();
        addFolderTree(platform, path, options.pattern, problems, [&](const QString &f) { files.append(f); });
        for (qsizetype k = before; k < problems.folders.size(); ++k) {
            const auto &[folder, reason] = problems.folders.at(k);
            print(err, QStringLiteral("%1: error: the folder could not be read (%2); its files were not checked\n")
                           .arg(folder, reason));
        }
        checkInOrder(files, options.jobs, false, [&](qsizetype j, const Verdict &fileVerdict) {
            fileVerdict.valid ? ++valid : ++invalid;
            reportFile(files.at(j), fileVerdict);
        });
    });
    if (valid + invalid == 0) {
        print(err, QStringLiteral("vardenix-check: no file found to check\n"));
        return 2;
    }
    int status = invalid > 0 || !problems.folders.isEmpty() ? 1 : 0;
    if (options.format == Format::Records) {
        if (!validSink.finish() || !invalidSink.finish()) {
            print(err, QStringLiteral("vardenix-check: the record files could not be written\n"));
            status = 2;
        }
    }
    std::fflush(out);
    print(err, QStringLiteral("vardenix-check: %1 files checked, %2 valid, %3 invalid, %4 s\n")
                   .arg(valid + invalid)
                   .arg(valid)
                   .arg(invalid)
                   .arg(timer.nsecsElapsed() / 1e9, 0, 'f', 2));
    return status;
}

} // namespace vardenix
