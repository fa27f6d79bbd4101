#pragma once

// The threads' stacks of a live process, for the log of a failed test: a program that stopped
// answering says where it stands.

#include <QProcess>
#include <QStandardPaths>
#include <QString>

#include <sys/types.h>

inline QString processStacks(pid_t pid)
{
    const QString gdb = QStandardPaths::findExecutable(QStringLiteral("gdb"));
    if (gdb.isEmpty())
        return QStringLiteral("(no gdb to show the stacks of %1)").arg(pid);
    QProcess run;
    run.setProcessChannelMode(QProcess::MergedChannels);
    run.start(gdb, {QStringLiteral("-p"), QString::number(pid), QStringLiteral("-batch"), QStringLiteral("-nx"),
                    QStringLiteral("-ex"), QStringLiteral("thread apply all bt 30")});
    if (!run.waitForFinished(60000))
        run.kill();
    QString stacks;
    // The frames only: gdb's notes on symbols and threads would bury them.
    for (const QString &line : QString::fromLocal8Bit(run.readAll()).split(u'\n')) {
        if (line.startsWith(u'#') || line.startsWith(QLatin1String("Thread ")))
            stacks += line + u'\n';
    }
    return QStringLiteral("stacks of pid %1:\n%2").arg(pid).arg(stacks);
}
