#pragma once

#include "check/CheckResult.h"
#include "schema/ResourceGate.h"

#include <QList>
#include <QString>

#include <atomic>

namespace vardenix {

struct CompiledSchema;

// A document written as a master file that includes its chapters with
// XInclude, checked as the book they make: every include read under the
// rules of schema hints (local files inside the allowed folders only), each
// error reported at the file and line where it is, with the chain of
// inclusion that led there.

// Whether the file names the XInclude namespace at all: only such a file is
// assembled.
bool mentionsXInclude(const QString &path);

// What the assembled book is validated against; nothing when it is only
// assembled.
struct BookSchema
{
    enum class Kind { None, Doctype, Dtd, Xsd, RelaxNg } kind = Kind::None;
    QString dtdFile;                        // Kind::Dtd: a DTD named from outside
    const CompiledSchema *schema = nullptr; // Kind::Xsd, Kind::RelaxNg
};

struct BookOutcome
{
    // Why the book could not be assembled (an include refused, missing, not
    // well-formed, a loop): each record names its own file.
    QList<ParseErrorRecord> problems;
    int moreProblems = 0; // past the first kMaxValidityErrors
    // Validity errors of the assembled book, each at its own file.
    QList<ParseErrorRecord> errors;
    int moreErrors = 0;
    // The book could not be read again, or the check was stopped.
    QString failure;
    // Why the book's DTD could not be used, once its internal subset joined
    // it (an element given two IDs).
    QString schemaProblem;
};

// At most this many bytes are included into one book.
inline constexpr qint64 kMaxIncludedBytes = 1024LL * 1024 * 1024;

BookOutcome checkBook(const QString &path, const ReadingRules &rules, const BookSchema &schema,
                      const std::atomic<bool> *stop);

} // namespace vardenix
