#include "cli/ReportWriter.h"

#include "paths/NativePath.h"

namespace vardenix {

std::unique_ptr<ReportWriter> makeReportWriter(const ReportContext &context)
{
    switch (context.options.format) {
    case ReportFormat::Compiler:
        break;
    case ReportFormat::Json:
        return makeJsonWriter(context);
    case ReportFormat::Records:
        return makeRecordsWriter(context);
    case ReportFormat::GitHub:
        return makeGitHubWriter(context);
    case ReportFormat::Sarif:
        return makeSarifWriter(context);
    case ReportFormat::JUnit:
        return makeJUnitWriter(context);
    case ReportFormat::Checkstyle:
        return makeCheckstyleWriter(context);
    case ReportFormat::GitLab:
        return makeGitLabWriter(context);
    }
    return makeCompilerWriter(context);
}

QString xmlEscaped(const QString &text, bool attribute)
{
    QString out;
    out.reserve(text.size() + 16);
    for (QChar c : text) {
        const char16_t u = c.unicode();
        switch (u) {
        case u'&': out += QLatin1String("&amp;"); continue;
        case u'<': out += QLatin1String("&lt;"); continue;
        case u'>': out += QLatin1String("&gt;"); continue;
        case u'"': out += attribute ? QLatin1String("&quot;") : QLatin1String("\""); continue;
        case u'\n': out += attribute ? QLatin1String("&#10;") : QLatin1String("\n"); continue;
        case u'\r': out += QLatin1String("&#13;"); continue;
        case u'\t': out += attribute ? QLatin1String("&#9;") : QLatin1String("\t"); continue;
        default: break;
        }
        if (u < 0x20 || u == 0xfffe || u == 0xffff)
            out += QLatin1String("\\x") + QString::number(u, 16).toUpper().rightJustified(2, QLatin1Char('0'));
        else
            out += c;
    }
    // XML holds text only: a file name's byte that is not UTF-8 is written
    // as \xE9, as the window shows it.
    return hasUndecodedBytes(out) ? displayPath(out, LineBreaks::Keep) : out;
}

} // namespace vardenix
