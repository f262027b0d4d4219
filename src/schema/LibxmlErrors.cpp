/*
 * Turns a libxml2 error into one line of text, and while a ThreadErrors lives it sends this
 * thread's structured libxml2 errors to a chosen handler and drops libxml2's plain messages. When
 * it ends, it puts back the handlers that were there before.
 */
#include "schema/LibxmlErrors.h"

namespace vardenix {

namespace {

void ignoreMessage(void *, const char *, ...) {}

} // namespace

QString errorText(const xmlError *error)
{
    if (!error)
        return {};
    QString message = QString::fromUtf8(error->message ? error->message : "").trimmed();
    if (error->file && error->line > 0)
        return QStringLiteral("%1:%2: %3").arg(QString::fromUtf8(error->file)).arg(error->line).arg(message);
    if (error->file)
        return QStringLiteral("%1: %2").arg(QString::fromUtf8(error->file), message);
    return message;
}

// The current handlers are read before any is replaced. Each destructor restores what its own
// constructor saw, so nested instances have to end in reverse order of creation.
ThreadErrors::ThreadErrors(void (*handler)(void *, LibxmlError), void *data)
    : m_structured(*__xmlStructuredError()),
      m_structuredData(*__xmlStructuredErrorContext()),
      m_generic(*__xmlGenericError()),
      m_genericData(*__xmlGenericErrorContext())
{
    xmlSetStructuredErrorFunc(data, handler);
    xmlSetGenericErrorFunc(nullptr, ignoreMessage);
}

ThreadErrors::~ThreadErrors()
{
    xmlSetStructuredErrorFunc(m_structuredData, m_structured);
    xmlSetGenericErrorFunc(m_genericData, m_generic);
}

bool &errorLostOnThread()
{
    thread_local bool lost = false;
    return lost;
}

} // namespace vardenix
