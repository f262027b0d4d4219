/*
 * Records each skin call in order, loads a style sheet file into memory, and applies it to a
 * window only after a successful load; the option setters just log and store their values.
 */
#include "app/Skin.h"

#include <QFile>
#include <QWidget>

namespace vardenix {

bool SkinFramework::LoadSkin(const QString &skinFile, const QString &iniFileName)
{
    m_calls << QStringLiteral("LoadSkin(%1,%2)").arg(skinFile, iniFileName);
    QFile file(skinFile);
    // A failed open or an oversized file clears the loaded flag, so a later ApplyWindow changes
    // nothing even after an earlier successful load.
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        m_loaded = false;
        return false;
    }
    // A skin is a few kilobytes of style sheet; anything far larger is not one.
    constexpr qint64 kMaxSkinBytes = 4 * 1024 * 1024;
    if (file.size() > kMaxSkinBytes) {
        m_loaded = false;
        return false;
    }
    m_styleSheet = QString::fromUtf8(file.readAll());
    m_loaded = true;
    return true;
}

void SkinFramework::setApplyOptions(int options)
{
    m_calls << QStringLiteral("ApplyOptions=%1").arg(options);
    m_applyOptions = options;
}

void SkinFramework::setAutoApplyNewWindows(bool on)
{
    m_calls << QStringLiteral("AutoApplyNewWindows=%1").arg(on ? 1 : 0);
    m_autoApplyNewWindows = on;
}

void SkinFramework::setAutoApplyNewThreads(bool on)
{
    m_calls << QStringLiteral("AutoApplyNewThreads=%1").arg(on ? 1 : 0);
    m_autoApplyNewThreads = on;
}

void SkinFramework::ApplyWindow(QWidget *window)
{
    // The call is logged even for a null window, with an empty name.
    m_calls << QStringLiteral("ApplyWindow(%1)").arg(window ? window->objectName() : QString());
    if (m_loaded && window)
        window->setStyleSheet(m_styleSheet);
}

} // namespace vardenix
