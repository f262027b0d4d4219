#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

namespace vardenix {

// One error of a document: the seven fields of the failure description.
struct ParseErrorRecord
{
    qint32 errorCode = 0;
    QString reason;   // the parser's message, unchanged (libxml2's end in a line break)
    qint32 line = 0;
    qint32 linepos = 0;
    qint32 filepos = 0; // byte offset of the error from the start of the file
    QString srcText;  // the faulty line, without its line break, shortened when very long
    QString url;      // the location the parser was given: the path as received
    // For an error in a file that a book includes (url names that file): the
    // chain of includes, "included from ch1.xml:12, from book.xml:3".
    QString includedFrom;
};

// What a check decided about one file. Only Valid and Malformed come from
// a check for well-formedness alone; the others are validation's.
enum class Verdict : quint8 {
    Valid,         // well-formed, and valid against its schema when one was applied
    Malformed,     // not well-formed, or not readable as a document at all
    Invalid,       // well-formed, but not valid against its schema
    SchemaProblem, // well-formed; its schema could not be found, read or used
    NoSchema,      // well-formed; validation was asked for, and no schema applies
};

// The verdict's name in reports that machines read ("valid", "malformed",
// "invalid", "schema-problem", "no-schema").
const char *verdictName(Verdict verdict);

// One checked file, as the check made it: carried unchanged to the lists
// (as an item's data), the saves, every report and the item menu. Text is
// made from it where a person or a file reads it, never parsed back.
struct CheckResult
{
    // The path as it was given, in the product's form of file names (bytes
    // that are not UTF-8 kept, see paths/NativePath.h).
    QString path;
    Verdict verdict = Verdict::Valid;
    // The document's errors, first met first; empty for a valid file. A
    // malformed file has one; an invalid file up to kMaxValidityErrors, and
    // `moreErrors` counts those left out.
    QList<ParseErrorRecord> errors;
    int moreErrors = 0;
    // The schema the file was validated against (or that could not be
    // used), as the user named it or as found; empty when none.
    QString schema;
    // Set when the check itself could not be made (it ran out of memory):
    // the words for it. The verdict is then Malformed, with a record that
    // says so, for a caller that reports such a file like any other.
    QString failure;
    // What a validation left unread without its verdict depending on it
    // (the DOCTYPE's DTD of a document validated against another kind of
    // schema), in words for a warning; empty when nothing was.
    QString warning;
    // The path names a folder (the command line searches a folder it is given).
    bool folder = false;

    // Valid, or well-formed with no schema to validate against.
    bool valid() const { return verdict == Verdict::Valid || verdict == Verdict::NoSchema; }
    // The first error, which the lists and the one-line reports show; an
    // empty record for a valid file.
    const ParseErrorRecord &record() const;

    static CheckResult validFile(const QString &path);
    static CheckResult malformed(const QString &path, const ParseErrorRecord &record);
};

// Validity errors kept for one file.
inline constexpr int kMaxValidityErrors = 100;

// Numbers for failures that do not come from the parser: 0x80070000 plus the
// system's error number, so they read as negative numbers like the record's
// other system codes and never meet libxml2's own (small, positive) codes.
qint32 systemErrorCode(int errnoValue);

// The multi-line failure description of an error record, as an invalid
// file's item and its saved record give it after the path and " - ": every
// field of the record, the last the document's URL.
QString failureDescription(const ParseErrorRecord &record);
// The same up to the URL, which a list shows as a name.
QString failureDescriptionBeforeUrl(const ParseErrorRecord &record);
// The file an error is in: the included file for an error inside a book's
// include, else the checked file.
inline const QString &fileOf(const CheckResult &result, const ParseErrorRecord &record)
{
    return record.includedFrom.isEmpty() ? result.path : record.url;
}

// An invalid file's item, which is also its saved line: its path and, when
// the error is shown, " - " and the failure description.
QString invalidItemText(const QString &path, const ParseErrorRecord &record, bool withDescription);

} // namespace vardenix
