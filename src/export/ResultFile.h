#pragma once

#include "export/RecordFormat.h"

#include <QSaveFile>
#include <QString>

namespace vardenix {

// A saved result list being written. Records go to a temporary file beside
// the target, which replaces the target only when every record is written;
// until then, and if anything fails, an existing file stays exactly as it was
// and no half-written file is left behind.
class ResultFile
{
public:
    explicit ResultFile(const QString &target);
    ~ResultFile();

    // False, with errorString(), when the target cannot be written at all:
    // a folder, a read-only file, a missing folder, no permission.
    bool open();
    // Appends one record: the text as it stands, then CR LF.
    bool write(const QString &itemText);
    // Puts the written file in place of the target.
    bool commit();
    // Gives up: the target is left as it was.
    void discard();

    // Why the last step failed, in words a user understands.
    QString errorString() const { return m_error; }

private:
    QString m_target;
    QSaveFile m_file;
    QString m_error;
    bool m_open = false;
};

} // namespace vardenix
