// The front desk end to end: two real lock clients on two X servers of their own, the
// private MariaDB, and the console's window on the test's display. A login shows on the
// floor with its time left; a message reaches the second workstation's countdown; "end
// session" locks the first within a tick and its row says "operator"; the history shows both
// sessions with the seconds the account table lost.
#include "ProgramCopy.h"
#include "ClientWindows.h"
#include "TrySeen.h"
#include "FloorDb.h"
#include "PrivateDb.h"
#include "TestSettings.h"

#include "AccountsTool.h"
#include "ConsoleDb.h"
#include "ConsoleSettings.h"
#include "ConsoleWindow.h"
#include "FloorModel.h"
#include "FloorTab.h"
#include "HistoryTab.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <functional>
#include <memory>

namespace {

// Seconds put in each test account's tria at the start; the floor's countdown and the history's
// charge are checked against it, so after one 10 s tick, 600 becomes 590.
constexpr qint32 kStartSeconds = 600;

// Runs the X tools of ClientWindows against another display while it lives.
class OnDisplay
{
public:
    // Copying is deleted, so DISPLAY is put back exactly once, when the scope that switched it
    // ends.
    explicit OnDisplay(const QString &display) : m_saved(qgetenv("DISPLAY")) { qputenv("DISPLAY", display.toLatin1()); }
    ~OnDisplay() { qputenv("DISPLAY", m_saved); }
    OnDisplay(const OnDisplay &) = delete;
    OnDisplay &operator=(const OnDisplay &) = delete;

private:
    QByteArray m_saved;
};

// A workstation: an X server with openbox, and the real client on it.
struct Workstation
{
    // Written into the client's settings and matched against the floor's rows and the sessions
    // table.
    QString name;
    // ":N" once startDisplay has read Xvfb's answer; empty before that.
    QString display;
    // Holds the copied client and its tollvane.ini, and is removed with the workstation.
    QTemporaryDir folder;
    QProcess xvfb;
    QProcess openbox;
    QProcess client;
    QString log; // the client's output so far

    // Stops the client first, then openbox, then Xvfb, so nothing outlives the server it draws on;
    // each gets SIGTERM and 5 s before a kill.
    ~Workstation()
    {
        for (QProcess *process : {&client, &openbox, &xvfb}) {
            if (process->state() == QProcess::NotRunning)
                continue;
            process->terminate();
            if (!process->waitForFinished(5000))
                process->kill();
            process->waitForFinished(2000);
        }
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), display);
        return env;
    }

    // With -displayfd 1, Xvfb picks a free display number itself and writes it to stdout, so the
    // two workstations never have to guess numbers that might be taken; false if no number comes
    // within 10 s.
    bool startDisplay()
    {
        xvfb.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                            QStringLiteral("0"), QStringLiteral("1024x768x24"),
                                            QStringLiteral("-nolisten"), QStringLiteral("tcp")});
        if (!xvfb.waitForStarted() || !xvfb.waitForReadyRead(10000))
            return false;
        // An answer of "99\n" becomes ":99".
        display = QLatin1Char(':') + QString::fromLatin1(xvfb.readLine().trimmed());
        openbox.setProcessEnvironment(environment());
        openbox.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
        // Only says openbox started; windowManagerReady tells when it actually manages the screen.
        return openbox.waitForStarted();
    }

    bool windowManagerReady() const
    {
        OnDisplay on(display);
        // An EWMH window manager sets this root property, and xprop prints "window id" only once
        // it is there.
        return ToolRun::output(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK")})
            .contains(QLatin1String("window id"));
    }

    void startClient()
    {
        const QString copied = ProgramCopy::into(folder.path(), QStringLiteral("tollvane"));
        // ProgramCopy::into returns an empty string on success. A failed QVERIFY here leaves only
        // this helper, and the caller then checks waitForStarted.
        QVERIFY2(copied.isEmpty(), qPrintable(copied));
        IniFile settings(folder.filePath(QStringLiteral("tollvane.ini")));
        FloorDb::connectAs(settings, QStringLiteral("tollvane_workstation"), FloorDb::workstationPassword());
        Settings::write(settings, Settings::WorkstationName, name);
        client.setProcessEnvironment(environment());
        // Merged so that log holds stderr and stdout in the order they came.
        client.setProcessChannelMode(QProcess::MergedChannels);
        // Appends on each readyRead, so log lags until the event loop runs; the QTRY checks on it
        // spin that loop.
        QObject::connect(&client, &QProcess::readyRead, &client,
                         [this] { log += QString::fromUtf8(client.readAll()); });
        client.start(folder.filePath(QStringLiteral("tollvane")), {});
    }

    QString lockWindowId() const
    {
        OnDisplay on(display);
        // Empty when this display shows no lock window, which the tests read as "in session".
        return ClientWindows::lockWindowId();
    }
    int visibleClientWindows() const
    {
        OnDisplay on(display);
        // One window is the countdown alone; two means the message balloon beside it.
        return int(ClientWindows::windowsOf(QStringLiteral("tollvane"), true).size());
    }
    // True once the window manager has given the lock window the focus: typing starts then.
    bool lockHasFocus() const
    {
        OnDisplay on(display);
        const QString lock = ClientWindows::lockWindowId();
        return !lock.isEmpty()
            && ToolRun::output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed() == lock;
    }
    bool login(const QString &account, const QString &password) const
    {
        OnDisplay on(display);
        // True when the typing went through, not when the account was accepted; callers wait for
        // the lock to go.
        return ClientWindows::typeLogin(account, password);
    }
};

