#include "cli/ReportWriter.h"

#include "paths/NameText.h"

namespace vardenix {

namespace {

// One JSON object a line for every file, valid or not, with the whole record.
class JsonWriter : public ReportWriter
{
public:
    explicit JsonWriter(const ReportContext &context) : m_out(context.out) {}

    void file(const CheckResult &result) override
    {
        // Written by hand, keys in order, so that a file name's bytes that
        // are not UTF-8 come out as the escapes that stand for them.
        const ParseErrorRecord &r = result.record();
        QByteArray line = "{\"errorCode\":" + QByteArray::number(r.errorCode);
        line += ",\"filepos\":" + QByteArray::number(r.filepos);
        line += ",\"line\":" + QByteArray::number(r.line);
        line += ",\"linepos\":" + QByteArray::number(r.linepos);
        line += ",\"path\":" + jsonString(result.path);
        line += ",\"reason\":" + jsonString(r.reason);
        line += ",\"srcText\":" + jsonString(r.srcText);
        line += ",\"url\":" + jsonString(result.valid() ? result.path : r.url);
        line += result.valid() ? ",\"valid\":true}\n" : ",\"valid\":false}\n";
        m_out.write(line);
    }

private:
    ReportStream &m_out;
};

} // namespace

extern const ReportFormat jsonFormat;
const ReportFormat jsonFormat{
    "json", "one JSON object a line for every file, with the whole error record",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<JsonWriter>(context); }};

} // namespace vardenix
