#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

// One lock client per account and display: an exclusive record lock on a file in the
// account's private runtime folder, held for the life of the process and released by the
// kernel however the process ends. Only a live lock client on this display keeps another
// one away: a file that is not ours (a link, another account's file) is replaced, and a
// holder that is not a lock client (any process that merely opened the file) is passed by.
class SingleInstance
{
public:
    explicit SingleInstance(QString lockPath = defaultLockPath(),
                            QByteArray display = qgetenv("DISPLAY"));
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the lock (or no lock can be had at all, logged: a
    // duplicate lock is better than none); false when another lock client does.
    bool acquire();
    // The lock client that held the lock at the last refusal; 0 when none.
    pid_t holder() const { return m_holder; }

    // tollvane-DISPLAY.lock in the account's runtime folder; empty without such a folder.
    static QString defaultLockPath();
    // True when pid runs this program's own executable, as this account, with this DISPLAY.
    static bool isLockClient(pid_t pid, const QByteArray &display);

private:
    enum class Attempt { Held, Refused, Again, GiveUp };
    Attempt attempt();
    void keep(int fd);
    // Removes what is at the path when it is still the file described by (device, inode).
    bool removeIfSame(dev_t device, ino_t inode) const;

    QString m_path;
    QByteArray m_display;
    int m_fd = -1;
    pid_t m_holder = 0;
};
