#include "RuntimeFolder.h"

#include "common/Logging.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder itself, never what a link at its place points to.
int openFolder(const QString &path)
{
    return ::open(QFile::encodeName(path).constData(),
                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

QString openError(int error)
{
    // O_NOFOLLOW answers ELOOP for a link; O_DIRECTORY ENOTDIR for anything but a folder.
    if (error == ELOOP || error == ENOTDIR)
        return QStringLiteral("a link or not a folder");
    return QString::fromLocal8Bit(std::strerror(error));
}

// What keeps the folder from being the account's alone; empty when nothing does.
// strictMode asks for exactly 0700, otherwise no one else may write into it.
QString flawOf(const struct stat &info, bool strictMode)
{
    if (info.st_uid != ::geteuid())
        return QStringLiteral("owned by uid %1").arg(info.st_uid);
    const unsigned mode = info.st_mode & 07777;
    if (strictMode ? mode != 0700 : (mode & 022) != 0)
        return QStringLiteral("mode %1").arg(mode, 4, 8, QLatin1Char('0'));
    return {};
}

// Empty when path is a folder of ours as asked; the reason otherwise. ENOENT is reported
// as "missing" so that callers can pass over an absent candidate quietly.
QString inspect(const QString &path, bool strictMode)
{
    const int fd = openFolder(path);
    if (fd < 0)
        return errno == ENOENT ? QStringLiteral("missing") : openError(errno);
    struct stat info {};
    const QString flaw = ::fstat(fd, &info) == 0 ? flawOf(info, strictMode)
                                                 : QString::fromLocal8Bit(std::strerror(errno));
    ::close(fd);
    return flaw;
}

// Creates path as a private folder, or tightens one of ours that is already there.
bool makePrivate(const QString &path)
{
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST) {
        qCWarning(lcPlatform).noquote()
                << QStringLiteral("Cannot create %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    const int fd = openFolder(path);
    if (fd < 0) {
        qCWarning(lcPlatform).noquote() << QStringLiteral("Refusing %1: %2").arg(path, openError(errno));
        return false;
    }
    struct stat info {};
    QString flaw = ::fstat(fd, &info) == 0 ? flawOf(info, true) : QStringLiteral("cannot stat");
    // Our own folder with a looser mode (a umask, an old version) is ours to tighten.
    if (flaw.startsWith(QLatin1String("mode")) && ::fchmod(fd, 0700) == 0)
        flaw.clear();
    ::close(fd);
    if (!flaw.isEmpty())
        qCWarning(lcPlatform).noquote() << QStringLiteral("Refusing %1: %2").arg(path, flaw);
    return flaw.isEmpty();
}

} // namespace

namespace RuntimeFolder {

bool isPrivate(const QString &path) { return !path.isEmpty() && inspect(path, true).isEmpty(); }

QString choose(const QString &xdgRuntimeDir, const QString &runUserBase, const QString &tmpBase)
{
    if (!xdgRuntimeDir.isEmpty()) {
        const QString flaw = inspect(xdgRuntimeDir, true);
        if (flaw.isEmpty())
            return xdgRuntimeDir;
        qCWarning(lcPlatform).noquote()
                << QStringLiteral("Not using XDG_RUNTIME_DIR %1: %2").arg(xdgRuntimeDir, flaw);
    }
    const QString uid = QString::number(::geteuid());
    const QString userRun = runUserBase + u'/' + uid;
    const QString userRunFlaw = inspect(userRun, false);
    if (userRunFlaw.isEmpty()) {
        const QString folder = userRun + QStringLiteral("/tollvane");
        if (makePrivate(folder))
            return folder;
    } else if (userRunFlaw != QLatin1String("missing")) {
        qCWarning(lcPlatform).noquote() << QStringLiteral("Not using %1: %2").arg(userRun, userRunFlaw);
    }
    const QString folder = tmpBase + QStringLiteral("/tollvane-") + uid;
    return makePrivate(folder) ? folder : QString();
}

} // namespace RuntimeFolder
