#include "cli/ReportWriter.h"

namespace vardenix {

namespace {

// The escaping of GitHub's workflow commands: in the message, "%", CR and
// LF; in a property also ":" and ",".
QString escapeData(const QString &text)
{
    QString out = text;
    out.replace(QLatin1Char('%'), QLatin1String("%25"));
    out.replace(QLatin1Char('\r'), QLatin1String("%0D"));
    out.replace(QLatin1Char('\n'), QLatin1String("%0A"));
    return out;
}

QString escapeProperty(const QString &text)
{
    QString out = escapeData(text);
    out.replace(QLatin1Char(':'), QLatin1String("%3A"));
    out.replace(QLatin1Char(','), QLatin1String("%2C"));
    return out;
}

// One `::error file=…,line=…,col=…::reason` workflow command per invalid
// file: GitHub Actions shows each as an annotation on the file.
class GitHubWriter : public ReportWriter
{
public:
    explicit GitHubWriter(const ReportContext &context) : m_out(context.out) {}

    void file(const QString &path, const Verdict &v) override
    {
        if (v.valid)
            return;
        const ParseErrorRecord &r = v.record;
        QString command = QLatin1String("::error file=") + escapeProperty(escapeControls(path));
        if (r.line > 0)
            command += QLatin1String(",line=") + QString::number(r.line) + QLatin1String(",col=")
                       + QString::number(r.linepos);
        command += QLatin1String(",title=") + escapeProperty(QStringLiteral("XML not well-formed (error %1)").arg(r.errorCode));
        m_out.write(command + QLatin1String("::") + escapeData(oneLine(r.reason)) + QLatin1Char('\n'));
    }

private:
    ReportStream &m_out;
};

} // namespace

std::unique_ptr<ReportWriter> makeGitHubWriter(const ReportContext &context)
{
    return std::make_unique<GitHubWriter>(context);
}

} // namespace vardenix
