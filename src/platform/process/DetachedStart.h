#pragma once

#include <QString>
#include <QStringList>

#include <sys/types.h>

// Starts a program that outlives us and is not our child (nothing to reap). It gets /dev/null as
// input, our output and error streams, our environment, an empty signal mask and no other open
// descriptor of ours: a lock client's X connection must not stay open in the watchdog (its grabs
// would outlive a crash of the client). Returns the new process id once the program runs; throws
// ProcessError when it cannot be started.
pid_t startDetached(const QString &program, const QStringList &arguments);
