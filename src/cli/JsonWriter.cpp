#include "cli/ReportWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vardenix {

namespace {

// One JSON object a line for every file, valid or not, with the whole record.
class JsonWriter : public ReportWriter
{
public:
    explicit JsonWriter(const ReportContext &context) : m_out(context.out) {}

    void file(const QString &path, const Verdict &v) override
    {
        QJsonObject o;
        o.insert(QStringLiteral("path"), path);
        o.insert(QStringLiteral("valid"), v.valid);
        o.insert(QStringLiteral("errorCode"), v.record.errorCode);
        o.insert(QStringLiteral("reason"), v.record.reason);
        o.insert(QStringLiteral("line"), v.record.line);
        o.insert(QStringLiteral("linepos"), v.record.linepos);
        o.insert(QStringLiteral("filepos"), v.record.filepos);
        o.insert(QStringLiteral("srcText"), v.record.srcText);
        o.insert(QStringLiteral("url"), v.valid ? path : v.record.url);
        m_out.write(QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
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
