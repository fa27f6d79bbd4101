// The start of the real programs: --version, the first log line in the journal's form or with
// a time stamp, and the refusal of a Wayland session.
#include "common/ProgramStart.h"
#include "common/WaylandGuard.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// Builds the program's full path at compile time by joining the string-literal macro
// TOLLVANE_BIN_DIR, a slash and the name.
QString program(const QString &name) { return QStringLiteral(TOLLVANE_BIN_DIR "/") + name; }

// status stays -1 when the program was killed after the timeout or did not exit normally, so a
// test expecting 0 or 1 then fails.
struct Finished
{
    int status = -1;
    QString out;
    QString err;
};

// Runs a program with standard error in a file; "JOURNAL" in journalStream stands for that
// file's device and inode, as systemd would set them for a service.
Finished runWithStderrFile(const QString &name, const QStringList &arguments,
                           QProcessEnvironment env, const QString &journalStream = QString())
{
    QTemporaryDir dir;
    const QString errFile = dir.filePath(QStringLiteral("stderr"));
    // The file is created before stat so its device and inode exist; the child appends to this
    // same file, so those numbers describe the child's standard error.
    QFile(errFile).open(QIODevice::WriteOnly);
    struct stat st = {};
    ::stat(QFile::encodeName(errFile).constData(), &st);
    // For example, st_dev 2049 and st_ino 131 turn "JOURNAL" into "2049:131"; a value without
    // JOURNAL, such as "1:2", passes unchanged, and an empty one leaves JOURNAL_STREAM unset.
    QString stream = journalStream;
    stream.replace(QLatin1String("JOURNAL"),
                   QStringLiteral("%1:%2").arg(qulonglong(st.st_dev)).arg(qulonglong(st.st_ino)));
    if (!stream.isEmpty())
        env.insert(QStringLiteral("JOURNAL_STREAM"), stream);

    QProcess process;
    process.setProcessEnvironment(env);
    process.setStandardErrorFile(errFile, QIODevice::Append);
    process.start(program(name), arguments);
    Finished result;
    // A program still running after twenty seconds is killed, and the default result is returned
    // with status -1 and empty output.
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    // A crash is reported as -1, never as its exit code.
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    QFile err(errFile);
    err.open(QIODevice::ReadOnly);
    // Standard error is read from the file once the process has ended, since it never went through
    // a pipe.
    result.err = QString::fromUtf8(err.readAll());
    return result;
}

// The host's environment without the variables that choose the log line's form and the Wayland
// refusal, so the session the tests run in cannot change their outcome.
QProcessEnvironment cleanEnvironment()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"JOURNAL_STREAM", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        env.remove(QString::fromLatin1(name));
    return env;
}

} // namespace

class TestProgramStart : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void version_data();
    void version();
    void waylandRefusal_data();
    void waylandRefusal();
    void waylandSessionEndsTheClient_data();
    void waylandSessionEndsTheClient();
};

void TestProgramStart::version_data()
{
    QTest::addColumn<QString>("name");
    for (const char *name :
         {"tollvane", "watchdog.exe", "CloseAllWindows.exe", "tollvane-settings", "tollvane-accounts"})
        QTest::newRow(name) << QString::fromLatin1(name);
}

// Answered before anything else: no display, no settings file, no log line.
void TestProgramStart::version()
{
    QFETCH(QString, name);
    QProcessEnvironment env = cleanEnvironment();
    // With DISPLAY removed as well, --version has to succeed without any X connection.
    env.remove(QStringLiteral("DISPLAY"));
    const Finished run = runWithStderrFile(name, {QStringLiteral("--version")}, env);
    QCOMPARE(run.status, 0);
    // Exact output: the name, a space, the version, a newline, then the licence text with nothing
    // after it.
    QCOMPARE(run.out, name + u' ' + QString::fromLatin1(programVersion()) + u'\n'
                     + QString::fromLatin1(programLicence()));
    QVERIFY(run.out.contains(QLatin1String("GPL-3.0-or-later")));
    QCOMPARE(run.err, QString());
    // The version must be three dot-separated numbers, for example "1.4.0".
    QVERIFY(QRegularExpression(QStringLiteral("^\\d+\\.\\d+\\.\\d+$"))
                    .match(QString::fromLatin1(programVersion()))
                    .hasMatch());
}

