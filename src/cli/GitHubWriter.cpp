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

// One `::error file=…,line=…,col=…::reason` workflow command per invalid
// file: GitHub Actions shows each as an annotation on the file.
class GitHubWriter : public ReportWriter
{
public:
    explicit GitHubWriter(const ReportContext &context) : m_out(context.out) {}

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        const ParseErrorRecord &r = result.record();
        QByteArray command = "::error file=" + escapeProperty(lineName(result.path));
        if (r.line > 0)
            command += ",line=" + QByteArray::number(r.line) + ",col=" + QByteArray::number(r.linepos);
        command += ",title=" + escapeProperty(QByteArray("XML not well-formed (error ") + QByteArray::number(r.errorCode) + ")");
        m_out.write(command + "::" + escapeData(lineText(oneLine(r.reason))) + '\n');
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
