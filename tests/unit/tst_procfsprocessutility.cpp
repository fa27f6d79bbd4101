// The /proc process utility against real processes: copies of /bin/sleep under names of our
// own (with this test's pid in them, so that a real watchdog.exe or a parallel test never counts).
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcFsProgramEndWatch.h"
#include "platform/process/ProcessTable.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// Reads a whole /proc/<pid>/<name> file, or returns empty bytes when it can't be opened, for
// example once the process is gone.
QByteArray readProcFile(qint64 pid, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

qint64 parentOf(qint64 pid)
{
    const QByteArray stat = readProcFile(pid, "stat");
    // comm sits in parentheses and may hold spaces or ')', so the fields are split only after the
    // last ')'. The +2 skips ") ", which leaves the state at index 0 and the parent pid at index
    // 1.
    const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
    // -1 when the file is missing or too short.
    return fields.size() > 1 ? fields.at(1).toLongLong() : -1;
}

} // namespace

class tst_ProcFsProcessUtility : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void findCountsByImageName_data();
    void findCountsByImageName();
    void findSeesDeletedExecutable();
    void findLeavesOutZombies();
    void findFromAnotherUserUsesComm_data();
    void findFromAnotherUserUsesComm();
    void findRejectsNoImageName_data();
    void findRejectsNoImageName();
    void findSeesExecWithinSeconds();
    void displayScopesFindAndKill();
    void endWatchWakesOnceWhenItsProcessEnds();

    void killEndsAllAndReturnsCount();
    void killForcesWhatIgnoresTerm();
    void killNeverEndsItself();

    void startRunsDetachedWithNothingInherited();
    void startRefusesWhatCannotRun_data();
    void startRefusesWhatCannotRun();

    void restartFlags_data();
    void restartFlags();

private:
    // Copies source into the temporary dir under name, with rwx for the owner and read and execute
    // for others. Returns an empty string when the copy fails, and run() then fails too.
    QString copyOf(const QString &source, const QString &name);
    // By default passes 60, so a sleep copy outlives the test. Returns null if the process doesn't
    // start within 5 s; started processes are kept in m_processes for cleanup.
    QProcess *run(const QString &program, const QStringList &arguments = {QStringLiteral("60")},
                  const QString &display = {});

    std::unique_ptr<QTemporaryDir> m_dir;
    // Shared by every utility and watch built here, so invalidate() on it affects all of them.
    std::shared_ptr<ProcessTable> m_table;
    std::unique_ptr<ProcFsProcessUtility> m_utility;
    std::vector<std::unique_ptr<QProcess>> m_processes;
    QString m_lower; // watchdog-<pid>.exe
    QString m_mixed; // WatchDog-<pid>.EXE
};

void tst_ProcFsProcessUtility::init()
{
    // init also runs before every data row, so each row gets a fresh dir.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_table = std::make_shared<ProcessTable>();
    m_utility = std::make_unique<ProcFsProcessUtility>(m_table);
    m_lower = QStringLiteral("watchdog-%1.exe").arg(::getpid());
    m_mixed = QStringLiteral("WatchDog-%1.EXE").arg(::getpid());
}

void tst_ProcFsProcessUtility::cleanup()
{
    // Kill and wait, so no copy outlives its test. Then the utility goes before the table, and the
    // dir holding the executables goes last.
    for (auto &process : m_processes) {
        process->kill();
        process->waitForFinished(2000);
    }
    m_processes.clear();
    m_utility.reset();
    m_table.reset();
    m_dir.reset();
}

QString tst_ProcFsProcessUtility::copyOf(const QString &source, const QString &name)
{
    const QString target = m_dir->filePath(name);
    if (!QFile::copy(source, target))
        return {};
    QFile::setPermissions(target,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther
                                  | QFile::ExeOther);
    return target;
}

QProcess *tst_ProcFsProcessUtility::run(const QString &program, const QStringList &arguments,
                                        const QString &display)
{
    auto process = std::make_unique<QProcess>();
    // isNull, not isEmpty: only an omitted display leaves the environment as inherited, while an
    // empty one still sets DISPLAY.
    if (!display.isNull()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), display);
        process->setProcessEnvironment(environment);
    }
    process->start(program, arguments);
    if (!process->waitForStarted(5000))
        return nullptr;
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

