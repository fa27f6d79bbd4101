#include "SnapshotFile.h"

#include "common/Logging.h"

#include <QFile>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SnapshotFile {

namespace {

constexpr char kHeader[] = "tollvane session clients 1";
constexpr qint64 kMaxSize = 1 << 20; // some 60,000 clients; the server allows far fewer

std::optional<Snapshot> parse(const QByteArray &text)
{
    const QList<QByteArray> lines = text.split('\n');
    if (lines.size() < 2 || lines.at(0) != kHeader || !lines.at(1).startsWith("server "))
        return std::nullopt;
    Snapshot snapshot;
    bool ok = false;
    snapshot.serverPid = lines.at(1).mid(7).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    for (qsizetype i = 2; i < lines.size(); ++i) {
        if (lines.at(i).isEmpty())
            continue;
        const QList<QByteArray> fields = lines.at(i).split(' ');
        bool baseOk = false, pidOk = false;
        const quint32 base = fields.value(0).toUInt(&baseOk, 16);
        const qint64 pid = fields.value(1).toLongLong(&pidOk);
        if (fields.size() != 2 || !baseOk || !pidOk)
            return std::nullopt;
        snapshot.clients.insert(base, pid);
    }
    return snapshot;
}

} // namespace

bool write(const QString &path, const Snapshot &snapshot)
{
    QByteArray text
            = QByteArray(kHeader) + "\nserver " + QByteArray::number(snapshot.serverPid) + '\n';
    for (auto it = snapshot.clients.cbegin(); it != snapshot.clients.cend(); ++it)
        text += QByteArray::number(it.key(), 16) + ' ' + QByteArray::number(it.value()) + '\n';
    QSaveFile file(path);
    // The temporary file is created owner-only and renamed over the old one (a link included).
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size()
        || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || !file.commit()) {
        qCWarning(lcLockdown).noquote()
                << "Cannot keep the session's X clients in" << path << ":" << file.errorString()
                << "- if the client dies during this session, its programs stay";
        return false;
    }
    return true;
}

std::optional<Snapshot> read(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            qCWarning(lcLockdown).noquote() << "Ignoring" << path << ": a link, not a file";
        else if (errno != ENOENT)
            qCWarning(lcLockdown).noquote()
                    << "Ignoring" << path << ":" << QString::fromLocal8Bit(std::strerror(errno));
        return std::nullopt;
    }
    struct stat status = {};
    QFile file;
    const bool trusted = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)
            && status.st_uid == ::geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0
            && status.st_size <= kMaxSize;
    std::optional<Snapshot> snapshot;
    if (trusted && file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle))
        snapshot = parse(file.readAll());
    else
        ::close(fd);
    if (!trusted)
        qCWarning(lcLockdown).noquote()
                << "Ignoring" << path << ": not a file of this account that only it may write";
    else if (!snapshot)
        qCWarning(lcLockdown).noquote() << "Ignoring" << path << ": not a list of session clients";
    return snapshot;
}

bool exists(const QString &path)
{
    struct stat status = {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

void remove(const QString &path)
{
    if (::unlink(QFile::encodeName(path).constData()) != 0 && errno != ENOENT)
        qCWarning(lcLockdown).noquote()
                << "Cannot remove" << path << ":" << QString::fromLocal8Bit(std::strerror(errno));
}

} // namespace SnapshotFile
