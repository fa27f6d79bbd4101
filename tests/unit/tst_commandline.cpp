// The command lines of the five programs: --help answers with the usage and exit status 0, an
// unknown argument is refused in one line with exit status 2, and neither reaches the display
// (nor, for the lock client, the single-instance lock or the screen).
#include <QProcess>
#include <QTest>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

QString program(const QString &name) { return QStringLiteral(TOLLVANE_BIN_DIR "/") + name; }

// An X display on TCP (port 6000 + n) that counts the clients which connect and hangs up on
// them, so that a program that tries to open the display fails at once instead of waiting.
class ProbeDisplay
{
public:
    ProbeDisplay()
    {
        for (int n = 150; n < 250 && m_name.isEmpty(); ++n) {
            const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            sockaddr_in address = {};
            address.sin_family = AF_INET;
            address.sin_port = htons(quint16(6000 + n));
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0
                && ::listen(fd, 16) == 0) {
                m_fd = fd;
                m_name = QStringLiteral("127.0.0.1:%1").arg(n);
            } else {
                ::close(fd);
            }
        }
    }
    ~ProbeDisplay()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Q_DISABLE_COPY_MOVE(ProbeDisplay)

    QString name() const { return m_name; }
    // Takes and drops the connections waiting; how many there were so far.
    int connections()
    {
        int client = -1;
        while (m_fd >= 0 && (client = ::accept(m_fd, nullptr, nullptr)) >= 0) {
            ::close(client);
            ++m_connections;
        }
        return m_connections;
    }

private:
    int m_fd = -1;
    QString m_name;
    int m_connections = 0;
};

struct Finished
{
    int status = -1;
    QString out;
    QString err;
    int displayConnections = 0;
};

Finished run(const QString &name, const QStringList &arguments, const QString &display,
             ProbeDisplay &probe)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *variable :
         {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE", "QT_QPA_PLATFORM", "JOURNAL_STREAM"})
        env.remove(QString::fromLatin1(variable));
    if (!display.isEmpty())
        env.insert(QStringLiteral("DISPLAY"), display);
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program(name), arguments);
    Finished result;
    QDeadlineTimer deadline(20000);
    while (!process.waitForFinished(20)) {
        probe.connections(); // a client waiting for the display's answer gets its hang-up
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning)
            break;
    }
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    result.displayConnections = probe.connections();
    return result;
}

const QStringList kPrograms = {QStringLiteral("tollvane"), QStringLiteral("watchdog.exe"),
                               QStringLiteral("CloseAllWindows.exe"),
                               QStringLiteral("tollvane-settings"),
                               QStringLiteral("tollvane-accounts")};

} // namespace

class tst_CommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void answered_data();
    void answered();
    void probeSeesAProgramThatOpensTheDisplay();

private:
    ProbeDisplay m_probe;
};

void tst_CommandLine::initTestCase()
{
    QVERIFY2(!m_probe.name().isEmpty(), "no free TCP port for the probe display");
    for (const QString &name : kPrograms)
        QVERIFY2(QFileInfo(program(name)).isExecutable(), qPrintable(name + " is not built"));
}

void tst_CommandLine::answered_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("outStarts"); // standard output starts with this; empty: none at all
    QTest::addColumn<QString>("errHas");    // the one line on standard error holds this; empty: none
    QTest::addColumn<bool>("probeDisplay"); // DISPLAY names the probe; else no DISPLAY at all

    struct Row
    {
        const char *tag;
        QString name;
        QStringList arguments;
        int status;
        QString outStarts;
        QString errHas;
    };
    QList<Row> rows;
    for (const QString &name : kPrograms) {
        const QString usage = QStringLiteral("usage: ") + name;
        rows.append({"--help", name, {QStringLiteral("--help")}, 0, usage, QString()});
        rows.append({"-h", name, {QStringLiteral("-h")}, 0, usage, QString()});
        rows.append({"unknown option", name, {QStringLiteral("--frobnicate")}, 2, QString(),
                     QStringLiteral("--frobnicate")});
    }
    for (const char *name : {"tollvane", "CloseAllWindows.exe", "watchdog.exe"})
        rows.append({"a word", QString::fromLatin1(name), {QStringLiteral("now")}, 2, QString(),
                     QStringLiteral("\"now\"")});
    // The documented arguments are still read, and read before anything else.
    rows.append({"--help after --file", QStringLiteral("tollvane-settings"),
                 {QStringLiteral("--file"), QStringLiteral("/nonexistent/x.ini"), QStringLiteral("--help")},
                 0, QStringLiteral("usage: tollvane-settings"), QString()});
    rows.append({"unknown option after a command", QStringLiteral("tollvane-accounts"),
                 {QStringLiteral("list"), QStringLiteral("--all")}, 2, QString(),
                 QStringLiteral("--all")});
    rows.append({"--interval-ms out of range", QStringLiteral("watchdog.exe"),
                 {QStringLiteral("--interval-ms"), QStringLiteral("5")}, 2, QString(),
                 QStringLiteral("--interval-ms")});
    rows.append({"--client-uid not a number", QStringLiteral("watchdog.exe"),
                 {QStringLiteral("--client-uid=root")}, 2, QString(), QStringLiteral("--client-uid")});
    rows.append({"--interval-ms without a value", QStringLiteral("watchdog.exe"),
                 {QStringLiteral("--interval-ms")}, 2, QString(), QStringLiteral("interval-ms")});

    for (const Row &row : rows) {
        for (const bool probe : {true, false}) {
            QTest::addRow("%s %s, %s", qPrintable(row.name), row.tag,
                          probe ? "DISPLAY unreachable" : "no DISPLAY")
                    << row.name << row.arguments << row.status << row.outStarts << row.errHas
                    << probe;
        }
    }
}

void tst_CommandLine::answered()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QString, outStarts);
    QFETCH(QString, errHas);
    QFETCH(bool, probeDisplay);

    const int before = m_probe.connections();
    const Finished finished = run(name, arguments, probeDisplay ? m_probe.name() : QString(), m_probe);
    QVERIFY2(finished.status == status,
             qPrintable(QStringLiteral("exit status %1; stderr: %2").arg(finished.status).arg(finished.err)));
    QCOMPARE(finished.displayConnections, before);
    if (outStarts.isEmpty())
        QCOMPARE(finished.out, QString());
    else
        QVERIFY2(finished.out.startsWith(outStarts), qPrintable(finished.out));
    if (errHas.isEmpty()) {
        QCOMPARE(finished.err, QString());
    } else {
        QVERIFY2(finished.err.endsWith(u'\n') && finished.err.count(u'\n') == 1, qPrintable(finished.err));
        QVERIFY2(finished.err.startsWith(name + QStringLiteral(": ")), qPrintable(finished.err));
        QVERIFY2(finished.err.contains(errHas), qPrintable(finished.err));
    }
}

// The probe itself: a program that does open the display is seen, and is not left waiting.
void tst_CommandLine::probeSeesAProgramThatOpensTheDisplay()
{
    const int before = m_probe.connections();
    const Finished finished = run(QStringLiteral("CloseAllWindows.exe"), {}, m_probe.name(), m_probe);
    QCOMPARE(finished.status, 1);
    QVERIFY(finished.displayConnections > before);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
