// The countdown window under a real window manager (Xvfb + openbox), driven with xdotool:
// its place and stacking, a drag of its panel, minimising, and Alt+F4.
#include "OwnDisplay.h"
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"
#include "SessionTimer.h"

#include "accounts/Session.h"
#include "sessiontimer/CountdownWindow.h"
#include "settings/IniFile.h"

#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

namespace {

// Runs the program and returns its standard output as UTF-8, or an empty string if it has not
// finished within 10 seconds; the exit code is not looked at, so a failing tool also yields
// whatever it printed.
QString run(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(10000))
        return QString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

// True only for exit code 0; QProcess::execute gives -2 when the program cannot be started and -1
// when it crashes, so both count as failure.
bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

QString windowInfo(WId window)
{
    return run(QStringLiteral("xwininfo"), {QStringLiteral("-id"), QString::number(window)});
}

// The window's place on the screen and whether it is mapped, as the X server has them.
QPoint screenPlace(WId window)
{
    // Either coordinate missing, as with the empty output of a timed-out xwininfo, gives (-1, -1),
    // which never equals a real expected place, so a QTRY_COMPARE simply keeps polling.
    const QString info = windowInfo(window);
    const auto x = QRegularExpression(QStringLiteral("Absolute upper-left X:\\s+(-?\\d+)")).match(info);
    const auto y = QRegularExpression(QStringLiteral("Absolute upper-left Y:\\s+(-?\\d+)")).match(info);
    if (!x.hasMatch() || !y.hasMatch())
        return QPoint(-1, -1);
    return QPoint(x.captured(1).toInt(), y.captured(1).toInt());
}

bool viewable(WId window)
{
    return windowInfo(window).contains(QLatin1String("Map State: IsViewable"));
}

// The settings hold TimeForm Left=1500 and Top=3000 while the tests expect the window at (100,
// 200), so the stored numbers are 15 per pixel on both axes; that same ratio turns the dragged
// place (250, 300) into 3750 and 4500.
struct Countdown
{
    // The account gets 3600 seconds so no test runs out its time; the store is moved into the
    // Session, the label text is set so a later test can see it cleared, and the fixture's
    // recorded shell calls are dropped so only calls made after the session started remain.
    Countdown() : lock("[TimeForm]\nLeft=1500\nTop=3000\n")
    {
        const qint32 aa = accounts->addAccount(QStringLiteral("x11"), QStringLiteral("pw"), 3600);
        auto connection = std::make_unique<MemoryAccountStore>(accounts);
        connection->open(ConnectionParts{});
        lock.window.show();
        child<QLabel>(lock.window, QStringLiteral("messageLabel"))->setText(QStringLiteral("Please wait to login"));
        form = lock.window.startSession(new Session(aa, 3600, std::move(connection)));
        lock.window.hide();
        lock.shellLock.calls.clear();
    }
    // Alt+F4 can already have destroyed the form, leaving the QPointer null, and deleting a null
    // pointer does nothing.
    ~Countdown() { delete form.data(); }

    // Reads the key from the TimeForm section of the fixture's settings file, or an empty string
    // if it is not there.
    QString stored(const char *key) const
    {
        return lock.settings.file().readIniValue(QStringLiteral("TimeForm"),
                                                 QString::fromLatin1(key), QString());
    }

    std::shared_ptr<MemoryAccounts> accounts = std::make_shared<MemoryAccounts>();
    LockWindowFixture lock;
    QPointer<CountdownWindow> form;
};

} // namespace

class tst_CountdownWindowX11 : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void placedAndAbove();
    void dragOfPanelIsRemembered();
    void minimiseIsUndone();
    void altF4BringsLockBack();
};

void tst_CountdownWindowX11::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    // The drag test depends on the window manager moving the window through this protocol, so its
    // absence stops the whole case early.
    QVERIFY2(run(QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTED")})
                 .contains(QLatin1String("_NET_WM_MOVERESIZE")),
             "the window manager does not offer _NET_WM_MOVERESIZE");
}

