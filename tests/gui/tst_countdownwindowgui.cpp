// The countdown window's layout, its place on the screen and what a press on its panel
// remembers; sessions against the database are in tests/db/tst_countdownwindow.cpp.
#include "LockWindowFixture.h"
#include "MemoryAccountStore.h"
#include "SessionTimer.h"

#include "accounts/Session.h"
#include "interaction/Twips.h"
#include "sessiontimer/CountdownWindow.h"

#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// A session as a successful login hands it over: its account connection is open.
Session *loggedInSession(qint32 timeLeft)
{
    // The account holds the same balance as the session, so the store and the window start in
    // step.
    auto accounts = std::make_shared<MemoryAccounts>();
    const qint32 userId =
        accounts->addAccount(QStringLiteral("ann"), QStringLiteral("pw"), timeLeft);
    auto store = std::make_unique<MemoryAccountStore>(accounts);
    // The in-memory store is opened with default connection parts, leaving the session as a login
    // would hand it over.
    store->open(ConnectionParts{});
    return new Session(userId, timeLeft, std::move(store));
}

QFrame *frameOf(const CountdownWindow &form)
{
    return child<QFrame>(form, "frame");
}

QLabel *panelOf(const CountdownWindow &form)
{
    return child<QLabel>(form, "timeLeftPanel");
}

// A session's countdown window over a hidden lock window, as a successful login leaves them.
struct Countdown
{
    // Members are built in the order they are declared: lock is built before form, so form can
    // take the window that lock.window.startSession returns. The default 3600 s shows as 01:00:00.
    explicit Countdown(const QByteArray &ini = QByteArray(), qint32 timeLeft = 3600)
        : lock(ini), form(lock.window.startSession(loggedInSession(timeLeft)))
    {
    }
    // If the window is already gone, form.data() is null, and deleting a null pointer does
    // nothing.
    ~Countdown() { delete form.data(); }

    // Reads a [TimeForm] key straight from the file. A missing key reads as "none", so it differs
    // from an empty value.
    QString stored(const char *key) const
    {
        return lock.settings.file().readIniValue(QStringLiteral("TimeForm"),
                                                 QString::fromLatin1(key), QStringLiteral("none"));
    }

    LockWindowFixture lock;
    QPointer<CountdownWindow> form;
};

} // namespace

class tst_CountdownWindowGui : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void layout();
    void placeFromSettings_data();
    void placeFromSettings();
    void leftPressOnPanelRemembersPlace_data();
    void leftPressOnPanelRemembersPlace();
    void otherButtonsRememberNothing_data();
    void otherButtonsRememberNothing();
    void rememberedPlaceIsUsedAtNextLoad();
    void cannotBeMinimised();
};

void tst_CountdownWindowGui::initTestCase()
{
    // The pixel figures below are the designed twips at 15 twips per pixel.
    QCOMPARE(Twips::perPixelX(), 15.0);
    QCOMPARE(Twips::perPixelY(), 15.0);
}

