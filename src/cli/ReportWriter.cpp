#include "cli/ReportWriter.h"

namespace vardenix {

std::unique_ptr<ReportWriter> makeReportWriter(const CheckOptions &options, std::FILE *out)
{
    switch (options.format) {
    case ReportFormat::Json:
        return makeJsonWriter(out);
    case ReportFormat::Records:
        return makeRecordsWriter(options, out);
    case ReportFormat::Compiler:
        break;
    }
    return makeCompilerWriter(out);
}

} // namespace vardenix
