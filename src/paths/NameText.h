#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

class QUrl;

namespace vardenix {

// How a file name (and the text around it) is written for each audience.
// A name may hold anything a file system allows: bytes that are not UTF-8
// (kept as lone surrogates, see NativePath.h), control characters, line
// breaks, and characters that reorder or hide text on screen. One rule
// decides what is hidden or disguising; each audience writes it its own way.
//
// Escapes, where an audience escapes: \n \r \t; other C0 controls and DEL
// as \xHH; C1 controls (U+0085, NEL, breaks lines in many tools), U+2028,
// U+2029 and bidirectional formatting (U+202E and kin) as \uHHHH; a byte
// that is not UTF-8 as \xHH where bytes cannot be written as they are.

// The window's lists: a name on one row. A line feed is \n, never the mark
// that a description's line breaks get.
QString displayName(const QString &name);

// The window's lists: the text of a failure description on one row, each
// line break shown as `mark`, everything else escaped as in displayName.
QString displayDescription(const QString &text, const QString &mark);

// A tool tip: the text with its line breaks kept, everything else escaped.
QString displayKeepingLines(const QString &text);

// The line formats (compiler, github, messages on standard error): the
// name's original bytes, with what could break or reorder a line escaped.
QByteArray lineName(const QString &name);
// A name inside a message of those formats, as text that print() turns back
// into lineName's bytes.
QString messageName(const QString &name);
// Text for one line of such a format (a reason): the same escapes, line
// breaks included, as UTF-8 (a name inside keeps its bytes).
QByteArray lineText(const QString &text);

// XML reports (JUnit, Checkstyle): markup characters as entities; in an
// attribute, line breaks and tabs as character references; characters XML
// 1.0 cannot hold, and bytes that are not UTF-8, as \xHH.
QString xmlText(const QString &text, bool attribute);

// JSON: a string, quotes included. A byte that was not UTF-8 is written as
// the lone surrogate it became (\udce9), which JSON readers that handle file
// names (Python's surrogateescape) turn back into the byte.
QByteArray jsonString(const QString &text);

// A URI reference to a name, from its bytes, percent-encoded: a relative name
// stays relative, an absolute one becomes a file: URI.
QString uriReference(const QString &name);

// The clipboard: text as its original bytes (text/plain), and the file:
// URLs of the names beside it (text/uri-list) when there are any.
struct ClipboardContent
{
    QByteArray text;
    QList<QUrl> urls;
};
ClipboardContent clipboardContent(const QString &text, const QStringList &names = {});

} // namespace vardenix
