#pragma once

#include <QString>
#include <stdexcept>

namespace vardenix {

// A run-time failure inside a handler step. Its description is what the error
// report shows on its first line.
class RunError : public std::runtime_error
{
public:
    explicit RunError(const QString &description)
        : std::runtime_error(description.toStdString()), m_description(description)
    {
    }
    const QString &description() const noexcept { return m_description; }

private:
    QString m_description;
};

} // namespace vardenix
