#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class QUrl;

namespace vardenix {

// A file name on Linux is a string of bytes, and need not be valid UTF-8
// (archives unpacked from older systems). Paths travel through the program
// as text: what is valid UTF-8 becomes its characters, and every other byte
// becomes one lone surrogate, U+DC80 to U+DCFF, which no real text holds.
// So the text goes back to the very same bytes wherever a path is opened,
// handed to another program or written out.
QString pathFromNative(QByteArrayView bytes);
QByteArray nativePath(const QString &path);

// The local path a file: URL names, with percent-encoded bytes that are not
// UTF-8 kept as the bytes they are.
QString localPathOfUrl(const QUrl &url);

// The file: URL of a local path, its bytes percent-encoded as they are.
QUrl urlOfLocalPath(const QString &path);

// True when the text holds a byte that was not UTF-8.
bool hasUndecodedBytes(const QString &path);

// Appends one code point to `out` as UTF-8.
void appendUtf8(QByteArray &out, char32_t cp);

} // namespace vardenix
