#include "cli/ReportWriter.h"

#include "paths/NativePath.h"

namespace vardenix {

namespace {

// One JSON object a line for every file, valid or not, with the whole record.
class JsonWriter : public ReportWriter
{
public:
    explicit JsonWriter(const ReportContext &context) : m_out(context.out) {}

    void file(const QString &path, const Verdict &v) override
    {
        // Written by hand, keys in order, so that a file name's bytes that
        // are not UTF-8 come out as the escapes that stand for them.
        QByteArray line = "{\"errorCode\":" + QByteArray::number(v.record.errorCode);
        line += ",\"filepos\":" + QByteArray::number(v.record.filepos);
        line += ",\"line\":" + QByteArray::number(v.record.line);
        line += ",\"linepos\":" + QByteArray::number(v.record.linepos);
        line += ",\"path\":" + jsonString(path);
        line += ",\"reason\":" + jsonString(v.record.reason);
        line += ",\"srcText\":" + jsonString(v.record.srcText);
        line += ",\"url\":" + jsonString(v.valid ? path : v.record.url);
        line += v.valid ? ",\"valid\":true}\n" : ",\"valid\":false}\n";
        m_out.write(line);
    }

private:
    ReportStream &m_out;
};

} // namespace

std::unique_ptr<ReportWriter> makeJsonWriter(const ReportContext &context)
{
    return std::make_unique<JsonWriter>(context);
}

} // namespace vardenix