void tst_CountdownWindowX11::placedAndAbove()
{
    Countdown session;
    QVERIFY(QTest::qWaitForWindowExposed(session.form));
    const WId id = session.form->winId();
    QTRY_COMPARE(screenPlace(id), QPoint(100, 200));
    const QString info = windowInfo(id);
    // 229x57 is also the size the session test uses to tell the countdown window apart from the
    // lock window.
    QVERIFY2(info.contains(QLatin1String("Width: 229")) && info.contains(QLatin1String("Height: 57")),
             qPrintable(info));
    QTRY_VERIFY(run(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(id),
                                              QStringLiteral("_NET_WM_STATE")})
                    .contains(QLatin1String("_NET_WM_STATE_ABOVE")));
}

void tst_CountdownWindowX11::dragOfPanelIsRemembered()
{
    Countdown session;
    QVERIFY(QTest::qWaitForWindowExposed(session.form));
    const WId id = session.form->winId();
    QTRY_COMPARE(screenPlace(id), QPoint(100, 200));

    // Grab the panel near its middle and move the pointer by (150, 100) in steps.
    const QPoint grip(100 + 8 + 70, 200 + 8 + 20);
    // The grip is (178, 228): 8 pixels inside the window's corner plus 70 across and 20 down into
    // the panel.
    QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(grip.x()), QString::number(grip.y())}));
    QTest::qWait(100);
    QVERIFY(xdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
    QTest::qWait(300);
    // Ten steps of (15, 10) add up to the (150, 100) move; the short waits let the window manager
    // follow each motion.
    for (int step = 1; step <= 10; ++step) {
        QVERIFY(xdotool({QStringLiteral("mousemove"), QString::number(grip.x() + 15 * step),
                         QString::number(grip.y() + 10 * step)}));
        QTest::qWait(30);
    }
    QVERIFY(xdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));

    // Expected place is (100 + 150, 200 + 100).
    QTRY_COMPARE(screenPlace(id), QPoint(250, 300));
    QTRY_COMPARE(session.stored("Left"), QStringLiteral("3750"));
    QTRY_COMPARE(session.stored("Top"), QStringLiteral("4500"));
    QVERIFY(sessionCounting(*session.form));
}

void tst_CountdownWindowX11::minimiseIsUndone()
{
    Countdown session;
    QVERIFY(QTest::qWaitForWindowExposed(session.form));
    const WId id = session.form->winId();
    QTRY_VERIFY(viewable(id));
    QVERIFY(xdotool({QStringLiteral("windowminimize"), QString::number(id)}));
    // Either Qt or the X server may notice the minimise first, so either sign is accepted.
    QTRY_VERIFY(session.form->isMinimized() || !viewable(id));
    // The window must come back unminimised within 3 seconds without anything further from the
    // test.
    QTRY_VERIFY_WITH_TIMEOUT(viewable(id) && !session.form->isMinimized(), 3000);
    QVERIFY(session.form->isVisible());
    QVERIFY(!session.lock.window.isVisible());
}

// The window manager's close must not end the session silently.
void tst_CountdownWindowX11::altF4BringsLockBack()
{
    Countdown session;
    QVERIFY(QTest::qWaitForWindowExposed(session.form));
    const WId id = session.form->winId();
    QVERIFY(xdotool({QStringLiteral("windowactivate"), QStringLiteral("--sync"), QString::number(id)}));
    QVERIFY(xdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}));

    QTRY_VERIFY_WITH_TIMEOUT(session.form.isNull(), 3000);
    QVERIFY(session.lock.window.isVisible());
    // The constructor put "Please wait to login" here, so an empty label shows the lock window was
    // reset on close.
    QVERIFY(child<QLabel>(session.lock.window, QStringLiteral("messageLabel"))->text().isEmpty());
    QVERIFY(child<QTimer>(session.lock.window, QStringLiteral("idleTimer"))->isActive());
    QVERIFY(session.lock.shellLock.calls.contains(QStringLiteral("enableCtrlAltDel(false)")));
}

// Unlike the session test, this one needs a GUI application because it creates the lock and
// countdown widgets in-process.
QTEST_MAIN(tst_CountdownWindowX11)
#include "tst_countdownwindowx11.moc"