void tst_ProcFsProcessUtility::findCountsByImageName_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<int>("expected");
    const QString pid = QString::number(::getpid());
    // Two processes run, watchdog-<pid>.exe and WatchDog-<pid>.EXE. Any case of the whole name
    // finds both; the name without its extension, or a prefix of it, finds neither.
    QTest::newRow("lower case finds both") << QStringLiteral("watchdog-%1.exe").arg(pid) << 2;
    QTest::newRow("upper case finds both") << QStringLiteral("WATCHDOG-%1.EXE").arg(pid) << 2;
    QTest::newRow("without extension") << QStringLiteral("watchdog-%1").arg(pid) << 0;
    QTest::newRow("a prefix") << QStringLiteral("watchdog-%1.ex").arg(pid) << 0;
    QTest::newRow("nothing by that name") << QStringLiteral("vb6-%1.exe").arg(pid) << 0;
}

void tst_ProcFsProcessUtility::findCountsByImageName()
{
    QFETCH(QString, query);
    QFETCH(int, expected);
    QVERIFY(run(copyOf(QStringLiteral("/bin/sleep"), m_lower)));
    QVERIFY(run(copyOf(QStringLiteral("/bin/sleep"), m_mixed)));
    QCOMPARE(m_utility->findProcess(query), expected);
    // A fresh instance on the same table answers the same.
    QCOMPARE(ProcFsProcessUtility(m_table).findProcess(query), expected);
}

// A second X session on the machine keeps its own companion: the lock of one display neither
// counts nor ends the other's.
void tst_ProcFsProcessUtility::displayScopesFindAndKill()
{
    const QString program = copyOf(QStringLiteral("/bin/sleep"), m_lower);
    QProcess *ours = run(program, {QStringLiteral("60")}, QStringLiteral(":71"));
    QProcess *theirs = run(program, {QStringLiteral("60")}, QStringLiteral(":72"));
    QVERIFY(ours && theirs);
    // Our process on display ":71" falls in the scope given as "unix:71.0", and the one on ":72"
    // does not.
    ProcFsProcessUtility scoped(m_table, {}, QByteArrayLiteral("unix:71.0"));
    QCOMPARE(scoped.findProcess(m_lower), 1);
    QCOMPARE(m_utility->findProcess(m_lower), 2); // unscoped: every display
    // Killing through the scope ends only ours and returns 1.
    QCOMPARE(scoped.killProcess(m_lower), 1);
    QVERIFY(ours->waitForFinished(5000));
    QCOMPARE(theirs->state(), QProcess::Running);
    QCOMPARE(scoped.findProcess(m_lower), 0);
}

// The lock's supervision sleeps on this while watchdog.exe runs: it must wake when that process
// ends (its own display's, not another's), once, and never after stop().
void tst_ProcFsProcessUtility::endWatchWakesOnceWhenItsProcessEnds()
{
    const QString program = copyOf(QStringLiteral("/bin/sleep"), m_lower);
    ProcFsProgramEndWatch watch(m_table, QByteArrayLiteral("unix:71.0"));
    int ended = 0;
    const auto count = [&ended] { ++ended; };
    QVERIFY(!watch.watch(m_lower, count)); // none runs

    QProcess *ours = run(program, {QStringLiteral("60")}, QStringLiteral(":71"));
    QProcess *theirs = run(program, {QStringLiteral("60")}, QStringLiteral(":72"));
    QVERIFY(ours && theirs);
    m_table->invalidate(); // the look before was a moment ago
    QVERIFY(watch.watch(m_lower, count));
    // The other display's process ends, which must not wake the watch; the 200 ms give a wrong
    // wake time to show.
    theirs->kill();
    QVERIFY(theirs->waitForFinished(5000));
    QTest::qWait(200);
    QCOMPARE(ended, 0);
    ::kill(pid_t(ours->processId()), SIGKILL); // still a zombie: its end counts already
    // QTRY polls until the callback has run once. The later wait checks that it runs only once.
    QTRY_COMPARE(ended, 1);
    QTRY_COMPARE(ours->state(), QProcess::NotRunning);
    QTest::qWait(200);
    QCOMPARE(ended, 1);

    QProcess *again = run(program, {QStringLiteral("60")}, QStringLiteral(":71"));
    QVERIFY(again);
    m_table->invalidate();
    QVERIFY(watch.watch(m_lower, count));
    // After stop(), the end of the newly watched process must not call count, so ended stays 1.
    watch.stop();
    again->kill();
    QVERIFY(again->waitForFinished(5000));
    QTest::qWait(200);
    QCOMPARE(ended, 1);
}

void tst_ProcFsProcessUtility::findSeesDeletedExecutable()
{
    const QString path = copyOf(QStringLiteral("/bin/sleep"), m_lower);
    QVERIFY(run(path));
    QVERIFY(QFile::remove(path)); // its link now ends in " (deleted)"
    // The name is still matched after the file has been removed.
    QCOMPARE(m_utility->findProcess(m_lower), 1);
}