void tst_CountdownWindowGui::layout()
{
    Countdown session;
    CountdownWindow &form = *session.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    QVERIFY(form.windowTitle().isEmpty());
    QVERIFY(form.windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    QVERIFY(form.windowFlags().testFlag(Qt::FramelessWindowHint));
    QVERIFY(!form.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QCOMPARE(form.font().family(), QStringLiteral("Arial"));
    QCOMPARE(form.font().pointSize(), 12);
    QCOMPARE(form.font().weight(), QFont::Normal);

    // The window is exactly the frame, which sits in its corner.
    QCOMPARE(frameOf(form)->geometry(), QRect(0, 0, 229, 57));
    QCOMPARE(form.size(), QSize(229, 57));
    // The outer geometry matches the client size, so no window decoration is added around the
    // frameless window.
    QCOMPARE(form.frameGeometry().size(), QSize(229, 57));

    QLabel *panel = panelOf(form);
    QCOMPARE(panel->parentWidget(), frameOf(form));
    QCOMPARE(panel->geometry(), QRect(8, 8, 149, 41));
    QCOMPARE(panel->text(), QStringLiteral("Time Left 01:00:00"));
    QCOMPARE(panel->font().family(), QStringLiteral("Arial"));
    QCOMPARE(panel->font().pointSize(), 12);
    // The panel takes the window's text colour rather than a colour of its own.
    QCOMPARE(panel->palette().color(QPalette::WindowText),
             form.palette().color(QPalette::WindowText));
    QVERIFY(panel->frameShape() != QFrame::NoFrame);

    QPushButton *exit = child<QPushButton>(form, "exitButton");
    QCOMPARE(exit->parentWidget(), frameOf(form));
    QCOMPARE(exit->geometry(), QRect(164, 12, 57, 33));
    QCOMPARE(exit->text(), QStringLiteral("Exit"));
    QCOMPARE(exit->toolTip(), QStringLiteral("Press exit to stop the timer and logout"));

    // The panel counts down once the window is shown.
    QTRY_VERIFY(sessionCounting(form));
}

void tst_CountdownWindowGui::placeFromSettings_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QPoint>("place");
    QTest::addColumn<QString>("warning");

    QTest::newRow("no settings file") << QByteArray() << QPoint(0, 0) << QString();
    QTest::newRow("no section") << QByteArray("[Prefer]\nServerPort=1\n") << QPoint(0, 0)
                                << QString();
    // 1500 and 3000 twips at 15 per pixel give 100 and 200 pixels.
    QTest::newRow("stored place") << QByteArray("[TimeForm]\nLeft=1500\nTop=3000\n")
                                  << QPoint(100, 200) << QString();
    QTest::newRow("outside the screen, kept")
        << QByteArray("[TimeForm]\nLeft=-3000\nTop=999990\n") << QPoint(-200, 66666) << QString();
    QTest::newRow("left not a number")
        << QByteArray("[TimeForm]\nLeft=abc\nTop=150\n") << QPoint(0, 10)
        << QStringLiteral("Ignoring \\[TimeForm\\] Left = abc");
    QTest::newRow("top beyond 32 bits")
        << QByteArray("[TimeForm]\nLeft=150\nTop=99999999999\n") << QPoint(10, 0)
        << QStringLiteral("Ignoring \\[TimeForm\\] Top = 99999999999");
}

void tst_CountdownWindowGui::placeFromSettings()
{
    QFETCH(QByteArray, ini);
    QFETCH(QPoint, place);
    QFETCH(QString, warning);

    // An expected warning must appear. Otherwise failOnWarning makes any "Ignoring" warning fail
    // the row.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(warning));
    else
        QTest::failOnWarning(QRegularExpression(QStringLiteral("Ignoring")));
    Countdown session(ini);
    session.form->show();
    QVERIFY(QTest::qWaitForWindowExposed(session.form));
    QCOMPARE(session.form->frameGeometry().topLeft(), place);
    QTRY_VERIFY(sessionCounting(*session.form));
}

void tst_CountdownWindowGui::leftPressOnPanelRemembersPlace_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QPoint>("movedTo"); // where the window stands at the press
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("top");

    // Without a move the place is written all the same.
    QTest::newRow("first run, not moved") << QByteArray() << QPoint(0, 0) << QStringLiteral("0")
                                          << QStringLiteral("0");
    QTest::newRow("stored place, not moved")
        << QByteArray("[TimeForm]\nTop=3000.4\nLeft= 1500\n") << QPoint(100, 200)
        << QStringLiteral("1500") << QStringLiteral("3000");
    QTest::newRow("moved") << QByteArray("[TimeForm]\nLeft=1500\nTop=3000\n") << QPoint(333, 44)
                           << QStringLiteral("4995") << QStringLiteral("660");
}

