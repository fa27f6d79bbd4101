/*
 * Watches the settings file by a stamp of its existence, size, modification time and inode, and
 * has IniFile read it again whenever the stamp differs from the one last read.
 */
#include "SettingsReloader.h"

#include "IniFile.h"
#include "common/Logging.h"

#include <QFile>

#include <sys/stat.h>

SettingsReloader::SettingsReloader(IniFile &settings)
    : m_settings(settings), m_read(stampOf(settings.path()))
{
}

SettingsReloader::Stamp SettingsReloader::stampOf(const QString &path)
{
    struct stat st = {};
    // A missing file gives the default stamp with exists false, so deleting the file and creating
    // it again both count as changes.
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    // Seconds times 10^9 plus the nanosecond part, so 1.5 s gives 1500000000. The inode catches a
    // file replaced by a rename even when size and time match.
    return {true, qint64(st.st_size), qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
            quint64(st.st_ino)};
}

bool SettingsReloader::reloadIfChanged()
{
    // Stamped before the read: a change made while it reads shows at the next check.
    const Stamp now = stampOf(m_settings.path());
    if (now == m_read)
        return false;
    m_read = now;
    qCInfo(lcSettings).noquote() << "Settings file" << m_settings.path()
                                 << "changed: read again; it counts from the next session on";
    m_settings.reload();
    return true;
}
