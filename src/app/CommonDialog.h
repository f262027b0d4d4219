#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vardenix {

class Platform;

// The open and save dialog with the settings the window's handlers write
// before each use. The filter is written as description|pattern pairs
// ("XML Files (*.xml)|*.xml"). After ShowOpen, FileNames holds the full path
// of every file chosen, in the dialog's order, and FileName the first of
// them; after a cancel, both are empty.
class CommonDialog
{
public:
    // Open-dialog flags, with the classic values.
    static constexpr int ReadOnly = 0x1;
    static constexpr int OverwritePrompt = 0x2;
    static constexpr int AllowMultiSelect = 0x200;
    static constexpr int Explorer = 0x80000;
    static constexpr int LongNames = 0x200000;

    CommonDialog(Platform &platform, QWidget *owner) : m_platform(platform), m_owner(owner) {}

    QString FileName;
    QStringList FileNames;
    int Flags = 0;
    QString DialogTitle;
    QString Filter;

    void ShowOpen();
    void ShowSave();

    // The filter in the file dialog's own form ("Desc (*.a);;Desc2 (*.b)").
    static QString dialogFilter(const QString &filter);

private:
    Platform &m_platform;
    QWidget *m_owner;
};

// The folder chooser; the chosen folder's path, or an empty text when the
// user cancels.
QString PickFolder(Platform &platform, QWidget *owner, const QString &prompt);

} // namespace vardenix