// Answers the next modal dialog as soon as it shows.
void answerNextDialog(std::function<bool(QWidget *)> answer)
{
    // Parented to qApp so it outlives the caller, and armed before the click, because the modal
    // dialog's own loop blocks the caller until it closes. It polls every 50 ms and deletes itself
    // only when answer returns true, so another modal widget leaves it waiting.
    auto *poll = new QTimer(qApp);
    QObject::connect(poll, &QTimer::timeout, poll, [poll, answer] {
        if (QWidget *dialog = QApplication::activeModalWidget(); dialog && answer(dialog))
            poll->deleteLater();
    });
    poll->start(50);
}

qint32 balanceOf(const QString &account)
{
    // Reads the account's tria; PrivateDb::sql yields text, so a missing row gives 0.
    return PrivateDb::sql(QStringLiteral("select tria from xrhstes where ena = %1").arg(PrivateDb::literal(account))).toInt();
}

} // namespace

class tst_FloorE2E : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    // Qt Test runs these slots in declaration order, and each later one relies on earlier state:
    // workstation 1 logs in here, workstation 2 in the next, and the last two end those sessions.
    void loginShowsOnTheFloor();
    void messageReachesTheSecondWorkstation();
    void endSessionLocksTheWorkstation();
    void historyShowsBothSessions();

private:
    // The floor's row of a workstation in the console, or an empty string for none.
    QString floorCell(const QString &workstation, FloorModel::Column column) const;
    void select(const QString &workstation);
    void endSessionFromTheConsole(const QString &workstation);

    std::unique_ptr<Workstation> m_ws[2];
    std::unique_ptr<TestSettings> m_consoleSettings;
    std::unique_ptr<ConsoleDb> m_db;
    // Declared after m_db, so it is destroyed first, the same order that cleanupTestCase resets
    // them in.
    std::unique_ptr<ConsoleWindow> m_console;
    // Account i logs in at workstation i.
    const QString m_accounts[2] = {QStringLiteral("floore2e-a"), QStringLiteral("floore2e-b")};
};

