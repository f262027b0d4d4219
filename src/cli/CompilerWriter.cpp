#include "cli/ReportWriter.h"

namespace vardenix {

namespace {

// `PATH:LINE:COLUMN: error: REASON` for each invalid file, as compilers
// print errors (bold place, red "error:" on a terminal); nothing for a valid one.
class CompilerWriter : public ReportWriter
{
public:
    explicit CompilerWriter(const ReportContext &context) : m_out(context.out), m_color(context.color) {}

    void file(const QString &path, const Verdict &v) override
    {
        if (v.valid)
            return;
        const ParseErrorRecord &r = v.record;
        QString place = escapeControls(path);
        if (r.line > 0)
            place += QLatin1Char(':') + QString::number(r.line) + QLatin1Char(':') + QString::number(r.linepos);
        place += QLatin1Char(':');
        QString line;
        if (m_color)
            line = QLatin1String("\x1b[1m") + place + QLatin1String("\x1b[0m \x1b[1;31merror:\x1b[0m ");
        else
            line = place + QLatin1String(" error: ");
        m_out.write(line + oneLine(r.reason) + QLatin1Char('\n'));
    }

private:
    ReportStream &m_out;
    bool m_color;
};

} // namespace

std::unique_ptr<ReportWriter> makeCompilerWriter(const ReportContext &context)
{
    return std::make_unique<CompilerWriter>(context);
}

} // namespace vardenix
