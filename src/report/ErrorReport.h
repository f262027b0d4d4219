#pragma once

#include "platform/Platform.h"
#include "platform/RunError.h"

#include <QString>
#include <exception>
#include <new>
#include <utility>

namespace vardenix {

// The tag that names a guarded handler in the error report:
// "in VardenixProj11/7/2013.<module>.<handler> " (one trailing blank).
QString handlerTag(const QString &module, const QString &handler);

// The report's text: description, CR LF, tag, "at line ", step, CR, CR, and
// the request to send a screenshot to the support address.
QString errorReportText(const QString &description, const QString &tag, int step);

// Shows the error report: title "Application Error", warning icon, OK only.
void ShowErrorReport(Platform &platform, const QString &description, const QString &tag, int step);

// Runs a handler as numbered steps. A step that fails shows one error report
// with that step's number; the handler then goes on with its next step. Once
// the application has ended (the window was closed while the handler yielded)
// no further step runs.
class StepGuard
{
public:
    StepGuard(Platform &platform, QString tag) : m_platform(platform), m_tag(std::move(tag)) {}

    // Runs one step. True when it ran to its end, false when it failed (and
    // was reported) or did not run because the application has ended.
    template<typename Step>
    bool run(int number, Step &&step)
    {
        if (m_platform.hasEnded())
            return false;
        QString description;
        try {
            std::forward<Step>(step)();
            return true;
        } catch (const RunError &e) {
            description = e.description();
        } catch (const std::bad_alloc &) {
            description = QStringLiteral("Out of memory");
        } catch (const std::exception &e) {
            description = QString::fromLocal8Bit(e.what());
        }
        if (!m_platform.hasEnded())
            ShowErrorReport(m_platform, description, m_tag, number);
        return false;
    }

    bool ended() const { return m_platform.hasEnded(); }
    Platform &platform() const { return m_platform; }

private:
    Platform &m_platform;
    QString m_tag;
};

} // namespace vardenix
