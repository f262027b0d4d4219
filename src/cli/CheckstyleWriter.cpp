#include "cli/ReportWriter.h"

#include <QHash>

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
            // Indexed by failureKindIndex, so the order here must follow that function's kinds;
            // the error code is appended, so code 1845 of a Valid failure gives the source
            // "vardenix.Valid.1845".
            static const char *const sources[] = {"vardenix.WellFormed.", "vardenix.Valid.", "vardenix.SchemaUsable."};
            const QLatin1String source(sources[failureKindIndex(result.verdict)]);
            // A book's errors in its chapters go under each chapter's name,
            // with the chain of includes in the message.
            QStringList files{result.path};
            QHash<QString, QString> errors;
            for (const ParseErrorRecord &r : result.errors) {
                const QString &file = fileOf(result, r);
                if (!files.contains(file))
                    files.append(file);
                const QString chain = r.includedFrom.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(r.includedFrom);
                // qMax writes a negative line or column as 0.
                errors[file] += QLatin1String("    <error line=\"") + QString::number(qMax(r.line, 0))
                                + QLatin1String("\" column=\"") + QString::number(qMax(r.linepos, 0))
                                + QLatin1String("\" severity=\"error\" message=\"") + xmlText(oneLine(r.reason) + chain, true)
                                + QLatin1String("\" source=\"") + source + QString::number(r.errorCode)
                                + QLatin1String("\"/>\n");
            }
            // The text about errors beyond the recorded ones goes under the checked file as a
            // warning, its source ending in "More".
            if (const QString more = moreErrorsText(result); !more.isEmpty())
                errors[result.path] += QLatin1String("    <error line=\"0\" severity=\"warning\" message=\"")
                                       + xmlText(more, true) + QLatin1String("\" source=\"") + source
                                       + QLatin1String("More\"/>\n");
            // The checked file keeps its element even when every error belongs to an included
            // file; it then holds no error.
            entry += QLatin1String(">\n") + errors.value(result.path) + QLatin1String("  </file>\n");
            // Starts at 1 because index 0 is result.path, already written above.
            for (qsizetype i = 1; i < files.size(); ++i)
                entry += QLatin1String("  <file name=\"") + xmlText(files.at(i), true) + QLatin1String("\">\n")
                         + errors.value(files.at(i)) + QLatin1String("  </file>\n");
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
