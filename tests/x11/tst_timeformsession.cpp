// One whole session with the real lock client under Xvfb + openbox: log in with an account
// holding 25 seconds, let the countdown run out, and find the lock window back and -5 stored.
// Takes about 35 seconds: the countdown's ticks are real here.
#include "PrivateDb.h"
#include "ToolRun.h"

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using PrivateDb::TestRows;

namespace {

using ToolRun::xdotool;

QString run(const QString &program, const QStringList &arguments)
{
    return ToolRun::output(program, arguments);
}

// Sizes of the client's windows that are mapped now, e.g. "229x57".
QStringList visibleWindowSizes()
{
    QStringList sizes;
    // Asks xdotool for the mapped windows of class tollvane, one id per line; SkipEmptyParts drops
    // the empty piece after the last newline.
    const QStringList ids = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--class"), QStringLiteral("tollvane")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // Static, so the pattern is built once; it reads the Width and Height lines of xwininfo's
    // report.
    static const QRegularExpression size(QStringLiteral("Width: (\\d+)\\s+Height: (\\d+)"));
    for (const QString &id : ids) {
        const auto match = size.match(run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}));
        // A window whose report holds no sizes, such as one that vanished after the search, is
        // left out.
        if (match.hasMatch())
            sizes << match.captured(1) + QLatin1Char('x') + match.captured(2);
    }
    return sizes;
}

bool lockWindowShown()
{
    const QStringList sizes = visibleWindowSizes();
    // Any mapped client window other than the 229x57 countdown counts as the lock window:
    // {"229x57"} gives false, {"229x57", "800x600"} gives true.
    return std::any_of(sizes.begin(), sizes.end(),
                       [](const QString &s) { return s != QLatin1String("229x57"); });
}

bool countdownShown()
{
    // The countdown is known only by its exact size, so the two checks tell the windows apart.
    return visibleWindowSizes().contains(QStringLiteral("229x57"));
}

} // namespace

class tst_TimeFormSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionRunsOut();
};

void tst_TimeFormSession::sessionRunsOut()
{
    const QString binary = QStringLiteral(TOLLVANE_BIN_DIR "/tollvane");
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display with a window manager (scripts/test provides one)");
    QVERIFY2(QFile::exists(binary), "build the tollvane executable first");

    TestRows rows;
    const QString name = QStringLiteral("e2e-timeform");
    const QString password = QStringLiteral("e2e-secret");
    // The account starts at 25; the returned id is what TestRows::tria reads the stored balance
    // by.
    const int id = rows.add(name, password, 25);

    // The client beside its own settings file, in a folder of the test's own.
    QTemporaryDir folder;
    QVERIFY(QFile::copy(binary, folder.filePath(QStringLiteral("tollvane"))));
    const IniFile settings(folder.filePath(QStringLiteral("tollvane.ini")));
    QVERIFY(Settings::write(settings, Settings::ServerName, QStringLiteral("127.0.0.1")));
    QVERIFY(Settings::write(settings, Settings::ServerPort, PrivateDb::port()));

    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Dropped so the client picks Qt's platform from DISPLAY rather than one forced on the test's
    // own environment.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // Turns on the category whose line is looked for at the end.
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("tollvane.session.info=true"));
    client.setProcessEnvironment(env);
    // Standard error stays apart so readAllStandardError returns the client's log alone.
    client.setProcessChannelMode(QProcess::SeparateChannels);
    client.start(folder.filePath(QStringLiteral("tollvane")), {});
    QVERIFY(client.waitForStarted());
    // Ends the client on every way out of the test, failed checks included: terminate first, kill
    // after 10 seconds.
    const auto stopClient = qScopeGuard([&client] {
        client.terminate();
        if (!client.waitForFinished(10000))
            client.kill();
    });

    QTRY_VERIFY_WITH_TIMEOUT(lockWindowShown(), 10000);
    // A short pause before typing, so the first keys aren't lost while the window settles.
    QTest::qWait(500);
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), name}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), password}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("Return")}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));

    // The session has begun once only the countdown is mapped.
    QTRY_VERIFY_WITH_TIMEOUT(countdownShown() && !lockWindowShown(), 10000);

    // Every stored balance on the way down, read once a second.
    QList<qint32> seen{TestRows::tria(id)};
    // 45 seconds is well above the fall from 25 to -5.
    QDeadlineTimer deadline(45000);
    while (seen.last() != -5 && !deadline.hasExpired()) {
        QTest::qWait(1000);
        const qint32 now = TestRows::tria(id);
        // Only changes are kept: a balance read twice in a row is added once, so the list holds
        // the distinct stored values.
        if (now != seen.last())
            seen << now;
    }
    // Read before comparing so a mismatch can print it.
    QString log = QString::fromUtf8(client.readAllStandardError());
    if (seen != QList<qint32>{25, 15, 5, -5})
        qWarning().noquote() << "client's log:" << log;
    QCOMPARE(seen, (QList<qint32>{25, 15, 5, -5}));

    QTRY_VERIFY_WITH_TIMEOUT(lockWindowShown() && !countdownShown(), 5000);
    // Gives the last log line time to reach standard error before the second read.
    QTest::qWait(200);
    log += QString::fromUtf8(client.readAllStandardError());
    QVERIFY2(log.contains(QStringLiteral("Time used up for account %1 - stored -5").arg(id)),
             qPrintable(log));
    // Running out of time locks again; the client must not have exited.
    QCOMPARE(client.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_TimeFormSession)
#include "tst_timeformsession.moc"
