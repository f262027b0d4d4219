#pragma once

// How validation hears libxml2's errors. Not for use outside schema/.

#include <QString>

#include <libxml/xmlerror.h>

namespace vardenix {

// libxml2 2.12 made the error it hands over const.
#if LIBXML_VERSION >= 21200
using LibxmlError = const xmlError *;
#else
using LibxmlError = xmlErrorPtr;
#endif

// Whether an error could not be taken on this thread since the last
// reset (memory ran out while it was written down): a verdict made without
// it cannot stand.
bool &errorLostOnThread();

// A structured error handler for `Type::method(const xmlError *)`, in the
// signature each libxml2 version wants. Nothing is thrown back through
// libxml2, which could not unwind: an error that cannot be taken is noted.
#define LIBXML_ERROR_HANDLER(name, Type, method)                                                                       \
    void name(void *data, LibxmlError error)                                                                           \
    {                                                                                                                  \
        try {                                                                                                          \
            static_cast<Type *>(data)->method(error);                                                                  \
        } catch (...) {                                                                                                \
            errorLostOnThread() = true;                                                                                \
        }                                                                                                              \
    }

inline xmlStructuredErrorFunc structuredHandler(void (*handler)(void *, LibxmlError))
{
    return handler;
}

// An error as one line: "file:line: message" (the file when it is not the
// document's own).
QString errorText(const xmlError *error);

// Routes this thread's errors that name no parser (a schema's compile, a
// catalog) to `handler` while it lives; libxml2's plain messages are dropped.
class ThreadErrors
{
public:
    ThreadErrors(void (*handler)(void *, LibxmlError), void *data);
    ~ThreadErrors();
    ThreadErrors(const ThreadErrors &) = delete;
    ThreadErrors &operator=(const ThreadErrors &) = delete;

private:
    // What was routed before, which comes back afterwards.
    xmlStructuredErrorFunc m_structured;
    void *m_structuredData;
    xmlGenericErrorFunc m_generic;
    void *m_genericData;
};

} // namespace vardenix
