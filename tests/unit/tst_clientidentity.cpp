// Which processes count as the lock client: the client's own file, account and display, never
// its name. The processes are copies of sleep(1) started here.
#include "platform/process/ClientIdentity.h"
#include "platform/process/PidFd.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Runs program with only DISPLAY in its environment (none when display is empty).
pid_t spawn(const QString &program, const QByteArray &display, const char *seconds)
{
    // The byte arrays are built before the fork, so the child only calls execve and _exit.
    const QByteArray path = program.toLocal8Bit();
    const QByteArray variable = "DISPLAY=" + display;
    const pid_t pid = ::fork();
    if (pid == 0) {
        char *argv[] = {const_cast<char *>(path.constData()), const_cast<char *>(seconds),
                        nullptr};
        char *withDisplay[] = {const_cast<char *>(variable.constData()), nullptr};
        // An empty environment, used when no display is wanted, leaves DISPLAY unset rather than
        // empty.
        char *without[] = {nullptr};
        ::execve(path.constData(), argv, display.isEmpty() ? without : withDisplay);
        ::_exit(127);
    }
    return pid;
}

// Killing and then reaping leaves no zombie that a later /proc scan could find.
void end(pid_t pid)
{
    if (pid <= 0)
        return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A child that has run its exec and sleeps: before that its executable is still this test's,
// and during the exec its environment is not in place yet.
bool waitForExec(pid_t pid, const QString &program)
{
    // QTest::qWaitFor polls for up to five seconds by default. The process counts as ready once
    // its exe link names the program and its state field is S (sleeping).
    return QTest::qWaitFor([&] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid)) == program
                && stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") S ");
    });
}

} // namespace

class tst_ClientIdentity : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void matches_data();
    void matches();
    void aZombieIsNotTheClient();
    void findRunningListsOnlyClients();
    void sameDisplay_data();
    void sameDisplay();
    void pidFdTurnsReadableAtTheEnd();
    void pidFdOfAGoneProcess();

private:
    // The folder and both copies are removed when the test object is destroyed.
    QTemporaryDir m_dir;
    QString m_client; // the client's file
    // The copy has the same bytes and the same file name "tollvane" in another folder, so only its
    // path tells it apart from the client.
    QString m_copy; // another file of the same content and name
};

void tst_ClientIdentity::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QVERIFY(QDir(m_dir.path()).mkpath(QStringLiteral("other")));
    m_client = m_dir.filePath(QStringLiteral("tollvane"));
    m_copy = m_dir.filePath(QStringLiteral("other/tollvane"));
    // Both files are copies of sleep(1). The argument passed later sets how many seconds each
    // process lives.
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), m_client));
    QVERIFY(QFile::copy(QStringLiteral("/bin/sleep"), m_copy));
}

void tst_ClientIdentity::matches_data()
{
    QTest::addColumn<bool>("runCopy");
    QTest::addColumn<QByteArray>("runDisplay");
    QTest::addColumn<bool>("otherAccount");
    QTest::addColumn<QByteArray>("identityDisplay");
    QTest::addColumn<bool>("expected");

    QTest::newRow("the client's file, account and display") << false << QByteArray(":5") << false
                                                            << QByteArray(":5") << true;
    // "unix:5.0" names the same display as ":5", written another way. The row expects it to match.
    QTest::newRow("the same display written otherwise") << false << QByteArray("unix:5.0") << false
                                                        << QByteArray(":5") << true;
    QTest::newRow("no display asked for") << false << QByteArray() << false << QByteArray()
                                          << true;
    // A process started from the copy must not match, even though its name and content equal the
    // client's.
    QTest::newRow("a copy under the client's name") << true << QByteArray(":5") << false
                                                    << QByteArray(":5") << false;
    QTest::newRow("another account's") << false << QByteArray(":5") << true << QByteArray(":5")
                                       << false;
    QTest::newRow("another display") << false << QByteArray(":6") << false << QByteArray(":5")
                                     << false;
    // The client asks for display :5, but the process has no DISPLAY at all, so it must not match.
    QTest::newRow("no display at all") << false << QByteArray() << false << QByteArray(":5")
                                       << false;
}

void tst_ClientIdentity::matches()
{
    QFETCH(bool, runCopy);
    QFETCH(QByteArray, runDisplay);
    QFETCH(bool, otherAccount);
    QFETCH(QByteArray, identityDisplay);
    QFETCH(bool, expected);

    const QString program = runCopy ? m_copy : m_client;
    // A 30-second sleep outlives the test. The scope guard below kills it on every exit, including
    // a failed QVERIFY.
    const pid_t pid = spawn(program, runDisplay, "30");
    QVERIFY(pid > 0);
    auto cleanup = qScopeGuard([pid] { end(pid); });
    QVERIFY(waitForExec(pid, program));

    // The process runs under our account: "another account's" asks for a different one.
    const ClientIdentity identity(m_client, otherAccount ? ::getuid() + 1 : ::getuid(),
                                  identityDisplay);
    // The identity is checked against a single pid, with every other process left out.
    QCOMPARE(identity.matches(pid), expected);
}

