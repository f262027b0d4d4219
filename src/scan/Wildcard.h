#pragma once

#include <QString>

namespace vardenix {

// "*" and "?" matched as file names are, without regard to case; "*.*"
// matches every file, also one without a dot. The usual patterns ("*.*",
// "*.xml") take quick ways, so a pattern is prepared once per folder.
class WildcardMatcher
{
public:
    explicit WildcardMatcher(const QString &pattern);
    bool matches(const QString &name) const;

private:
    enum Kind { Every, AsciiSuffix, General };
    Kind m_kind = General;
    QString m_pattern;
    QString m_suffix;
};

// Does a file name match a wildcard pattern, as file names are matched.
bool matchesWildcard(const QString &name, const QString &pattern);

} // namespace vardenix