void tst_ProcFsProcessUtility::findLeavesOutZombies()
{
    const QString name = QStringLiteral("tv%1").arg(::getpid());
    const QByteArray path = copyOf(QStringLiteral("/bin/true"), name).toLocal8Bit();
    QVERIFY(!path.isEmpty());
    // A raw fork and execl leave the child unreaped until the waitpid below.
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    // In the child: exec the copy of /bin/true, or _exit with 127 if the exec fails, never
    // returning into the test.
    if (child == 0) {
        ::execl(path.constData(), path.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    // Ended but not reaped: a zombie that still carries the name in its comm.
    char state = 0;
    unsigned long long start = 0;
    // Polls until the child has exited and /proc shows its state as 'Z'.
    QTRY_VERIFY(ProcessTable::readStatus(child, &state, &start) && state == 'Z');
    QCOMPARE(ProcessTable::imageNameOf(child), name);
    // The table still reads the name, yet findProcess does not count a zombie.
    QCOMPARE(m_utility->findProcess(name), 0);
    // Reaping the child removes the zombie.
    QCOMPARE(::waitpid(child, nullptr, 0), child);
}

void tst_ProcFsProcessUtility::findFromAnotherUserUsesComm_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("short name, whole in comm") << QStringLiteral("wd%1").arg(::getpid());
    QTest::newRow("long name, comm cut to 15 bytes")
            << QStringLiteral("watchdog-%1-long-name.exe").arg(::getpid());
}

void tst_ProcFsProcessUtility::findFromAnotherUserUsesComm()
{
    // Switching to another user needs root; without it the whole test is skipped.
    if (::geteuid() != 0)
        QSKIP("needs root to look at a root process as another user");
    QFETCH(QString, name);
    QVERIFY(run(copyOf(QStringLiteral("/bin/sleep"), name)));

    // Another user may not read the executable link of root's process, only its comm and cmdline.
    int results[2];
    // The pipe carries the child's three counts back to the parent.
    QCOMPARE(::pipe(results), 0);
    const pid_t child = ::fork();
    QVERIFY(child >= 0);
    if (child == 0) {
        ::close(results[0]);
        // -1 stays if dropping to uid and gid 65534 fails, so the checks below fail as well.
        int answer[3] = {-1, -1, -1};
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            // The table is built after the drop, so it sees the process as the other user does.
            ProcessTable table;
            answer[0] = table.count(name);
            answer[1] = table.count(name.toUpper());
            // Looks up the exact name, its upper case, and the name less its last character.
            answer[2] = table.count(name.left(name.size() - 1));
        }
        // The child only writes and calls _exit, which skips the exit handlers and teardown that
        // belong to the parent.
        [[maybe_unused]] const ssize_t n = ::write(results[1], answer, sizeof answer);
        ::_exit(0);
    }
    ::close(results[1]);
    int answer[3] = {0, 0, 0};
    // The parent must read all three ints at once.
    QCOMPARE(::read(results[0], answer, sizeof answer), ssize_t(sizeof answer));
    ::close(results[0]);
    ::waitpid(child, nullptr, 0);
    // Case doesn't matter and a shortened name never matches. In the long row the kernel keeps
    // only 15 bytes of the name in comm, yet the whole name must still count 1.
    QCOMPARE(answer[0], 1);
    QCOMPARE(answer[1], 1);
    QCOMPARE(answer[2], 0);
}

void tst_ProcFsProcessUtility::findRejectsNoImageName_data()
{
    QTest::addColumn<QString>("name");
    // Empty, blank or with a folder: none is a bare image name, so both find and kill must throw.
    QTest::newRow("empty") << QString();
    QTest::newRow("blank") << QStringLiteral("  ");
    QTest::newRow("with a folder") << QStringLiteral("/bin/sleep");
}

void tst_ProcFsProcessUtility::findRejectsNoImageName()
{
    QFETCH(QString, name);
    QVERIFY_THROWS_EXCEPTION(ProcessError, m_utility->findProcess(name));
    QVERIFY_THROWS_EXCEPTION(ProcessError, m_utility->killProcess(name));
}

