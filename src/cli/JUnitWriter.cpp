#include "cli/ReportWriter.h"

#include "paths/FileSystem.h"
#include "paths/NameText.h"

#include "export/RecordFormat.h"

#include <QElapsedTimer>

#include <cerrno>
#include <cstdio>
#include <memory>

namespace vardenix {

namespace {

// JUnit XML (Jenkins, GitLab, most CI test tabs): one testsuite, one
// testcase per file, a failure with the whole record for an invalid one.
// The suite's counts come first in the file but are known last, so the test
// cases wait in a temporary file, not in memory.
class JUnitWriter : public ReportWriter
{
public:
    explicit JUnitWriter(const ReportContext &context) : m_out(context.out) { m_clock.start(); }

    bool open(QString &error) override
    {
        // The cases wait in a file without a name (the system's temporary
        // folder), which vanishes with the run whatever happens to it.
        m_cases.reset(std::tmpfile());
        if (!m_cases) {
            error = QStringLiteral("cannot make a temporary file for the report: %1").arg(systemReason(errno));
            return false;
        }
        return true;
    }

    void file(const CheckResult &result) override
    {
        ++m_tests;
        const QString name = xmlText(result.path, true);
        QString testcase = QLatin1String("  <testcase classname=\"vardenix-check\" name=\"") + name
                           + QLatin1String("\" file=\"") + name + QLatin1String("\"");
        if (result.valid()) {
            testcase += QLatin1String("/>\n");
        } else {
            ++m_failures;
            // The type says which kind of failure (a file that is not
            // well-formed keeps the parser's number); the text holds every
            // error's description.
            const ParseErrorRecord &r = result.record();
            const QString type = result.verdict == Verdict::Malformed ? QString::number(r.errorCode)
                                                                      : QLatin1String(failureKind(result.verdict).id);
            QString text;
            for (const ParseErrorRecord &e : result.errors)
                text += (text.isEmpty() ? QString() : QStringLiteral("\r\n\r\n")) + failureDescription(e);
            if (const QString more = moreErrorsText(result); !more.isEmpty())
                text += QStringLiteral("\r\n\r\n") + more;
            testcase += QLatin1String(">\n    <failure message=\"") + xmlText(oneLine(r.reason), true)
                        + QLatin1String("\" type=\"") + type + QLatin1String("\">") + xmlText(text, false)
                        + QLatin1String("</failure>\n  </testcase>\n");
        }
        const QByteArray bytes = testcase.toUtf8();
        m_ok = m_ok && std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), m_cases.get())
                           == static_cast<size_t>(bytes.size());
    }

    bool finish(QString &error) override
    {
        const QString seconds = QString::number(m_clock.elapsed() / 1000.0, 'f', 3);
        m_out.write(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                   "<testsuite name=\"vardenix-check\" tests=\"%1\" failures=\"%2\" errors=\"0\" "
                                   "skipped=\"0\" time=\"%3\">\n")
                        .arg(QString::number(m_tests), QString::number(m_failures), seconds));
        if (!m_ok || std::fflush(m_cases.get()) != 0 || std::fseek(m_cases.get(), 0, SEEK_SET) != 0) {
            error = QStringLiteral("the report's temporary file could not be written: %1").arg(systemReason(errno));
            return false;
        }
        QByteArray block(1 << 16, Qt::Uninitialized);
        while (const size_t n = std::fread(block.data(), 1, static_cast<size_t>(block.size()), m_cases.get()))
            m_out.write(block.first(static_cast<qsizetype>(n)));
        m_out.write(QByteArray("</testsuite>\n"));
        return true;
    }

private:
    ReportStream &m_out;
    struct CloseFile
    {
        void operator()(std::FILE *f) const { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, CloseFile> m_cases;
    QElapsedTimer m_clock;
    qint64 m_tests = 0;
    qint64 m_failures = 0;
    bool m_ok = true;
};

} // namespace

extern const ReportFormat junitFormat;
const ReportFormat junitFormat{
    "junit", "JUnit XML, a test case for every file (Jenkins, GitLab, most CI test tabs)",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<JUnitWriter>(context); }};

} // namespace vardenix
