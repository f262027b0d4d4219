#include "export/ResultFile.h"

#include <QDir>
#include <QFileInfo>

namespace vardenix {

ResultFile::ResultFile(const QString &target) : m_target(target), m_file(target) {}

ResultFile::~ResultFile()
{
    if (m_open)
        m_file.cancelWriting();
}

bool ResultFile::open()
{
    const QFileInfo info(m_target);
    if (info.isDir()) {
        m_error = QStringLiteral("%1 is a folder, not a file.").arg(m_target);
        return false;
    }
    if (!info.absoluteDir().exists()) {
        m_error = QStringLiteral("The folder %1 does not exist.").arg(QDir::toNativeSeparators(info.absolutePath()));
        return false;
    }
    // A file marked read-only is not replaced, whoever asks.
    if (info.exists() && !(info.permissions() & QFileDevice::WriteOwner)) {
        m_error = QStringLiteral("%1 is read-only.").arg(m_target);
        return false;
    }
    if (!m_file.open(QIODevice::WriteOnly)) {
        m_error = QStringLiteral("%1 could not be written: %2").arg(m_target, m_file.errorString());
        return false;
    }
    m_open = true;
    return true;
}

bool ResultFile::write(const QString &itemText)
{
    if (!m_open) {
        m_error = QStringLiteral("%1 is not open for writing.").arg(m_target);
        return false;
    }
    const QByteArray record = encodeRecord(itemText);
    if (m_file.write(record) != record.size()) {
        m_error = QStringLiteral("%1 could not be written: %2").arg(m_target, m_file.errorString());
        discard();
        return false;
    }
    return true;
}

bool ResultFile::commit()
{
    if (!m_open)
        return false;
    m_open = false;
    if (!m_file.commit()) {
        m_error = QStringLiteral("%1 could not be written: %2").arg(m_target, m_file.errorString());
        return false;
    }
    return true;
}

void ResultFile::discard()
{
    if (m_open) {
        m_file.cancelWriting();
        m_file.commit(); // with writing cancelled this only removes the temporary file
        m_open = false;
    }
}

} // namespace vardenix