void tst_ClientIdentity::aZombieIsNotTheClient()
{
    // Sleeping zero seconds ends at once. The guard only needs to reap the process.
    const pid_t pid = spawn(m_client, QByteArray(":5"), "0");
    QVERIFY(pid > 0);
    auto cleanup = qScopeGuard([pid] { ::waitpid(pid, nullptr, 0); });
    // Not reaped yet: its /proc entry stays, in state Z.
    QTRY_VERIFY([pid] {
        // State Z means the process has ended but has not been reaped yet.
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        return stat.open(QIODevice::ReadOnly) && stat.readAll().contains(") Z ");
    }());
    // A zombie still has its /proc entry, yet it must not count as the client.
    QVERIFY(!ClientIdentity(m_client, ::getuid(), QByteArray(":5")).matches(pid));
}

void tst_ClientIdentity::findRunningListsOnlyClients()
{
    const pid_t first = spawn(m_client, QByteArray(":5"), "30");
    const pid_t copy = spawn(m_copy, QByteArray(":5"), "30");
    const pid_t elsewhere = spawn(m_client, QByteArray(":7"), "30");
    QVERIFY(first > 0 && copy > 0 && elsewhere > 0);
    // Waiting for the first process's exec before starting the second makes the first one clearly
    // older, which fixes the expected order.
    QVERIFY(waitForExec(first, m_client));
    const pid_t second = spawn(m_client, QByteArray(":5"), "30");
    auto cleanup = qScopeGuard([&] {
        for (pid_t pid : {first, second, copy, elsewhere})
            end(pid);
    });
    QVERIFY(waitForExec(second, m_client) && waitForExec(copy, m_copy)
            && waitForExec(elsewhere, m_client));

    // copy runs from another file and elsewhere uses display :7, so only first and second should
    // be listed.
    const std::vector<pid_t> running
            = ClientIdentity(m_client, ::getuid(), QByteArray(":5")).findRunning();
    // The list must hold exactly these two pids, with the oldest first.
    QCOMPARE(running, (std::vector<pid_t> {first, second})); // oldest first
}

void tst_ClientIdentity::sameDisplay_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("same");
    QTest::newRow("equal") << QByteArray(":0") << QByteArray(":0") << true;
    QTest::newRow("screen ignored") << QByteArray(":0.1") << QByteArray(":0") << true;
    QTest::newRow("unix socket") << QByteArray("unix:0") << QByteArray(":0") << true;
    QTest::newRow("localhost") << QByteArray("localhost:0.0") << QByteArray(":0") << true;
    QTest::newRow("other number") << QByteArray(":10") << QByteArray(":1") << false;
    // A named host other than localhost never equals the local display.
    QTest::newRow("other host") << QByteArray("kiosk2:0") << QByteArray(":0") << false;
    QTest::newRow("empty") << QByteArray() << QByteArray(":0") << false;
    // A value that cannot be read as a display does not match, even when compared with itself.
    QTest::newRow("garbage") << QByteArray("zero") << QByteArray("zero") << false;
}

void tst_ClientIdentity::sameDisplay()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, same);
    // Every row is checked in both orders, so the comparison must give the same answer either way.
    QCOMPARE(ClientIdentity::sameDisplay(a, b), same);
    QCOMPARE(ClientIdentity::sameDisplay(b, a), same);
}

void tst_ClientIdentity::pidFdTurnsReadableAtTheEnd()
{
    const pid_t pid = spawn(m_client, QByteArray(), "30");
    QVERIFY(pid > 0);
    auto cleanup = qScopeGuard([pid] { end(pid); });
    // The handle is opened while the process is still sleeping.
    const PidFd handle(pid);
    QVERIFY(handle.isValid());
    QCOMPARE(handle.pid(), pid);
    QVERIFY(!handle.hasEnded());
    // The signal is sent through the handle rather than by pid.
    QVERIFY(handle.sendSignal(SIGKILL));
    // Readable at the end, zombie or not.
    QTRY_VERIFY(handle.hasEnded());
    ::waitpid(pid, nullptr, 0);
    // The handle still reports the end after the zombie has been reaped.
    QVERIFY(handle.hasEnded());
    // Signalling a process that is already gone still returns true.
    QVERIFY(handle.sendSignal(SIGKILL)); // gone already: nothing to do
}

void tst_ClientIdentity::pidFdOfAGoneProcess()
{
    const pid_t pid = spawn(m_client, QByteArray(), "0");
    QVERIFY(pid > 0);
    ::waitpid(pid, nullptr, 0);
    const PidFd handle(pid);
    QVERIFY(!handle.isValid());
    QCOMPARE(handle.error(), ESRCH);
    // An invalid handle counts as ended.
    QVERIFY(handle.hasEnded());
    // Pid 0 never gives a valid handle.
    QVERIFY(!PidFd(0).isValid());
}

QTEST_GUILESS_MAIN(tst_ClientIdentity)
#include "tst_clientidentity.moc"
