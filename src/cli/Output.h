#pragma once

#include <QByteArray>
#include <QString>

#include <cstdio>

namespace vardenix {

// Text for the terminal, in the locale's encoding.
void print(std::FILE *stream, const QString &text);
void printBytes(std::FILE *stream, const QByteArray &bytes);

} // namespace vardenix
