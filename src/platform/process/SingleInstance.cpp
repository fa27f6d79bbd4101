/*
 * Holds an exclusive flock on a file named for the user and display for as long as the object
 * lives: acquire opens the file once and keeps its descriptor, and closing that descriptor in the
 * destructor releases the lock.
 */
#include "SingleInstance.h"

#include "common/Logging.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

SingleInstance::SingleInstance(const QString &lockPath) : m_path(lockPath) {}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstance::acquire()
{
    // A repeated call after success opens nothing new; the descriptor already held keeps the lock.
    if (m_fd >= 0)
        return true;
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Without a lock file we cannot tell; running unlocked would be worse than a duplicate.
        qCWarning(lcPlatform).noquote() << "Cannot open instance lock" << m_path
                                        << "- continuing as the only instance";
        return true;
    }
    // LOCK_NB makes a lock held by another process fail at once instead of waiting.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return false;
    }
    // The lock lasts as long as this descriptor stays open; O_CLOEXEC keeps programs started later
    // from inheriting it.
    m_fd = fd;
    return true;
}

QString SingleInstance::defaultLockPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    QString display = qEnvironmentVariable("DISPLAY", QStringLiteral("none"));
    // A slash in DISPLAY would add a path level; for example, uid 1000 on ":0" gives
    // tollvane-1000-:0.lock.
    display.replace(u'/', u'_');
    return QStringLiteral("%1/tollvane-%2-%3.lock").arg(folder).arg(::getuid()).arg(display);
}
