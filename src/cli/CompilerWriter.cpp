#include "cli/Output.h"
#include "cli/ReportWriter.h"

namespace vardenix {

namespace {

// The reason on one line, as compilers print theirs.
QString oneLine(const QString &reason)
{
    QString text = reason;
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return text.simplified();
}

// `PATH:LINE:COLUMN: error: REASON` for each invalid file, as compilers
// print errors; nothing for a valid one.
class CompilerWriter : public ReportWriter
{
public:
    explicit CompilerWriter(std::FILE *out) : m_out(out) {}

    void file(const QString &path, const Verdict &v) override
    {
        if (v.valid)
            return;
        const ParseErrorRecord &r = v.record;
        if (r.line <= 0)
            print(m_out, QStringLiteral("%1: error: %2\n").arg(path, oneLine(r.reason)));
        else
            print(m_out, QStringLiteral("%1:%2:%3: error: %4\n").arg(path).arg(r.line).arg(r.linepos).arg(oneLine(r.reason)));
    }

private:
    std::FILE *m_out;
};

} // namespace

std::unique_ptr<ReportWriter> makeCompilerWriter(std::FILE *out)
{
    return std::make_unique<CompilerWriter>(out);
}

} // namespace vardenix
