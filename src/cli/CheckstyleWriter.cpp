#include "cli/ReportWriter.h"

#include "paths/NameText.h"

namespace vardenix {

namespace {

// The Checkstyle XML report, which many CI tools and editors read: every
// checked file, with an error for an invalid one.
class CheckstyleWriter : public ReportWriter
{
public:
    explicit CheckstyleWriter(const ReportContext &context) : m_out(context.out)
    {
        m_out.write(QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<checkstyle version=\"4.3\">\n"));
    }

    void file(const CheckResult &result) override
    {
        QString entry = QLatin1String("  <file name=\"") + xmlText(result.path, true) + QLatin1String("\"");
        if (result.valid()) {
            entry += QLatin1String("/>\n");
        } else {
            static const char *const sources[] = {"vardenix.WellFormed.", "vardenix.Valid.", "vardenix.SchemaUsable."};
            const QLatin1String source(sources[failureKindIndex(result.verdict)]);
            entry += QLatin1String(">\n");
            for (const ParseErrorRecord &r : result.errors) {
                entry += QLatin1String("    <error line=\"") + QString::number(qMax(r.line, 0))
                         + QLatin1String("\" column=\"") + QString::number(qMax(r.linepos, 0))
                         + QLatin1String("\" severity=\"error\" message=\"") + xmlText(oneLine(r.reason), true)
                         + QLatin1String("\" source=\"") + source + QString::number(r.errorCode)
                         + QLatin1String("\"/>\n");
            }
            if (const QString more = moreErrorsText(result); !more.isEmpty())
                entry += QLatin1String("    <error line=\"0\" severity=\"warning\" message=\"") + xmlText(more, true)
                         + QLatin1String("\" source=\"") + source + QLatin1String("More\"/>\n");
            entry += QLatin1String("  </file>\n");
        }
        m_out.write(entry);
    }

    bool finish(QString &) override
    {
        m_out.write(QByteArray("</checkstyle>\n"));
        return true;
    }

private:
    ReportStream &m_out;
};

} // namespace

extern const ReportFormat checkstyleFormat;
const ReportFormat checkstyleFormat{
    "checkstyle", "Checkstyle XML, which many CI tools and editors read",
    [](const ReportContext &context) -> std::unique_ptr<ReportWriter> { return std::make_unique<CheckstyleWriter>(context); }};

} // namespace vardenix
