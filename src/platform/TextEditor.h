#pragma once

#include <QString>
#include <QStringList>

namespace vardenix {

class Platform;

// How to open a text file in the user's editor: the program and its
// arguments, the file's path among them.
struct EditorCommand
{
    QString program;
    QStringList arguments;
};

// The first "notepad" on PATH; where there is none, the desktop's default
// application for plain text (the platform asks the desktop); failing that,
// xdg-open. The file's path is always one argument of its own, and nothing
// goes through a shell.
EditorCommand textEditorFor(Platform &platform, const QString &file);

// The same editor opened at a line and column of the file, for the editors
// whose command line takes a position (gedit and its kin, Kate, Visual
// Studio Code, Geany, Vim, Emacs, nano); any other opens the file.
EditorCommand textEditorAt(Platform &platform, const QString &file, int line, int column);

// The arguments of a desktop entry's Exec line, with the file put in place of
// its field codes (or after them when it names none).
QStringList desktopExecArguments(const QString &exec, const QString &file);

} // namespace vardenix
