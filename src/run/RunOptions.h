#pragma once

#include "schema/Validation.h"

#include <QString>
#include <QtGlobal>

namespace vardenix {

// What a run asks of every check, decided once from the command line or the
// window's settings, and carried whole to each checking process (its hello).
struct RunOptions
{
    ValidationOptions validation;
    // "-" among the paths is the document on standard input, reported as this.
    QString stdinName = QStringLiteral("<stdin>");
    // Seconds one file may take; 0 for none (a project's own limit then
    // applies to its files).
    int timeoutSeconds = 0;
    // The address space each checking process may use, in bytes; 0 for no
    // limit.
    quint64 maxMemory = 0;

    // Every field, in one list (see ValidationOptions::fields).
    template<typename Visit>
    void fields(Visit &&visit)
    {
        validation.fields(visit);
        visit(stdinName);
        visit(timeoutSeconds);
        visit(maxMemory);
    }
};

} // namespace vardenix
