#include "cli/ReportWriter.h"

#include "paths/NameText.h"

namespace vardenix {

namespace {

// `PATH:LINE:COLUMN: error: REASON` for each invalid file, as compilers
// print errors (bold place, red "error:" on a terminal); nothing for a valid one.
class CompilerWriter : public ReportWriter
{
public:
    explicit CompilerWriter(const ReportContext &context) : m_out(context.out), m_color(context.color) {}

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        const ParseErrorRecord &r = result.record();
        QByteArray place = lineName(result.path);
        if (r.line > 0)
            place += ':' + QByteArray::number(r.line) + ':' + QByteArray::number(r.linepos);
        place += ':';
        QByteArray line;
        if (m_color)
            line = "\x1b[1m" + place + "\x1b[0m \x1b[1;31merror:\x1b[0m ";
        else
            line = place + " error: ";
        m_out.write(line + lineText(oneLine(r.reason)) + '\n');
    }

private:
    ReportStream &m_out;
    bool m_color;
};

} // namespace

extern const ReportFormat compilerFormat;
const ReportFormat compilerFormat{
    "compiler", "PATH:LINE:COLUMN: error: REASON for each invalid file, as compilers print errors (the default)",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<CompilerWriter>(context); }};

} // namespace vardenix