void tst_ProcFsProcessUtility::findSeesExecWithinSeconds()
{
    // A shell that has lived for a while and then replaces itself with another image: by then
    // the table knows it well, so only the periodic look catches the change.
    const QString shell
            = copyOf(QStringLiteral("/bin/sh"), QStringLiteral("shell-%1").arg(::getpid()));
    const QString target = copyOf(QStringLiteral("/bin/sleep"), m_lower);
    // The shell sleeps 5 s and then execs the sleep copy in its own place, keeping its pid.
    QVERIFY(run(shell, {QStringLiteral("-c"), QStringLiteral("sleep 5; exec %1 60").arg(target)}));
    const QString shellName = QFileInfo(shell).fileName();
    // The shell is seen under its own name well before its exec.
    QTRY_COMPARE(m_utility->findProcess(shellName), 1);
    QCOMPARE(m_utility->findProcess(m_lower), 0);
    QElapsedTimer clock;
    clock.start();
    // 12 s leave room after the 5 s sleep for the periodic look to catch the change.
    QTRY_COMPARE_WITH_TIMEOUT(m_utility->findProcess(m_lower), 1, 12000);
    qInfo() << "exec seen" << clock.elapsed()
            << "ms after the shell's start was seen (it execs after 5 s)";
    // After the exec, that pid no longer carries the shell's name.
    QCOMPARE(m_utility->findProcess(shellName), 0);
}

void tst_ProcFsProcessUtility::killEndsAllAndReturnsCount()
{
    QProcess *first = run(copyOf(QStringLiteral("/bin/sleep"), m_lower));
    QProcess *second = run(copyOf(QStringLiteral("/bin/sleep"), m_mixed));
    QVERIFY(first && second);
    QCOMPARE(m_utility->findProcess(m_lower), 2);

    // Returns the number ended: 2, one for each case variant.
    QCOMPARE(m_utility->killProcess(m_lower), 2);
    QCOMPARE(m_utility->findProcess(m_lower), 0);
    for (QProcess *process : {first, second}) {
        QVERIFY(process->waitForFinished(2000));
        // CrashExit, because a signal ended them.
        QCOMPARE(process->exitStatus(), QProcess::CrashExit);
    }
    // With nothing left to end, the result is 0, not an error.
    QCOMPARE(m_utility->killProcess(m_lower), 0);
}

void tst_ProcFsProcessUtility::killForcesWhatIgnoresTerm()
{
    auto stubborn = std::make_unique<QProcess>();
    stubborn->setChildProcessModifier([] { ::signal(SIGTERM, SIG_IGN); }); // kept across exec
    stubborn->start(copyOf(QStringLiteral("/bin/sleep"), m_lower), {QStringLiteral("60")});
    QVERIFY(stubborn->waitForStarted());
    QProcess *process = stubborn.get();
    m_processes.push_back(std::move(stubborn));
    QTRY_COMPARE(m_utility->findProcess(m_lower), 1);

    // The process is still ended, so killProcess must go beyond SIGTERM when SIGTERM does nothing.
    // CrashExit shows that a signal ended it.
    QCOMPARE(m_utility->killProcess(m_lower), 1);
    QVERIFY(process->waitForFinished(2000));
    QCOMPARE(process->exitStatus(), QProcess::CrashExit);
    QCOMPARE(m_utility->findProcess(m_lower), 0);
}

void tst_ProcFsProcessUtility::killNeverEndsItself()
{
    // A copy of this test under a name of its own asks to end every process with its image.
    QProcess copy;
    // The copy runs this same binary under the name self-<pid>, and main() routes it to
    // endOwnImage.
    copy.start(copyOf(QCoreApplication::applicationFilePath(),
                      QStringLiteral("self-%1").arg(::getpid())),
               {QStringLiteral("--end-own-image")});
    QVERIFY(copy.waitForFinished(10000));
    QCOMPARE(copy.exitStatus(), QProcess::NormalExit);
    // "ended 0" with a normal exit means the copy ended no process, itself included, and lived to
    // print it.
    QCOMPARE(copy.readAllStandardOutput().trimmed(), QByteArray("ended 0"));
}

