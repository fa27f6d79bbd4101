#include "UnprivilegedRun.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <stdexcept>

namespace {

const char kAccount[] = "tollvane-test";

struct Ids
{
    uid_t uid;
    gid_t gid;
};

bool lookUp(Ids &ids)
{
    const passwd *entry = ::getpwnam(kAccount);
    if (entry == nullptr)
        return false;
    ids = Ids{entry->pw_uid, entry->pw_gid};
    return true;
}

Ids account()
{
    Ids ids{};
    if (lookUp(ids))
        return ids;
    QProcess useradd;
    useradd.setProcessChannelMode(QProcess::MergedChannels);
    useradd.start(QStringLiteral("useradd"),
                  {QStringLiteral("--system"), QStringLiteral("--user-group"), QStringLiteral("--no-create-home"),
                   QStringLiteral("--shell"), QStringLiteral("/usr/sbin/nologin"), QString::fromLatin1(kAccount)});
    useradd.waitForFinished(30000);
    // Another test run may have added it meanwhile.
    if (lookUp(ids))
        return ids;
    throw std::runtime_error("cannot add the account " + std::string(kAccount) + ": "
                             + useradd.readAll().toStdString() + useradd.errorString().toStdString());
}

} // namespace

UnprivilegedRun UnprivilegedRun::currentRow()
{
    UnprivilegedRun run;
    run.function = QString::fromLatin1(QTest::currentTestFunction());
    run.tag = QString::fromLatin1(QTest::currentDataTag());
    const Ids ids = account();

    // A folder of the account's own, holding a copy of this executable: the build folder
    // may be closed to other accounts.
    QTemporaryDir dir;
    if (!dir.isValid())
        throw std::runtime_error("no temporary folder");
    const QString copy = dir.filePath(QFileInfo(QCoreApplication::applicationFilePath()).fileName());
    if (!QFile::copy(QCoreApplication::applicationFilePath(), copy)
        || !QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther)
        || ::chown(QFile::encodeName(dir.path()).constData(), ids.uid, ids.gid) != 0)
        throw std::runtime_error("cannot prepare " + copy.toStdString());

    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), dir.path());
    env.insert(QStringLiteral("HOME"), dir.path());
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(dir.path());
    process.setChildProcessModifier([ids] {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(ids.gid, ids.gid, ids.gid) != 0
            || ::setresuid(ids.uid, ids.uid, ids.uid) != 0)
            ::_exit(126);
    });
    process.start(copy, {run.function + QLatin1Char(':') + run.tag});
    if (!process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + copy.toStdString() + ": " + process.errorString().toStdString());
    process.waitForFinished(120000);
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.output = QString::fromUtf8(process.readAll());
    return run;
}

bool UnprivilegedRun::passed() const
{
    const QString row = QRegularExpression::escape(QStringLiteral("::%1(%2)").arg(function, tag));
    return exitCode == 0
        && output.contains(QRegularExpression(QStringLiteral("^PASS +: \\S+") + row + QLatin1Char('$'),
                                              QRegularExpression::MultilineOption))
        && output.contains(QRegularExpression(QStringLiteral("^Totals: \\d+ passed, 0 failed, 0 skipped"),
                                              QRegularExpression::MultilineOption));
}

QString UnprivilegedRun::report() const
{
    return QStringLiteral("row %1(%2) as %3 exited %4:\n%5")
        .arg(function, tag, QString::fromLatin1(kAccount))
        .arg(exitCode)
        .arg(output);
}
