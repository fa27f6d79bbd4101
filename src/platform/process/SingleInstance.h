#pragma once

#include <QString>

// One lock client per user and display: an exclusive lock on a file in the runtime folder,
// held for the life of the process and released by the kernel however the process ends.
class SingleInstance
{
public:
    explicit SingleInstance(const QString &lockPath = defaultLockPath());
    ~SingleInstance();
    SingleInstance(const SingleInstance &) = delete;
    SingleInstance &operator=(const SingleInstance &) = delete;

    // True when this process now holds the lock; false when another instance does.
    bool acquire();

    static QString defaultLockPath();

private:
    QString m_path;
    int m_fd = -1;
};