void tst_ProcFsProcessUtility::startRunsDetachedWithNothingInherited()
{
    const QString path = copyOf(QStringLiteral("/bin/sleep"), m_lower);
    // A descriptor without close-on-exec, as an X connection might be.
    const QString leakyPath = m_dir->filePath(QStringLiteral("inherited"));
    // Opened without O_CLOEXEC, so a plain fork and exec would pass it on.
    const int leaky = ::open(QFile::encodeName(leakyPath).constData(), O_RDONLY | O_CREAT, 0600);
    // 3 or more, so it is not stdin, stdout or stderr.
    QVERIFY(leaky >= 3);
    const qint32 pid
            = m_utility->startProgram(path, QStringLiteral("  60 \t 1 "), m_utility->startMode());
    ::close(leaky);
    QVERIFY(pid > 0);
    QCOMPARE(m_utility->findProcess(m_lower), 1);

    // cmdline is NUL-separated: the path, then "\0", "60\0" and "1\0", which is 1 + 3 + 2 = 6
    // bytes.
    QCOMPARE(readProcFile(pid, "cmdline"),
             path.toLocal8Bit()
                     + QByteArray("\0"
                                  "60\0"
                                  "1\0",
                                  6));
    // Not a child of this process, so it runs detached.
    QVERIFY(parentOf(pid) != ::getpid());
    // Only what the program holds now: the loader may still have a library of its own open.
    const QDir fdFolder(QStringLiteral("/proc/%1/fd").arg(pid));
    QStringList targets;
    for (const QString &fd : fdFolder.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System))
        targets << QFile::symLinkTarget(fdFolder.filePath(fd));
    QVERIFY2(!targets.contains(leakyPath), qPrintable(targets.join(u' ')));
    // Its standard input is /dev/null.
    QCOMPARE(QFile::symLinkTarget(fdFolder.filePath(QStringLiteral("0"))), QStringLiteral("/dev/null"));

    // The detached process isn't in m_processes, so it is ended here.
    QCOMPARE(m_utility->killProcess(m_lower), 1);
    QCOMPARE(m_utility->findProcess(m_lower), 0);
}

void tst_ProcFsProcessUtility::startRefusesWhatCannotRun_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    // Each row names a path that can't run. The error must contain the path and the reason text.
    QTest::newRow("missing") << QStringLiteral("watchdog.exe") << QStringLiteral("no such file");
    QTest::newRow("a folder") << QStringLiteral("folder") << QStringLiteral("it is a folder");
    QTest::newRow("not executable")
            << QStringLiteral("plain.txt") << QStringLiteral("not executable");
}

void tst_ProcFsProcessUtility::startRefusesWhatCannotRun()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    // mkdir succeeds in every row because init gives each row a fresh temporary dir.
    QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("folder")));
    QFile plain(m_dir->filePath(QStringLiteral("plain.txt")));
    // An empty file, created without execute permission.
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.close();

    const QString path = m_dir->filePath(name);
    try {
        m_utility->startProgram(path, QString(), m_utility->startMode());
        QFAIL("startProgram did not fail");
    } catch (const ProcessError &error) {
        const QString message = QString::fromLocal8Bit(error.what());
        QVERIFY2(message.contains(path) && message.contains(reason), qPrintable(message));
    }
}

void tst_ProcFsProcessUtility::restartFlags_data()
{
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("expected"); // -1: refused, else the force asked for (0/1)
    // From the row names, 2 is restart and 4 is force. So 6 = 2 + 4 asks for a forced restart and
    // 2 alone for an unforced one, while any other value, 14 and -1 included, is refused before
    // the restarter is called.
    QTest::newRow("6: forced restart") << 6 << 1;
    QTest::newRow("2: restart") << 2 << 0;
    QTest::newRow("0: log off") << 0 << -1;
    QTest::newRow("1: shut down") << 1 << -1;
    QTest::newRow("4: force alone") << 4 << -1;
    QTest::newRow("8: power off") << 8 << -1;
    QTest::newRow("14") << 14 << -1;
    QTest::newRow("-1") << -1 << -1;
}

void tst_ProcFsProcessUtility::restartFlags()
{
    QFETCH(int, flags);
    QFETCH(int, expected);
    QList<bool> asked;
    // The restarter callback records each force value it is asked for.
    ProcFsProcessUtility utility(m_table, [&asked](bool force) { asked.append(force); });
    if (expected < 0) {
        QVERIFY_THROWS_EXCEPTION(ProcessError, utility.restartSystem(flags));
        QVERIFY(asked.isEmpty());
    } else {
        utility.restartSystem(flags);
        QCOMPARE(asked, QList<bool> {expected == 1});
    }
    // A refusal of the restarter reaches the caller.
    ProcFsProcessUtility refusing(m_table, [](bool) { throw ProcessError("refused"); });
    QVERIFY_THROWS_EXCEPTION(ProcessError, refusing.restartSystem(6));
}

// Run as a copy with --end-own-image: ends every process of its own image name.
static int endOwnImage()
{
    // A table of its own, since this runs in a separate process where init() never ran.
    ProcFsProcessUtility utility(std::make_shared<ProcessTable>());
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    // Prints the count so killNeverEndsItself can read it from standard output.
    std::printf("ended %d\n", int(utility.killProcess(self)));
    return 0;
}

// A main of its own, so a copy run with --end-own-image does its job before QTest sees the
// arguments.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    if (argc == 2 && qstrcmp(argv[1], "--end-own-image") == 0)
        return endOwnImage();
    tst_ProcFsProcessUtility test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "tst_procfsprocessutility.moc"
