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

// How a path is shown to a person: a byte that was not UTF-8 as \xE9, and
// characters that would hide or disguise the name (controls, bidirectional
// formatting such as U+202E) as \n, \t, \x1B or \u202E. Line breaks are
// escaped, kept as they are, or each replaced by `mark`.
enum class LineBreaks { Escape, Keep, Mark };
QString displayPath(const QString &path, LineBreaks breaks = LineBreaks::Escape, const QString &mark = {});

// A path as a JSON string, quotes included: a byte that was not UTF-8 is
// written as the lone surrogate it became (\udce9), which JSON readers that
// handle file names (Python's surrogateescape) turn back into the byte.
QByteArray jsonString(const QString &text);

} // namespace vardenix
