#include "cli/ReportWriter.h"

#include "paths/NameText.h"

namespace vardenix {

namespace {

// `PATH:LINE:COLUMN: error: REASON` for each error of an invalid file, as
// compilers print errors (bold place, red "error:" on a terminal); nothing
// for a valid one. Every line has a line and a column, so that problem
// matchers, quickfix lists and compilation modes take every one: column 1
// where the record names a line alone, 1:1 where it names the file as a
// whole (a file that cannot be read, a schema that cannot be used).
class CompilerWriter : public ReportWriter
{
public:
    explicit CompilerWriter(const ReportContext &context) : m_out(context.out), m_color(context.color) {}

    void file(const CheckResult &result) override
    {
        if (result.valid())
            return;
        for (const ParseErrorRecord &r : result.errors) {
            // A malformed file's column 0 is the parser's own (before the
            // line's first character), kept as the window shows it.
            const int line = r.line > 0 ? r.line : 1;
            const int column = r.line <= 0 ? 1 : (r.linepos > 0 || result.verdict == Verdict::Malformed ? r.linepos : 1);
            const QByteArray place =
                lineName(fileOf(result, r)) + ':' + QByteArray::number(line) + ':' + QByteArray::number(column) + ':';
            write(place, "error:", lineText(oneLine(r.reason)));
            // An error in an included file: how the book reached it.
            if (!r.includedFrom.isEmpty())
                write(place, "note:", lineText(r.includedFrom));
        }
        if (const QString more = moreErrorsText(result); !more.isEmpty())
            write(lineName(result.path) + ":1:1:", "note:", more.toUtf8());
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