void tst_CountdownWindowGui::leftPressOnPanelRemembersPlace()
{
    QFETCH(QByteArray, ini);
    QFETCH(QPoint, movedTo);
    QFETCH(QString, left);
    QFETCH(QString, top);

    Countdown session(ini);
    CountdownWindow &form = *session.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.move(movedTo);
    QCOMPARE(form.frameGeometry().topLeft(), movedTo);

    // A press with Shift, near the panel's right end, is still remembered, so the modifier and the
    // spot on the panel do not matter.
    QTest::mousePress(panelOf(form), Qt::LeftButton, Qt::ShiftModifier, QPoint(140, 3));
    QTest::mouseRelease(panelOf(form), Qt::LeftButton, Qt::ShiftModifier, QPoint(140, 3));

    QCOMPARE(session.stored("Left"), left);
    QCOMPARE(session.stored("Top"), top);
    if (ini.isEmpty()) {
        // Left is written before Top.
        QCOMPARE(session.lock.settings.content(), QByteArray("[TimeForm]\nLeft=0\nTop=0\n"));
    }
    // Remembering the place neither hides the window nor stops the countdown.
    QVERIFY(form.isVisible());
    QTRY_VERIFY(sessionCounting(form));
}

void tst_CountdownWindowGui::otherButtonsRememberNothing_data()
{
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

void tst_CountdownWindowGui::otherButtonsRememberNothing()
{
    QFETCH(Qt::MouseButton, button);

    const QByteArray ini("[TimeForm]\nLeft=1500\nTop=3000\n");
    Countdown session(ini);
    CountdownWindow &form = *session.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.move(40, 50);
    QTest::mousePress(panelOf(form), button);
    QTest::mouseRelease(panelOf(form), button);
    // The file is compared byte for byte, so even a rewrite of the same values would fail here.
    QCOMPARE(session.lock.settings.content(), ini);

    // Nor does the left button anywhere but the panel.
    QTest::mousePress(frameOf(form), Qt::LeftButton, {}, QPoint(225, 50));
    // Point (225, 50) lies in the frame to the right of the exit button (x 164 to 220) and outside
    // the panel.
    QTest::mouseRelease(frameOf(form), Qt::LeftButton, {}, QPoint(225, 50));
    QCOMPARE(session.lock.settings.content(), ini);
}

void tst_CountdownWindowGui::rememberedPlaceIsUsedAtNextLoad()
{
    TestSettings settings;
    {
        // The inner block lets the first window end before a second one reads the same file.
        QPointer<CountdownWindow> form = new CountdownWindow(loggedInSession(60), settings.file());
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
        form->move(120, 75);
        QTest::mousePress(panelOf(*form), Qt::LeftButton);
        QTest::mouseRelease(panelOf(*form), Qt::LeftButton);
        // endSession closes the window; QTRY_VERIFY waits until it has been deleted.
        form->endSession();
        QTRY_VERIFY(form.isNull());
    }
    QPointer<CountdownWindow> form = new CountdownWindow(loggedInSession(60), settings.file());
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    // The 120, 75 pixels written by the first window (1800, 1125 twips) are read back as the same
    // place.
    QCOMPARE(form->frameGeometry().topLeft(), QPoint(120, 75));
    // This window is deleted directly because its session is never ended.
    delete form.data();
}

void tst_CountdownWindowGui::cannotBeMinimised()
{
    Countdown session;
    CountdownWindow &form = *session.form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The window undoes the minimise request and stays shown.
    form.setWindowState(Qt::WindowMinimized);
    // Well inside the tick period: a tick would charge the session meanwhile.
    QTRY_VERIFY_WITH_TIMEOUT(!form.isMinimized(), 1000);
    QVERIFY(form.isVisible());
    QTRY_VERIFY(sessionCounting(form));
    // The lock window stays hidden while the countdown runs.
    QVERIFY(!session.lock.window.isVisible());
}

QTEST_MAIN(tst_CountdownWindowGui)
#include "tst_countdownwindowgui.moc"
