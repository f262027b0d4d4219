#pragma once

#include <QString>
#include <QStringList>

class QWidget;

namespace vardenix {

// The optional skin. It takes the same five calls, in the same order, as the
// skin framework the window was designed with; the skin file is a Qt style
// sheet that the last call applies to the window.
class SkinFramework
{
public:
    // Loads the skin file. False when it cannot be read; the later calls then change nothing.
    bool LoadSkin(const QString &skinFile, const QString &iniFileName);
    int ApplyOptions() const { return m_applyOptions; }
    void setApplyOptions(int options);
    void setAutoApplyNewWindows(bool on);
    void setAutoApplyNewThreads(bool on);
    // Applies the loaded skin to a window.
    void ApplyWindow(QWidget *window);

    bool isLoaded() const { return m_loaded; }
    QString styleSheet() const { return m_styleSheet; }
    // The calls received, in order, for diagnostics and tests.
    QStringList calls() const { return m_calls; }

private:
    QString m_styleSheet;
    bool m_loaded = false;
    int m_applyOptions = 0;
    bool m_autoApplyNewWindows = false;
    bool m_autoApplyNewThreads = false;
    QStringList m_calls;
};

} // namespace vardenix
