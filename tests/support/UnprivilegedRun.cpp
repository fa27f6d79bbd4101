/*
 * Runs the current QTest row again as another local account. It finds or creates a system account,
 * copies this test executable into a temporary folder owned by that account, and starts the copy
 * with its IDs for that single row only. The merged output is then checked for that row's PASS
 * line and clean totals. Creating accounts and switching IDs need root.
 */
#include "UnprivilegedRun.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <QScopeGuard>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>

namespace {

struct Ids
{
    uid_t uid;
    gid_t gid;
};

// False when no password entry has this name.
bool lookUp(const char *name, Ids &ids)
{
    const passwd *entry = ::getpwnam(name);
    if (entry == nullptr)
        return false;
    ids = Ids{entry->pw_uid, entry->pw_gid};
    return true;
}

// Checks twice: once without the lock for the usual case where the account exists, and again under
// the lock, because another run may have created it while this one waited.
Ids accountIds(const char *name)
{
    Ids ids{};
    if (lookUp(name, ids))
        return ids;
    // useradd refuses to run while another holds the password file: tests that run at once
    // add their accounts one after another.
    const int lock = ::open("/tmp/tollvane-useradd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // If the lock file cannot be opened, the code goes on without the lock and relies on the
    // lookup after useradd.
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    const auto unlock = qScopeGuard([lock] {
        if (lock >= 0)
            ::close(lock);
    });
    if (lookUp(name, ids))
        return ids;
    QProcess useradd;
    useradd.setProcessChannelMode(QProcess::MergedChannels);
    useradd.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--user-group"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(name)});
    // The exit status is not checked. Success is judged only by whether the account can be looked
    // up afterwards.
    useradd.waitForFinished(30000);
    // Another test run may have added it meanwhile.
    if (lookUp(name, ids))
        return ids;
    throw std::runtime_error("cannot add the account " + std::string(name) + ": "
                             + useradd.readAll().toStdString() + useradd.errorString().toStdString());
}

} // namespace

// Built from the running executable's name, so each test program gets its own account:
// "tst_sessiontimer" becomes "tollvane-sessiontimer", cut to at most 32 characters.
QByteArray UnprivilegedRun::sessionAccount()
{
    // The copy run as another account keeps the program's file name.
    QByteArray program = QFileInfo(QCoreApplication::applicationFilePath()).fileName().toLatin1();
    if (program.startsWith("tst_"))
        program.remove(0, 4);
    return ("tollvane-" + program).left(32);
}

// Creates the account if it is missing, so the uid is always for an existing account. Throws if it
// cannot be created.
uid_t UnprivilegedRun::uidOf(const char *name)
{
    return accountIds(name).uid;
}

// Records which row is running now, so the copy can be told to run that row alone and passed() can
// find it in the output.
UnprivilegedRun UnprivilegedRun::currentRow(const char *name)
{
    UnprivilegedRun run;
    run.function = QString::fromLatin1(QTest::currentTestFunction());
    run.tag = QString::fromLatin1(QTest::currentDataTag());
    run.account = QString::fromLatin1(name);
    const Ids ids = accountIds(name);

    // A folder of the account's own, holding a copy of this executable: the build folder
    // may be closed to other accounts.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    const QString copy = dir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    // And a runtime folder of its own: the one this run was given belongs to another account.
    const QString runtime = dir.filePath(QStringLiteral("runtime"));
    // The copy can be read and run by anyone, but it sits in a folder given to the account. The
    // runtime folder is mode 0700 and owned by the account, as XDG_RUNTIME_DIR must be. Any step
    // that fails aborts with an exception.
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy)
        || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther)
        || !QDir().mkdir(runtime) || ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0
        || ::chown(QFile::encodeName(runtime).constData(), ids.uid, ids.gid) != 0
        || ::chown(QFile::encodeName(dir.path()).constData(), ids.uid, ids.gid) != 0)
        throw std::runtime_error("cannot prepare " + copy.toStdString());

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.path());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    // Runs in the child before exec. Supplementary groups and the gid are dropped first, because
    // after setresuid the process could no longer change them. Exit code 126 shows that the switch
    // failed.
    process.setChildProcessModifier([ids] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ids.gid, ids.gid, ids.gid) != 0
            || ::setresuid(ids.uid, ids.uid, ids.uid) != 0)
            ::_exit(126);
    });
    // "function:tag" tells QTest to run only that function with that data row.
    process.start(copy, {run.function + QLatin1Char(':') + run.tag});
    if (!process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + copy.toStdString() + ": " + process.errorString().toStdString());
    process.waitForFinished(120000);
    // A crash or kill counts as -1, so it never looks like exit code 0.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

// Needs all three: exit code 0, a PASS line for exactly this function and tag (for example "PASS
// : tst_x::kills(one account)", where \S+ matches the class), and totals with nothing failed or
// skipped. A skipped row therefore does not count as passed.
bool UnprivilegedRun::passed() const
{
    const QString row = QRegularExpression::escape(QStringLiteral("::%1(%2)").arg(function, tag));
    return exitCode == 0
        && output.contains(QRegularExpression(QStringLiteral("^PASS +: \\S+") + row + QLatin1Char('$'),
                                              QRegularExpression::MultilineOption))
        && output.contains(QRegularExpression(QStringLiteral("^Totals: \\d+ passed, 0 failed, 0 skipped"),
                                              QRegularExpression::MultilineOption));
}

// Includes the child's full output, so a failed check shows what the other account's run printed.
QString UnprivilegedRun::report() const
{
    return QStringLiteral("row %1(%2) as %3 exited %4:\n%5")
        .arg(function, tag, account)
        .arg(exitCode)
        .arg(output);
}
