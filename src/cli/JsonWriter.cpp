#include "cli/Output.h"
#include "cli/ReportWriter.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace vardenix {

namespace {

// One JSON object a line for every file, valid or not, with the whole record.
class JsonWriter : public ReportWriter
{
public:
    explicit JsonWriter(std::FILE *out) : m_out(out) {}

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
        printBytes(m_out, QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n');
    }

private:
    std::FILE *m_out;
};

} // namespace

std::unique_ptr<ReportWriter> makeJsonWriter(std::FILE *out)
{
    return std::make_unique<JsonWriter>(out);
}

} // namespace vardenix
