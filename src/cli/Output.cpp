#include "cli/Output.h"

namespace vardenix {

void print(std::FILE *stream, const QString &text)
{
    printBytes(stream, text.toLocal8Bit());
}

void printBytes(std::FILE *stream, const QByteArray &bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
}

} // namespace vardenix
