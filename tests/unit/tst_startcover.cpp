// When a launcher covers the screen before its module loads: never off X11, and never while a
// lock client of this account holds the display (a second start during a session must not
// black the patron's screen).
#include "launcher/StartCover.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

class tst_StartCover : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void wanted_data();
    void wanted();
    void notWhileALockClientHoldsTheDisplay();

private:
    // A child of this process that takes the display's instance lock; with otherProgram it
    // then becomes /bin/sleep (a record lock outlives exec).
    pid_t holdLock(bool otherProgram);

    QTemporaryDir m_runtime;
    pid_t m_holder = 0;
};

void tst_StartCover::init()
{
    QVERIFY(m_runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_runtime.path()));
    qputenv("DISPLAY", ":7");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("XDG_SESSION_TYPE");
    qunsetenv("WAYLAND_DISPLAY");
}

void tst_StartCover::cleanup()
{
    if (m_holder > 0) {
        ::kill(m_holder, SIGKILL);
        ::waitpid(m_holder, nullptr, 0);
        m_holder = 0;
    }
}

void tst_StartCover::wanted_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("wanted");

    QTest::newRow("a plain start on X11") << QByteArray() << QByteArray() << true;
    QTest::newRow("no display") << QByteArray("DISPLAY") << QByteArray() << false;
    QTest::newRow("offscreen platform") << QByteArray("QT_QPA_PLATFORM") << QByteArray("offscreen") << false;
    QTest::newRow("xcb platform asked for") << QByteArray("QT_QPA_PLATFORM") << QByteArray("xcb") << true;
    QTest::newRow("Wayland session type") << QByteArray("XDG_SESSION_TYPE") << QByteArray(" Wayland ") << false;
    QTest::newRow("X11 session type") << QByteArray("XDG_SESSION_TYPE") << QByteArray("x11") << true;
    QTest::newRow("a Wayland display") << QByteArray("WAYLAND_DISPLAY") << QByteArray("wayland-0") << false;
}

void tst_StartCover::wanted()
{
    QFETCH(QByteArray, variable);
    QFETCH(QByteArray, value);
    QFETCH(bool, wanted);
    if (!variable.isEmpty())
        qputenv(variable.constData(), value);
    QCOMPARE(coverAtStartWanted("/proc/self/exe"), wanted);
}

pid_t tst_StartCover::holdLock(bool otherProgram)
{
    const QByteArray path = QFile::encodeName(m_runtime.filePath(QStringLiteral("tollvane-:7.lock")));
    int ready[2];
    if (::pipe(ready) != 0)
        return -1;
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_CREAT, 0600);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd < 0 || ::fcntl(fd, F_SETLK, &lock) != 0)
            ::_exit(1);
        const char byte = 1;
        if (::write(ready[1], &byte, 1) != 1)
            ::_exit(1);
        if (otherProgram)
            ::execl("/bin/sleep", "sleep", "30", static_cast<char *>(nullptr));
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    const bool held = child > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
    return held ? child : -1;
}

void tst_StartCover::notWhileALockClientHoldsTheDisplay()
{
    // Held by another program (a decoy): the cover goes up as usual.
    m_holder = holdLock(true);
    QVERIFY(m_holder > 0);
    const QString exe = QStringLiteral("/proc/%1/exe").arg(m_holder);
    QTRY_VERIFY(QFileInfo(exe).symLinkTarget().endsWith(QLatin1String("/sleep")));
    QVERIFY(coverAtStartWanted("/proc/self/exe"));
    // ...unless that program is the lock client, as the watchdog names it.
    QVERIFY(!coverAtStartWanted(QFile::encodeName(QFileInfo(exe).symLinkTarget()).constData()));
    cleanup();

    // Held by this very program, as a running lock client holds it.
    m_holder = holdLock(false);
    QVERIFY(m_holder > 0);
    QVERIFY(!coverAtStartWanted("/proc/self/exe"));
    // On another display it is no matter.
    qputenv("DISPLAY", ":8");
    QVERIFY(coverAtStartWanted("/proc/self/exe"));
}

QTEST_GUILESS_MAIN(tst_StartCover)
#include "tst_startcover.moc"
