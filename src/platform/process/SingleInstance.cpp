#include "SingleInstance.h"

#include "RuntimeFolder.h"
#include "common/Logging.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A holder passed by, then a file swapped under us: a few rounds settle any of it.
constexpr int kAttempts = 4;
constexpr qint64 kEnvironmentLimit = 1 << 20;

QString errorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The process holding a conflicting lock on fd; 0 when it cannot be told.
pid_t holderOf(int fd)
{
    struct flock probe {};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_pid > 0)
        return probe.l_pid;
    // An open-file-description lock names no process: the pid the file says, then.
    char text[32] = {};
    const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
    if (n <= 0)
        return 0;
    const long pid = std::strtol(text, nullptr, 10);
    return pid > 0 ? pid_t(pid) : 0;
}

QByteArray environmentValue(pid_t pid, const QByteArray &name)
{
    QFile file(QStringLiteral("/proc/%1/environ").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray prefix = name + '=';
    for (const QByteArray &entry : file.read(kEnvironmentLimit).split('\0')) {
        if (entry.startsWith(prefix))
            return entry.mid(prefix.size());
    }
    return {};
}

} // namespace

SingleInstance::SingleInstance(QString lockPath, QByteArray display)
    : m_path(std::move(lockPath)), m_display(std::move(display))
{
}

SingleInstance::~SingleInstance()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

bool SingleInstance::acquire()
{
    if (m_fd >= 0)
        return true;
    m_holder = 0;
    if (m_path.isEmpty()) {
        // Without a lock file we cannot tell; running unlocked would be worse than a duplicate.
        qCWarning(lcPlatform) << "No private runtime folder for the instance lock; continuing"
                                 " as the only instance";
        return true;
    }
    for (int round = 0; round < kAttempts; ++round) {
        const Attempt result = attempt();
        if (result == Attempt::Held)
            return true;
        if (result == Attempt::Refused) {
            qCInfo(lcPlatform).noquote()
                    << QStringLiteral("Another lock client on this display (pid %1) holds %2;"
                                      " this one ends")
                               .arg(m_holder)
                               .arg(m_path);
            return false;
        }
        if (result == Attempt::GiveUp)
            break;
    }
    qCWarning(lcPlatform).noquote()
            << QStringLiteral("Cannot take the instance lock %1; continuing as the only instance").arg(m_path);
    return true;
}

SingleInstance::Attempt SingleInstance::attempt()
{
    const QByteArray path = QFile::encodeName(m_path);
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                          0600);
    if (fd < 0) {
        const int error = errno;
        struct stat there {};
        // A link (ELOOP) or a file we may not open: not ours, so not to be trusted either.
        if ((error == ELOOP || error == EACCES) && ::lstat(path.constData(), &there) == 0
            && (S_ISLNK(there.st_mode) || there.st_uid != ::geteuid())) {
            qCWarning(lcPlatform).noquote()
                    << QStringLiteral("Replacing %1: %2")
                               .arg(m_path, S_ISLNK(there.st_mode) ? QStringLiteral("a link")
                                                                   : QStringLiteral("not our file"));
            return removeIfSame(there.st_dev, there.st_ino) ? Attempt::Again : Attempt::GiveUp;
        }
        qCWarning(lcPlatform).noquote() << QStringLiteral("Cannot open %1: %2").arg(m_path, errorText(error));
        return Attempt::GiveUp;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        ::close(fd);
        qCWarning(lcPlatform).noquote()
                << QStringLiteral("Replacing %1: not a file of ours (uid %2)").arg(m_path).arg(info.st_uid);
        return removeIfSame(info.st_dev, info.st_ino) ? Attempt::Again : Attempt::GiveUp;
    }

    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) == 0) {
        // Held; but only the file that is still at the path counts.
        struct stat now {};
        if (::stat(path.constData(), &now) != 0 || now.st_dev != info.st_dev
            || now.st_ino != info.st_ino) {
            ::close(fd);
            return Attempt::Again;
        }
        keep(fd);
        return Attempt::Held;
    }
    if (errno != EACCES && errno != EAGAIN) {
        qCWarning(lcPlatform).noquote() << QStringLiteral("Cannot lock %1: %2").arg(m_path, errorText(errno));
        ::close(fd);
        return Attempt::GiveUp;
    }
    const pid_t holder = holderOf(fd);
    ::close(fd);
    if (holder > 0 && isLockClient(holder, m_display)) {
        m_holder = holder;
        return Attempt::Refused;
    }
    // Anyone of our account can open and lock the file; only a lock client may keep us away.
    qCWarning(lcPlatform).noquote()
            << QStringLiteral("%1 is held by pid %2, which is no lock client on this display;"
                              " taking its place")
                       .arg(m_path)
                       .arg(holder);
    return removeIfSame(info.st_dev, info.st_ino) ? Attempt::Again : Attempt::GiveUp;
}

void SingleInstance::keep(int fd)
{
    m_fd = fd;
    // For the people reading the folder, and for holders that a record lock does not name.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%d\n", int(::getpid()));
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, text, size_t(length), 0) != length)
        qCDebug(lcPlatform).noquote() << QStringLiteral("Cannot write the pid into %1").arg(m_path);
}

bool SingleInstance::removeIfSame(dev_t device, ino_t inode) const
{
    const QByteArray path = QFile::encodeName(m_path);
    struct stat there {};
    if (::lstat(path.constData(), &there) != 0)
        return errno == ENOENT;
    if (there.st_dev != device || there.st_ino != inode)
        return true; // already replaced by someone else: look at the new one
    if (::unlink(path.constData()) == 0 || errno == ENOENT)
        return true;
    qCWarning(lcPlatform).noquote() << QStringLiteral("Cannot remove %1: %2").arg(m_path, errorText(errno));
    return false;
}

QString SingleInstance::defaultLockPath()
{
    const QString folder = RuntimeFolder::choose(qEnvironmentVariable("XDG_RUNTIME_DIR"));
    if (folder.isEmpty())
        return {};
    QString display = qEnvironmentVariable("DISPLAY", QStringLiteral("none"));
    display.replace(u'/', u'_');
    return QStringLiteral("%1/tollvane-%2.lock").arg(folder, display);
}

bool SingleInstance::isLockClient(pid_t pid, const QByteArray &display)
{
    if (pid <= 0)
        return false;
    const QByteArray proc = "/proc/" + QByteArray::number(pid);
    struct stat mine {};
    struct stat theirs {};
    struct stat process {};
    // The same file as our own executable (a copy or a decoy named like us is another file),
    // run by our account.
    if (::stat("/proc/self/exe", &mine) != 0 || ::stat((proc + "/exe").constData(), &theirs) != 0
        || mine.st_dev != theirs.st_dev || mine.st_ino != theirs.st_ino)
        return false;
    if (::stat(proc.constData(), &process) != 0 || process.st_uid != ::geteuid())
        return false;
    return environmentValue(pid, "DISPLAY") == display;
}