void tst_FloorE2E::initTestCase()
{
    // The console window shows on the test's own display, while the clients use the Xvfb servers
    // started below.
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QSKIP("needs an X display (scripts/test provides one)");
    const QString problem = PrivateDb::unreachable();
    QVERIFY2(problem.isEmpty(), qPrintable(problem));
    FloorDb::installGrants();
    // Deleted, then inserted, so every run starts at kStartSeconds whatever an earlier run left
    // behind.
    for (const QString &account : m_accounts) {
        PrivateDb::sql(QStringLiteral("delete from xrhstes where ena = %1").arg(PrivateDb::literal(account)));
        PrivateDb::sql(QStringLiteral("insert into xrhstes (ena, dyo, tria) values (%1, 'e2e pass', %2)")
                           .arg(PrivateDb::literal(account))
                           .arg(kStartSeconds));
    }
    for (int i = 0; i < 2; ++i) {
        m_ws[i] = std::make_unique<Workstation>();
        m_ws[i]->name = QStringLiteral("floore2e-ws%1").arg(i + 1);
        // Clears earlier runs' sessions so that historyShowsBothSessions counts only this run's
        // two.
        PrivateDb::sql(QStringLiteral("delete from sessions where workstation = %1").arg(PrivateDb::literal(m_ws[i]->name)));
        PrivateDb::sql(QStringLiteral("delete from workstations where name = %1").arg(PrivateDb::literal(m_ws[i]->name)));
        // Both servers start before any wait, so they come up side by side.
        QVERIFY(m_ws[i]->startDisplay());
    }
    for (auto &ws : m_ws) {
        QTRY_VERIFY_WITH_TIMEOUT(ws->windowManagerReady(), 10000);
        ws->startClient();
        QVERIFY(ws->client.waitForStarted());
    }
    // Lock windows are awaited only after both clients have started, so the two start-ups overlap.
    for (auto &ws : m_ws)
        TRY_VERIFY_CLOCK(!ws->lockWindowId().isEmpty(), 15000);

    m_consoleSettings = std::make_unique<TestSettings>();
    IniFile &settings = m_consoleSettings->file();
    Settings::write(settings, ConsoleSettings::ServerName, QStringLiteral("127.0.0.1"));
    Settings::write(settings, ConsoleSettings::ServerPort, PrivateDb::port());
    m_db = std::make_unique<ConsoleDb>();
    m_db->open(ConsoleSettings::connectionParts(settings, FloorDb::operatorPassword()));
    m_console = std::make_unique<ConsoleWindow>(*m_db, QStringLiteral("private database"));
    m_console->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_console.get()));
    // Each workstation must show as locked before any test runs, which proves both clients reached
    // the database.
    for (auto &ws : m_ws)
        QTRY_COMPARE_WITH_TIMEOUT(floorCell(ws->name, FloorModel::State), QStringLiteral("locked"), 10000);
}

void tst_FloorE2E::cleanupTestCase()
{
    // Console and connection close before the clients and servers end, then the rows go by account
    // and by name pattern.
    m_console.reset();
    m_db.reset();
    for (auto &ws : m_ws)
        ws.reset();
    for (const QString &account : m_accounts)
        PrivateDb::sql(QStringLiteral("delete from xrhstes where ena = %1").arg(PrivateDb::literal(account)));
    PrivateDb::sql(QStringLiteral("delete from sessions where workstation like 'floore2e-ws%'"));
    PrivateDb::sql(QStringLiteral("delete from workstations where name like 'floore2e-ws%'"));
}

QString tst_FloorE2E::floorCell(const QString &workstation, FloorModel::Column column) const
{
    // Scans the source model, so the view's sorting does not matter; an empty result keeps the
    // QTRY loops retrying.
    FloorModel &model = m_console->floor().model();
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.workstation(row).name == workstation)
            return model.data(model.index(row, column)).toString();
    }
    return {};
}

