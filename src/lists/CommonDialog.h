#pragma once

#include <QString>

class QWidget;

namespace vardenix {

class Platform;

// The open and save dialog with the settings the window's handlers write
// before each use. The filter is written as description|pattern pairs
// ("XML Files (*.xml)|*.xml"). After ShowOpen with several files chosen,
// FileName holds the folder, then each name, separated by NUL characters;
// with one file, its full path; after a cancel, it is empty.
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

} // namespace vardenix
