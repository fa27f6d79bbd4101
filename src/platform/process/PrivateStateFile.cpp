/*
 * Writes, reads, tests and removes small state files; read returns content only after ownership,
 * permission and size checks on the descriptor it actually opened.
 */
#include "PrivateStateFile.h"

#include "common/Logging.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateStateFile {

std::optional<QString> write(const QString &path, const QByteArray &content)
{
    QSaveFile file(path);
    // The temporary file is created owner-only and renamed over the old one (a link included).
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size()
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !file.commit())
        return file.errorString();
    return std::nullopt;
}

std::optional<QByteArray> read(const QString &path, qint64 maxSize)
{
    // O_NOFOLLOW makes open fail with ELOOP when the last path component is a symbolic link, which
    // is logged and refused.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // A missing file is the normal case and stays silent; other open errors are logged.
        if (errno == ELOOP)
            qCWarning(lcLockdown).noquote() << "Ignoring" << path << ": a link, not a file";
        else if (errno != ENOENT)
            qCWarning(lcLockdown).noquote()
                    << "Ignoring" << path << ":" << QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    struct stat status = {};
    QFile file;
    // The checks use fstat on the open descriptor, so they apply to the very file then read:
    // regular, owned by the effective user, not group- or world-writable, and no larger than
    // maxSize.
    const bool trusted = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
            && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0
            && status.st_size <= maxSize;
    if (!trusted) {
        ::close(fd);
        qCWarning(lcLockdown).noquote()
                << "Ignoring" << path << ": not a file of this account that only it may write";
        return std::nullopt;
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return std::nullopt;
    }
    // QFile now owns fd and closes it when destroyed; the read is capped at maxSize bytes.
    return file.read(maxSize);
}

bool exists(const QString &path)
{
    struct stat status = {};
    // lstat counts a symbolic link, even a dangling one, as existing.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

void remove(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        qCWarning(lcLockdown).noquote()
                << "Cannot remove" << path << ":" << QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace PrivateStateFile