void TestProgramStart::waylandRefusal_data()
{
    QTest::addColumn<QByteArray>("sessionType");
    QTest::addColumn<QByteArray>("waylandDisplay");
    QTest::addColumn<QString>("named"); // empty: no refusal

    QTest::newRow("X11 session") << QByteArray("x11") << QByteArray() << QString();
    QTest::newRow("nothing set") << QByteArray() << QByteArray() << QString();
    QTest::newRow("tty") << QByteArray("tty") << QByteArray() << QString();
    QTest::newRow("Wayland session")
            << QByteArray("wayland") << QByteArray() << "XDG_SESSION_TYPE=wayland";
    // The session type is compared without regard to case: "Wayland" is refused like "wayland",
    // and the refusal still names the lowercase value.
    QTest::newRow("Wayland, other case")
            << QByteArray("Wayland") << QByteArray() << "XDG_SESSION_TYPE=wayland";
    // WAYLAND_DISPLAY alone is enough for a refusal, even when the session type says x11.
    QTest::newRow("Wayland display")
            << QByteArray("x11") << QByteArray("wayland-0") << "WAYLAND_DISPLAY=wayland-0";
}

void TestProgramStart::waylandRefusal()
{
    QFETCH(QByteArray, sessionType);
    QFETCH(QByteArray, waylandDisplay);
    QFETCH(QString, named);
    const QString refusal = ::waylandRefusal(sessionType, waylandDisplay);
    if (named.isEmpty()) {
        QCOMPARE(refusal, QString());
        return;
    }
    QVERIFY2(refusal.contains(named), qPrintable(refusal));
    QVERIFY(refusal.contains(QLatin1String("X11 session")));
    // The refusal must fit on one log line.
    QVERIFY(!refusal.contains(u'\n'));
}

void TestProgramStart::waylandSessionEndsTheClient_data()
{
    QTest::addColumn<QString>("journalStream");
    QTest::addColumn<QString>("startPrefix");
    QTest::addColumn<QString>("refusalPrefix");

    // A local time stamp with milliseconds and a trailing space, in the form YYYY-MM-DD
    // hh:mm:ss.mmm.
    const QString stamp = QStringLiteral("\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} ");
    // When JOURNAL_STREAM names the very file standard error goes to, each line starts with a
    // priority prefix instead: <6> for the start line and <3> for the refusal.
    QTest::newRow("journal") << "JOURNAL"
                             << "<6>"
                             << "<3>";
    QTest::newRow("terminal or file") << "" << stamp << stamp;
    // A JOURNAL_STREAM naming some other file means standard error is not the journal, so time
    // stamps are used.
    QTest::newRow("journal stream of another file") << "1:2" << stamp << stamp;
}

// Two lines: the version first, then the one reason; nothing shown, exit status 1.
void TestProgramStart::waylandSessionEndsTheClient()
{
    QFETCH(QString, journalStream);
    QFETCH(QString, startPrefix);
    QFETCH(QString, refusalPrefix);

    QProcessEnvironment env = cleanEnvironment();
    env.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    const Finished run = runWithStderrFile(QStringLiteral("tollvane"), {}, env, journalStream);
    QCOMPARE(run.status, 1);
    // SkipEmptyParts drops the empty piece after the final newline, so exactly two lines remain.
    const QStringList lines = run.err.split(u'\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    // Escaped so that the dots in the version match only literal dots.
    const QString version = QRegularExpression::escape(QString::fromLatin1(programVersion()));
    QVERIFY2(QRegularExpression(QStringLiteral("^") + startPrefix + QStringLiteral("tollvane ")
                                + version + QStringLiteral(" starting \\(pid \\d+\\)$"))
                     .match(lines.at(0))
                     .hasMatch(),
             qPrintable(lines.at(0)));
    QVERIFY2(QRegularExpression(QStringLiteral("^") + refusalPrefix
                                + QStringLiteral("Tollvane needs an X11 session"))
                     .match(lines.at(1))
                     .hasMatch(),
             qPrintable(lines.at(1)));
}

QTEST_GUILESS_MAIN(TestProgramStart)
#include "tst_programstart.moc"
