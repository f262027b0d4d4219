/*
 * Chooses the program and arguments that open a file in a text editor. It tries, in order: a
 * "notepad" found on PATH, the desktop's default text/plain application with its Exec line
 * expanded, and finally xdg-open. textEditorAt builds on that choice and adds a line and column
 * position for editors it knows by their program name.
 */
#include "platform/TextEditor.h"

#include "platform/Platform.h"


namespace vardenix {

namespace {

// Splits an Exec line into words: blanks separate them, double quotes group
// them, a backslash inside quotes takes the next character as it is.
QStringList splitExec(const QString &exec)
{
    // Example: `"my editor" --new %f` splits into "my editor", "--new" and "%f". Outside quotes, a
    // backslash is an ordinary character.
    QStringList words;
    QString word;
    bool quoted = false;
    bool inWord = false;
    for (qsizetype i = 0; i < exec.size(); ++i) {
        const QChar c = exec.at(i);
        if (quoted) {
            if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
                word += exec.at(++i);
            } else if (c == QLatin1Char('"')) {
                quoted = false;
            } else {
                word += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            // Marks the word as begun, so that `""` still yields an empty word.
            inWord = true;
        } else if (c.isSpace()) {
            if (inWord)
                words.append(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.append(word);
    return words;
}

} // namespace

// Example: Exec "gedit %U" with file "/a.xml" gives "gedit", "/a.xml". Every word that is exactly
// a file code becomes the file.
QStringList desktopExecArguments(const QString &exec, const QString &file)
{
    QStringList result;
    bool placed = false;
    for (const QString &word : splitExec(exec)) {
        if (word == QLatin1String("%f") || word == QLatin1String("%F") || word == QLatin1String("%u")
            || word == QLatin1String("%U")) {
            result.append(file);
            placed = true;
            continue;
        }
        QString w = word;
        // Other field codes (%i, %c, %k, ...) stand for nothing here; %% is a percent sign.
        w.replace(QLatin1String("%%"), QStringLiteral("\x01"));
        static const char *const codes[] = {"%f", "%F", "%u", "%U", "%i", "%c", "%k", "%d", "%D", "%n", "%N", "%v", "%m"};
        for (const char *code : codes)
            w.remove(QLatin1String(code));
        w.replace(QStringLiteral("\x01"), QStringLiteral("%"));
        if (!w.isEmpty())
            result.append(w);
    }
    // If the Exec line had no file code, the file goes last.
    if (!placed)
        result.append(file);
    return result;
}

EditorCommand textEditorFor(Platform &platform, const QString &file)
{
    const QString notepad = platform.findProgram(QStringLiteral("notepad"));
    if (!notepad.isEmpty())
        return {notepad, {file}};

    // The file is always among the words, so more than one word means the Exec line named a
    // program. That first word is resolved on PATH, and a program that cannot be found falls
    // through to xdg-open.
    const QString desktopId = platform.defaultApplicationFor(QStringLiteral("text/plain"));
    if (!desktopId.isEmpty()) {
        QStringList words = desktopExecArguments(platform.desktopEntryExec(desktopId), file);
        if (words.size() > 1) {
            const QString program = platform.findProgram(words.takeFirst());
            if (!program.isEmpty())
                return {program, words};
        }
    }
    const QString xdgOpen = platform.findProgram(QStringLiteral("xdg-open"));
    // The bare name is kept when PATH does not have xdg-open, so the start is still attempted.
    return {xdgOpen.isEmpty() ? QStringLiteral("xdg-open") : xdgOpen, {file}};
}

EditorCommand textEditorAt(Platform &platform, const QString &file, int line, int column)
{
    EditorCommand editor = textEditorFor(platform, file);
    // The position goes right before the file. With no line, or with the file not among the
    // arguments, the command stays as it is.
    const qsizetype at = editor.arguments.lastIndexOf(file);
    if (line <= 0 || at < 0)
        return editor;
    // Matched by the last path part, so "/usr/bin/kate" counts as "kate". Unknown programs,
    // xdg-open included, get no position.
    const QString name = editor.program.section(QLatin1Char('/'), -1);
    const QString l = QString::number(line);
    // A column of 0 or less is sent as 1.
    const QString c = QString::number(qMax(column, 1));
    QStringList position;
    bool replacesFile = false;
    if (name == QLatin1String("gedit") || name == QLatin1String("pluma") || name == QLatin1String("xed")) {
        position = {QLatin1Char('+') + l + QLatin1Char(':') + c};
    } else if (name == QLatin1String("gnome-text-editor") || name == QLatin1String("vi") || name == QLatin1String("vim")
               || name == QLatin1String("nvim") || name == QLatin1String("gvim") || name == QLatin1String("nano")) {
        position = {QLatin1Char('+') + l};
    } else if (name == QLatin1String("emacs") || name == QLatin1String("emacsclient")) {
        position = {QLatin1Char('+') + l + QLatin1Char(':') + c};
    } else if (name == QLatin1String("kate") || name == QLatin1String("kwrite")) {
        position = {QStringLiteral("--line"), l, QStringLiteral("--column"), c};
    } else if (name == QLatin1String("geany")) {
        position = {QStringLiteral("--line=") + l, QStringLiteral("--column=") + c};
    } else if (name == QLatin1String("code") || name == QLatin1String("codium")) {
        position = {QStringLiteral("--goto"), file + QLatin1Char(':') + l + QLatin1Char(':') + c};
        replacesFile = true;
    } else {
        return editor;
    }
    // For code and codium, "--goto file:line:column" takes the file's place rather than preceding
    // it.
    if (replacesFile)
        editor.arguments.removeAt(at);
    for (qsizetype i = 0; i < position.size(); ++i)
        editor.arguments.insert(at + i, position.at(i));
    return editor;
}

} // namespace vardenix
