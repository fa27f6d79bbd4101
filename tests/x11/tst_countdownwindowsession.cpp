// One whole session with the real lock client under Xvfb + openbox: log in with an account
// holding 25 seconds, let the countdown run out, and find the lock window back and -5 stored.
// Takes about 35 seconds: the countdown's ticks are real here.
#include "ClientWindows.h"
#include "FolderClient.h"
#include "OwnDisplay.h"
#include "PrivateDb.h"
#include "TrySeen.h"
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
    const QStringList ids = run(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                 QStringLiteral("--class"), QStringLiteral("tollvane")})
                                .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    static const QRegularExpression size(QStringLiteral("Width: (\\d+)\\s+Height: (\\d+)"));
    for (const QString &id : ids) {
        const auto match = size.match(run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id}));
        if (match.hasMatch())
            sizes << match.captured(1) + QLatin1Char('x') + match.captured(2);
    }
    return sizes;
}

bool lockWindowShown()
{
    const QStringList sizes = visibleWindowSizes();
    return std::any_of(sizes.begin(), sizes.end(),
                       [](const QString &s) { return s != QLatin1String("229x57"); });
}

bool countdownShown()
{
    return visibleWindowSizes().contains(QStringLiteral("229x57"));
}

} // namespace

class tst_CountdownWindowSession : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sessionRunsOut();
};

void tst_CountdownWindowSession::sessionRunsOut()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();

    TestRows rows;
    const QString name = QStringLiteral("e2e-timeform");
    const QString password = QStringLiteral("e2e-secret");
    const int id = rows.add(name, password, 25);

    FolderClient runner;
    QProcess &client = runner.process;
    client.setProcessChannelMode(QProcess::SeparateChannels);
    const QString problem = runner.start(QStringLiteral("tollvane.session.info=true"));
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // A loaded machine may take a while to start a client.
    TRY_SEEN_WITH_TIMEOUT(lockWindowShown(), 30000);
    TRY_VERIFY_CLOCK(ClientWindows::lockWindowHasFocus(), 10000);
    QVERIFY(ClientWindowsSeen::typeLogin(name, password));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("space")}));

    TRY_SEEN_WITH_TIMEOUT(countdownShown() && !lockWindowShown(), 10000);

    // Every stored balance on the way down, read once a second.
    QList<qint32> seen{TestRows::tria(id)};
    QDeadlineTimer deadline(45000);
    while (seen.last() != -5 && !deadline.hasExpired()) {
        QTest::qWait(1000);
        const qint32 now = TestRows::tria(id);
        if (now != seen.last())
            seen << now;
    }
    QString log = QString::fromUtf8(client.readAllStandardError());
    if (seen != QList<qint32>{25, 15, 5, -5})
        qWarning().noquote() << "client's log:" << log;
    QCOMPARE(seen, (QList<qint32>{25, 15, 5, -5}));

    TRY_VERIFY_CLOCK(lockWindowShown() && !countdownShown(), 5000);
    QTest::qWait(200);
    log += QString::fromUtf8(client.readAllStandardError());
    QVERIFY2(log.contains(QStringLiteral("Time used up for account %1 - stored -5").arg(id)),
             qPrintable(log));
    QCOMPARE(client.state(), QProcess::Running);
}

QTEST_GUILESS_MAIN(tst_CountdownWindowSession)
#include "tst_countdownwindowsession.moc"
