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
        // The first error's fields stand at the top, as for a check of
        // well-formedness; a validated file adds its schema and every error.
        const ParseErrorRecord &r = result.record();
        const bool validated = !result.schema.isEmpty()
                               || (result.verdict != Verdict::Valid && result.verdict != Verdict::Malformed);
        QByteArray line = "{\"errorCode\":" + QByteArray::number(r.errorCode);
        if (validated) {
            line += ",\"errors\":[";
            for (qsizetype i = 0; i < result.errors.size(); ++i) {
                const ParseErrorRecord &e = result.errors.at(i);
                line += (i ? ",{" : "{") + QByteArray("\"errorCode\":") + QByteArray::number(e.errorCode);
                if (!e.includedFrom.isEmpty())
                    line += ",\"file\":" + jsonString(e.url);
                line += ",\"filepos\":" + QByteArray::number(e.filepos);
                if (!e.includedFrom.isEmpty())
                    line += ",\"includedFrom\":" + jsonString(e.includedFrom);
                line += ",\"line\":" + QByteArray::number(e.line);
                line += ",\"linepos\":" + QByteArray::number(e.linepos);
                line += ",\"reason\":" + jsonString(oneLine(e.reason));
                line += ",\"srcText\":" + jsonString(e.srcText) + '}';
            }
            line += ']';
        }
        if (!r.includedFrom.isEmpty())
            line += ",\"file\":" + jsonString(r.url);
        line += ",\"filepos\":" + QByteArray::number(r.filepos);
        if (!r.includedFrom.isEmpty())
            line += ",\"includedFrom\":" + jsonString(r.includedFrom);
        line += ",\"line\":" + QByteArray::number(r.line);
        line += ",\"linepos\":" + QByteArray::number(r.linepos);
        if (validated)
            line += ",\"moreErrors\":" + QByteArray::number(result.moreErrors);
        line += ",\"path\":" + jsonString(result.path);
        line += ",\"reason\":" + jsonString(oneLine(r.reason));
        if (validated)
            line += ",\"schema\":" + jsonString(result.schema);
        line += ",\"srcText\":" + jsonString(r.srcText);
        line += ",\"url\":" + jsonString(result.valid() ? result.path : r.url);
        line += result.valid() ? ",\"valid\":true" : ",\"valid\":false";
        line += ",\"verdict\":\"" + QByteArray(verdictName(result.verdict)) + '"';
        if (!result.warning.isEmpty())
            line += ",\"warning\":" + jsonString(oneLine(result.warning));
        line += "}\n";
        m_out.write(line);
    }

private:
    ReportStream &m_out;
};

} // namespace

extern const ReportFormat jsonFormat;
const ReportFormat jsonFormat{
    "json", "one JSON object a line for every file, with its verdict and whole error record",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<JsonWriter>(context); }};

} // namespace vardenix
