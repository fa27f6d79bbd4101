#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <vector>

// What makes a process the lock client, whatever it is called: its executable is the client's
// own file (the same device and inode, so a copy or any other program under the client's name
// is not it), it runs under the client's account (real and effective uid), and, when a display
// is given, its DISPLAY names that display. Only the process list is read; nothing is kept.
class ClientIdentity
{
public:
    ClientIdentity(QString executable, uid_t uid, QByteArray display);

    // True when pid is a live process (not a zombie) that is the client.
    bool matches(pid_t pid) const;
    // Every live client process, oldest first. Throws ProcessError when /proc cannot be read.
    std::vector<pid_t> findRunning() const;

    const QString &executable() const { return m_executable; }
    uid_t uid() const { return m_uid; }

    // The DISPLAY a process was started with ("" when unreadable: another account's, or gone).
    static QByteArray displayOf(pid_t pid);
    // ":0", ":0.0", "unix:0" and "localhost:0.1" name the same local display.
    static bool sameDisplay(const QByteArray &a, const QByteArray &b);

private:
    QString m_executable;
    QByteArray m_executablePath;
    uid_t m_uid;
    QByteArray m_display;
};
