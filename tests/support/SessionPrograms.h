#pragma once

// The programs of a patron's session as a test starts and finds them: shell commands run as
// the session's account, and what of that account runs that did not before.
#include "UnprivilegedRun.h"
#include "platform/process/ProcessTable.h"

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

#include <optional>
#include <set>
#include <utility>

namespace SessionPrograms {

// A process is known by its pid and start time.
using ProcessKey = std::pair<pid_t, unsigned long long>;

// The account's live processes, but ours.
inline std::set<ProcessKey> liveProcessesOf(uid_t account)
{
    ProcessTable table;
    std::set<ProcessKey> live;
    for (const ProcessTable::Process &process : table.ofAccount(account)) {
        char state = 0;
        unsigned long long startTime = 0;
        if (process.pid != ::getpid() && ProcessTable::readStatus(process.pid, &state, &startTime)
            && startTime == process.startTime && state != 'Z' && state != 'X')
            live.insert({process.pid, startTime});
    }
    return live;
}

// What runs of the account that was not there before, as "pid exe" words; empty when nothing.
inline QString strangers(uid_t account, const std::set<ProcessKey> &before)
{
    QStringList found;
    for (const ProcessKey &process : liveProcessesOf(account)) {
        if (!before.contains(process))
            found << QStringLiteral("%1 %2").arg(process.first).arg(
                    ProcessTable::imageNameOf(process.first));
    }
    return found.join(u',');
}

// A shell command run as the session's account: as another account when uid is not ours.
struct AccountShell
{
    QProcess process;

    bool start(uid_t uid, const QString &command, const QProcessEnvironment &environment)
    {
        process.setProcessEnvironment(environment);
        QStringList arguments {QStringLiteral("-c"), command};
        if (uid == ::geteuid()) {
            process.start(QStringLiteral("sh"), arguments);
        } else {
            arguments.prepend(QStringLiteral("sh"));
            const passwd *entry = ::getpwuid(uid);
            if (!entry)
                return false;
            arguments = QStringList {QStringLiteral("--reuid=%1").arg(uid),
                                     QStringLiteral("--regid=%1").arg(entry->pw_gid),
                                     QStringLiteral("--clear-groups")}
                    + arguments;
            process.start(QStringLiteral("setpriv"), arguments);
        }
        return process.waitForStarted(5000);
    }
    // Waits for the line the command prints once its program is set up.
    bool waitReady()
    {
        while (!process.canReadLine()) {
            if (!process.waitForReadyRead(5000))
                return false;
        }
        return process.readLine().startsWith("ready");
    }
    ~AccountShell()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
};

// The account that plays the session's in this row: this process's own under one account,
// else an account of these tests alone (everything of it is killed; root only). Nothing when
// the row is done already: run again as that account under one account as root (its result
// recorded here), or skipped.
inline std::optional<uid_t> sessionAccount(bool oneAccount)
{
    if (::geteuid() == 0 && oneAccount) {
        const UnprivilegedRun run = UnprivilegedRun::currentRow(UnprivilegedRun::sessionAccount().constData());
        QTest::qVerify(run.passed(), "run.passed()", qPrintable(run.report()), __FILE__, __LINE__);
        return std::nullopt;
    }
    if (!oneAccount && ::geteuid() != 0) {
        QTest::qSkip("needs root to run the session as another account", __FILE__, __LINE__);
        return std::nullopt;
    }
    return oneAccount ? ::geteuid() : UnprivilegedRun::uidOf(UnprivilegedRun::sessionAccount().constData());
}

} // namespace SessionPrograms
