#include "TestSupport.h"

namespace vardenix::test {

QString writeTestFile(const QString &root, const QString &relative, const QByteArray &content)
{
    const QString path = root + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size() || !file.flush())
        qFatal("cannot write the test file %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return path;
}

} // namespace vardenix::test
