#include "cli/ReportWriter.h"

#include "paths/NameText.h"

namespace vardenix {

namespace {

// `PATH:LINE:COLUMN: error: REASON` for each error of an invalid file, as
// compilers print errors (bold place, red "error:" on a terminal; no column
// where none is known); nothing for a valid one.
class CompilerWriter : public ReportWriter
{
public:
    explicit CompilerWriter(const ReportContext &context) : m_out(context.out), m_color(context.color) {}

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        for (const ParseErrorRecord &r : result.errors) {
            QByteArray place = lineName(result.path);
            if (r.line > 0) {
                place += ':' + QByteArray::number(r.line);
                if (r.linepos > 0 || result.verdict == Verdict::Malformed)
                    place += ':' + QByteArray::number(r.linepos);
            }
            write(place + ':', "error:", lineText(oneLine(r.reason)));
        }
        if (const QString more = moreErrorsText(result); !more.isEmpty())
            write(lineName(result.path) + ':', "note:", more.toUtf8());
    }

private:
    void write(const QByteArray &place, const char *label, const QByteArray &text)
    {
        QByteArray line;
        if (m_color)
            line = "\x1b[1m" + place + "\x1b[0m \x1b[1;31m" + label + "\x1b[0m ";
        else
            line = place + ' ' + label + ' ';
        m_out.write(line + text + '\n');
    }

    ReportStream &m_out;
    bool m_color;
};

} // namespace

extern const ReportFormat compilerFormat;
const ReportFormat compilerFormat{
    "compiler", "PATH:LINE:COLUMN: error: REASON for each error of an invalid file, as compilers print errors (the default)",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<CompilerWriter>(context); }};

} // namespace vardenix
