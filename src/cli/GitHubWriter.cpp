#include "cli/ReportWriter.h"

#include "paths/NameText.h"

namespace vardenix {

namespace {

// The escaping of GitHub's workflow commands: in the message, "%", CR and
// LF; in a property also ":" and ",".
QByteArray escapeData(QByteArray text)
{
    text.replace('%', "%25");
    text.replace('\r', "%0D");
    text.replace('\n', "%0A");
    return text;
}

QByteArray escapeProperty(const QByteArray &text)
{
    QByteArray out = escapeData(text);
    out.replace(':', "%3A");
    out.replace(',', "%2C");
    return out;
}

// One `::error file=…,line=…,col=…::reason` workflow command per error of
// an invalid file: GitHub Actions shows each as an annotation on the file.
class GitHubWriter : public ReportWriter
{
public:
    explicit GitHubWriter(const ReportContext &context) : m_out(context.out) {}

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        const QByteArray title = failureKind(result.verdict).title;
        for (const ParseErrorRecord &r : result.errors) {
            QByteArray command = "::error file=" + escapeProperty(lineName(fileOf(result, r)));
            if (r.line > 0) {
                command += ",line=" + QByteArray::number(r.line);
                if (r.linepos > 0)
                    command += ",col=" + QByteArray::number(r.linepos);
            }
            command += ",title=" + escapeProperty(title + " (error " + QByteArray::number(r.errorCode) + ")");
            const QString chain = r.includedFrom.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.includedFrom);
            m_out.write(command + "::" + escapeData(lineText(oneLine(r.reason) + chain)) + '\n');
        }
        if (const QString more = moreErrorsText(result); !more.isEmpty())
            m_out.write("::warning file=" + escapeProperty(lineName(result.path)) + "::" + escapeData(more.toUtf8()) + '\n');
    }

private:
    ReportStream &m_out;
};

} // namespace

extern const ReportFormat githubFormat;
const ReportFormat githubFormat{
    "github", "a workflow command for each invalid file: annotations in GitHub Actions",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<GitHubWriter>(context); }};

} // namespace vardenix