void tst_FloorE2E::select(const QString &workstation)
{
    auto *view = m_console->findChild<QTableView *>(QStringLiteral("floorTable"));
    QVERIFY(view);
    // The view's proxy model is used because the selection model takes its indexes, whose row
    // order can differ from the source's.
    const QAbstractItemModel *proxy = view->model();
    for (int row = 0; row < proxy->rowCount(); ++row) {
        const QModelIndex index = proxy->index(row, FloorModel::Name);
        if (index.data().toString() == workstation) {
            view->selectionModel()->select(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
            return;
        }
    }
    // QFAIL here only leaves this helper; the caller's next check then fails on the disabled
    // button.
    QFAIL(qPrintable(QStringLiteral("no row for %1 on the floor").arg(workstation)));
}

void tst_FloorE2E::endSessionFromTheConsole(const QString &workstation)
{
    select(workstation);
    auto *end = m_console->findChild<QPushButton *>(QStringLiteral("endSession"));
    QTRY_VERIFY(end->isEnabled());
    // Armed before the click, because the confirmation is modal and end->click() does not return
    // until it closes; only a QMessageBox is answered, with Yes.
    answerNextDialog([](QWidget *dialog) {
        auto *box = qobject_cast<QMessageBox *>(dialog);
        if (box)
            box->button(QMessageBox::Yes)->click();
        return box != nullptr;
    });
    end->click();
}

void tst_FloorE2E::loginShowsOnTheFloor()
{
    Workstation &ws = *m_ws[0];
    // Keys typed before the lock window has the focus would be lost.
    TRY_VERIFY_CLOCK(ws.lockHasFocus(), 10000);
    QVERIFY(ws.login(m_accounts[0], QStringLiteral("e2e pass")));
    // The lock gone and exactly one client window left, the countdown, means the session began;
    // the client's log is printed if this fails.
    TRY_VERIFY2_CLOCK(ws.lockWindowId().isEmpty() && ws.visibleClientWindows() == 1, qPrintable(ws.log), 15000);
    QElapsedTimer sinceLogin;
    sinceLogin.start();
    QTRY_COMPARE_WITH_TIMEOUT(floorCell(ws.name, FloorModel::State), QStringLiteral("in session"), 3000);
    // Shares the same 3 s budget as the line before, counted from when the countdown appeared.
    QTRY_VERIFY_WITH_TIMEOUT(!floorCell(ws.name, FloorModel::TimeLeft).isEmpty(), 3000 - sinceLogin.elapsed());
    qInfo("the login showed on the floor %lld ms after the countdown appeared", static_cast<long long>(sinceLogin.elapsed()));
    QCOMPARE(floorCell(ws.name, FloorModel::Account), m_accounts[0]);
    const QString left = floorCell(ws.name, FloorModel::TimeLeft);
    // The first 10 s tick may already have charged by the time the cell is read, so both 600 and
    // 590 seconds are accepted.
    QVERIFY2(left == formatSeconds(kStartSeconds) || left == formatSeconds(kStartSeconds - 10), qPrintable(left));
}

void tst_FloorE2E::messageReachesTheSecondWorkstation()
{
    Workstation &ws = *m_ws[1];
    TRY_VERIFY_CLOCK(ws.lockHasFocus(), 10000);
    QVERIFY(ws.login(m_accounts[1], QStringLiteral("e2e pass")));
    TRY_VERIFY2_CLOCK(ws.lockWindowId().isEmpty() && ws.visibleClientWindows() == 1, qPrintable(ws.log), 15000);
    QTRY_COMPARE_WITH_TIMEOUT(floorCell(ws.name, FloorModel::State), QStringLiteral("in session"), 5000);

    select(ws.name);
    auto *send = m_console->findChild<QPushButton *>(QStringLiteral("sendMessage"));
    QTRY_VERIFY(send->isEnabled());
    const QString message = QStringLiteral("The library closes in 10 minutes");
    answerNextDialog([message](QWidget *dialog) {
        auto *input = qobject_cast<QInputDialog *>(dialog);
        if (input) {
            input->setTextValue(message);
            input->accept();
        }
        return input != nullptr;
    });
    send->click();
    // At the next tick: the balloon beside the countdown, and the client's log.
    TRY_VERIFY_CLOCK(ws.visibleClientWindows() == 2, 15000);
    QTRY_VERIFY_WITH_TIMEOUT(ws.log.contains(QStringLiteral("Message from the operator at \"%1\": %2").arg(ws.name, message)), 2000);
    // The message must not have ended the client.
    QCOMPARE(ws.client.state(), QProcess::Running);
}

void tst_FloorE2E::endSessionLocksTheWorkstation()
{
    Workstation &ws = *m_ws[0];
    // Waits for at least one charged tick, so the operator ends a session that has cost something.
    QTRY_VERIFY_WITH_TIMEOUT(balanceOf(m_accounts[0]) < kStartSeconds, 15000);
    QElapsedTimer clock;
    clock.start();
    endSessionFromTheConsole(ws.name);
    // The next tick comes at most 10 s after the request; its write and the lock's return
    // take their time on a busy machine.
    TRY_VERIFY_CLOCK(!ws.lockWindowId().isEmpty(), 20000);
    qInfo("locked %lld ms after the operator's end", static_cast<long long>(clock.elapsed()));
    // how_ended is written as the client ends the session, shortly after the lock returns.
    QTRY_COMPARE_WITH_TIMEOUT(PrivateDb::sql(QStringLiteral("select how_ended from sessions where workstation = %1")
                                                 .arg(PrivateDb::literal(ws.name))),
                              QStringLiteral("operator"), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(floorCell(ws.name, FloorModel::State), QStringLiteral("locked"), 5000);
    QVERIFY(ws.log.contains(QStringLiteral("Session ended at \"%1\": account \"%2\", operator,").arg(ws.name, m_accounts[0])));
}

void tst_FloorE2E::historyShowsBothSessions()
{
    // Workstation 2 still has the session opened in messageReachesTheSecondWorkstation.
    endSessionFromTheConsole(m_ws[1]->name);
    TRY_VERIFY_CLOCK(!m_ws[1]->lockWindowId().isEmpty(), 20000);
    // Both sessions of this run closed, which the cleanup in initTestCase makes exactly two.
    QTRY_COMPARE_WITH_TIMEOUT(PrivateDb::sql(QStringLiteral("select count(*) from sessions where workstation like"
                                                            " 'floore2e-ws%' and ended is not null")),
                              QStringLiteral("2"), 5000);

    m_console->tabs().setCurrentWidget(&m_console->history());
    auto *tree = m_console->findChild<QTreeWidget *>(QStringLiteral("historyTree"));
    QVERIFY(tree);
    // account -> what the history says it was charged
    QMap<QString, QString> charged;
    // Column 0 holds the workstation, 1 the account, 4 the charge and 5 how the session ended. It
    // clears first because the QTRY loop calls it again until the tree is filled.
    const auto readTree = [&] {
        charged.clear();
        for (int day = 0; day < tree->topLevelItemCount(); ++day) {
            for (int i = 0; i < tree->topLevelItem(day)->childCount(); ++i) {
                const QTreeWidgetItem *row = tree->topLevelItem(day)->child(i);
                if (row->text(0).startsWith(QLatin1String("floore2e-ws")) && row->text(5) == QLatin1String("operator"))
                    charged.insert(row->text(1), row->text(4));
            }
        }
        return charged.size();
    };
    QTRY_COMPARE_WITH_TIMEOUT(readTree(), 2, 5000);
    for (const QString &account : m_accounts) {
        // For example, a balance of 580 means 20 s lost, and the history must show
        // formatSeconds(20) for that account.
        const qint32 lost = kStartSeconds - balanceOf(account);
        // At least one 10 s tick was charged before each end.
        QVERIFY(lost >= 10);
        QCOMPARE(charged.value(account), formatSeconds(lost));
    }
}

QTEST_MAIN(tst_FloorE2E)
#include "tst_floor_e2e.moc"
