#include "OwnDisplay.h"
#include "RandrOutput.h"
#include "TrySeen.h"
#include "launcher/StartCover.h"
#include "platform/x11/EarlyCover.h"
#include "platform/x11/X11ScreenHold.h"
#include "platform/x11/X11ServerKeys.h"

#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QScreen>
#include <QStyleHints>
#include <QThread>
#include <QVBoxLayout>
#include <QWidget>
#include <QtTest>

#include <memory>

#include "X11TestClient.h"

namespace {

// A stand-in for the lock window: takes hold from its show event, as the real one does.
class LockProbe : public QWidget
{
public:
    explicit LockProbe(ScreenHold &hold) : m_hold(hold)
    {
        setWindowFlag(Qt::FramelessWindowHint);
        auto *layout = new QVBoxLayout(this);
        edit = new QLineEdit(this);
        layout->addStretch();
        layout->addWidget(edit);
        layout->addStretch();
        setGeometry(QGuiApplication::primaryScreen()->virtualGeometry());
    }

    QLineEdit *edit;
    bool engaged = false;
    qint64 showToEngagedNs = -1;

protected:
    void showEvent(QShowEvent *event) override
    {
        QElapsedTimer timer;
        timer.start();
        engaged = m_hold.engage(*this);
        showToEngagedNs = timer.nsecsElapsed();
        QWidget::showEvent(event);
    }

private:
    ScreenHold &m_hold;
};

// True once the condition has held for holdMs without a break: stacking goes through steps
// (the window manager raises, the hold raises back), and only where it settles counts.
template<typename Condition>
bool settles(Condition condition, int holdMs = 300, int timeoutMs = 5000)
{
    QElapsedTimer total;
    total.start();
    QElapsedTimer holding;
    while (total.elapsed() < timeoutMs) {
        if (!condition())
            holding.invalidate();
        else if (!holding.isValid())
            holding.start();
        else if (holding.elapsed() >= holdMs)
            return true;
        QTest::qWait(20);
    }
    return false;
}

bool runXdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace

// The screen hold against a real X server with a window manager (Xvfb + openbox); a second
// client plays the programs that would like the keyboard, the pointer or the top of the stack.
class tst_X11ScreenHold : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void holdsKeyboardAndPointerAndKeepsCaret();
    void survivesUnmapByAnotherClient();
    void staysAboveOtherClientsWindows_data();
    void staysAboveOtherClientsWindows();
    void ownWindowsStayAboveIt();
    void keepsTheHalfItHasAndWaitsForTheOther_data();
    void keepsTheHalfItHasAndWaitsForTheOther();
    void heldAgainAfterOwnPopupCloses();
    void followsScreenSize();
    void coversAnOutputThatAppearsLater();
    void releaseAndDestructionGiveEverythingBack();
    void earlyCoverHandsOverToTheLockWindow();
    // Last: it ends the display's window manager.
    void mapAskedAgainWhenTheWindowManagerDropsIt();
    // Last: it leaves the display without a window manager.
    void followsASizeChangeWhoseEventQtDrops();

private:
    Window lockId() const { return Window(m_window->winId()); }

    std::unique_ptr<X11TestClient> m_client;
    std::unique_ptr<X11ServerKeys> m_serverKeys;
    std::unique_ptr<X11ScreenHold> m_hold;
    std::unique_ptr<LockProbe> m_window;
};

void tst_X11ScreenHold::initTestCase()
{
    TOLLVANE_REQUIRE_OWN_DISPLAY();
    m_client = std::make_unique<X11TestClient>();
    QVERIFY(m_client->display());
    QVERIFY2(QStandardPaths::findExecutable(QStringLiteral("xdotool")).size() > 0,
             "xdotool is needed");
}

void tst_X11ScreenHold::init()
{
    m_serverKeys = std::make_unique<X11ServerKeys>();
    m_hold = std::make_unique<X11ScreenHold>(*m_serverKeys);
    m_window = std::make_unique<LockProbe>(*m_hold);
}

void tst_X11ScreenHold::cleanup()
{
    m_window.reset();
    m_hold.reset();
    m_serverKeys.reset();
}

void tst_X11ScreenHold::holdsKeyboardAndPointerAndKeepsCaret()
{
    const int serverKeys = m_client->serverKeyActionCount();
    QElapsedTimer sinceShow;
    sinceShow.start();
    m_window->show();
    // Held from the show event on: no wait for the map or the first paint.
    QVERIFY(m_window->engaged);
    QVERIFY(m_hold->isHeld());
    qInfo("engage() to keyboard and pointer held: %.3f ms (engage() took %.3f ms)",
          double(m_hold->nanosecondsToHold()) / 1e6, double(m_window->showToEngagedNs) / 1e6);
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    QCOMPARE(m_client->tryGrabPointer(), int(AlreadyGrabbed));
    QCOMPARE(m_client->serverKeyActionCount(), 0);
    QTRY_VERIFY(m_client->isViewable(lockId()));
    qInfo("show() to lock window viewable: %.3f ms", double(sinceShow.nsecsElapsed()) / 1e6);

    // The person sees where they type: the window is active and the field has the caret...
    QTRY_VERIFY(m_window->isActiveWindow());
    m_window->edit->setFocus();
    QTRY_VERIFY(m_window->edit->hasFocus());
    // ...and stays so after Qt has had time to act on the focus the grab moved.
    QTest::qWait(500);
    QVERIFY(m_window->isActiveWindow());
    QVERIFY(m_hold->isHeld());

    // Taking hold while the window already has the focus moves the server's focus to the
    // grab; the window must still count as active.
    m_hold->release();
    QVERIFY(m_hold->engage(*m_window));
    QTest::qWait(500);
    QVERIFY(m_window->isActiveWindow());
    QVERIFY(m_window->edit->hasFocus());

    // Keys typed at the keyboard reach the lock window's field.
    QVERIFY(runXdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"),
                        QStringLiteral("lock")}));
    QTRY_COMPARE(m_window->edit->text(), QStringLiteral("lock"));
    QVERIFY(m_window->isActiveWindow());

    // For a person to look at: the text, the caret (held steady) and the focus frame.
    QGuiApplication::styleHints()->setCursorFlashTime(0);
    QTest::qWait(200);
    const QString shot = QDir::temp().filePath(QStringLiteral("tollvane-screenhold.png"));
    const QPixmap pixels = QGuiApplication::primaryScreen()->grabWindow(m_client->root());
    if (!pixels.isNull() && pixels.save(shot))
        qInfo("screenshot of the held lock window: %s", qPrintable(shot));

    m_hold->release();
    QCOMPARE(m_client->serverKeyActionCount(), serverKeys);
}

void tst_X11ScreenHold::survivesUnmapByAnotherClient()
{
    m_window->show();
    QTRY_VERIFY(m_client->isViewable(lockId()));
    QVERIFY(runXdotool({QStringLiteral("windowunmap"), QString::number(lockId())}));
    // Unmapped, then mapped again; the grab never lapses meanwhile.
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    QTRY_VERIFY(m_client->isViewable(lockId()));
    QVERIFY(m_hold->isHeld());
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    QCOMPARE(m_client->tryGrabPointer(), int(AlreadyGrabbed));
    QTRY_VERIFY(m_window->isActiveWindow());
}

void tst_X11ScreenHold::staysAboveOtherClientsWindows_data()
{
    QTest::addColumn<bool>("overrideRedirect");
    QTest::newRow("managed window") << false;
    QTest::newRow("override-redirect window") << true;
}

void tst_X11ScreenHold::staysAboveOtherClientsWindows()
{
    QFETCH(bool, overrideRedirect);
    m_window->show();
    QTRY_VERIFY(m_client->isViewable(lockId()));

    const Window other = m_client->createWindow("Intruder", "intruder", overrideRedirect);
    Atom above = m_client->atom("_NET_WM_STATE_ABOVE");
    XChangeProperty(m_client->display(), other, m_client->atom("_NET_WM_STATE"), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char *>(&above), 1);
    XMapRaised(m_client->display(), other);
    XSync(m_client->display(), False);
    QTRY_VERIFY(m_client->isViewable(other));
    QVERIFY(settles([&] { return m_client->isAbove(lockId(), other); }));

    // It raises itself again, and again ends below.
    XRaiseWindow(m_client->display(), other);
    XRaiseWindow(m_client->display(), m_client->topLevelAncestor(other));
    XSync(m_client->display(), False);
    QVERIFY(settles([&] { return m_client->isAbove(lockId(), other); }));
    m_client->destroy(other);
}

void tst_X11ScreenHold::ownWindowsStayAboveIt()
{
    m_window->show();
    QTRY_VERIFY(m_client->isViewable(lockId()));
    // A balloon-like window of our own: a frameless tool window owned by the lock window.
    QWidget balloon(m_window.get(), Qt::Tool | Qt::FramelessWindowHint);
    balloon.setGeometry(200, 200, 240, 100);
    balloon.show();
    const Window balloonId = Window(balloon.winId());
    QTRY_VERIFY(m_client->isViewable(balloonId));
    QTRY_VERIFY(m_client->isAbove(balloonId, lockId()));

    const Window other = m_client->createWindow("Intruder", "intruder", true);
    XMapRaised(m_client->display(), other);
    XSync(m_client->display(), False);
    QTRY_VERIFY(m_client->isViewable(other));
    QVERIFY(settles([&] {
        return m_client->isAbove(lockId(), other) && m_client->isAbove(balloonId, lockId());
    }));
    m_client->destroy(other);
}

void tst_X11ScreenHold::keepsTheHalfItHasAndWaitsForTheOther_data()
{
    QTest::addColumn<QString>("busy"); // what another client holds when the lock appears
    QTest::newRow("keyboard grabbed by another client") << "keyboard";
    QTest::newRow("pointer grabbed by another client") << "pointer";
    QTest::newRow("mouse button held, then Alt+F4") << "button";
}

void tst_X11ScreenHold::keepsTheHalfItHasAndWaitsForTheOther()
{
    QFETCH(QString, busy);
    X11TestClient other;
    bool buttonDown = false;
    auto letGo = qScopeGuard([&] {
        if (buttonDown)
            runXdotool({QStringLiteral("mouseup"), QStringLiteral("1")});
    });
    if (busy == QLatin1String("keyboard")) {
        QCOMPARE(XGrabKeyboard(other.display(), other.root(), False, GrabModeAsync, GrabModeAsync,
                               CurrentTime),
                 GrabSuccess);
    } else if (busy == QLatin1String("pointer")) {
        QCOMPARE(XGrabPointer(other.display(), other.root(), False, ButtonPressMask, GrabModeAsync,
                              GrabModeAsync, None, None, CurrentTime),
                 GrabSuccess);
    } else {
        // Pressed over the desktop, the button's implicit grab belongs to the window manager.
        QVERIFY(runXdotool({QStringLiteral("mousemove"), QStringLiteral("3"), QStringLiteral("3")}));
        QVERIFY(runXdotool({QStringLiteral("mousedown"), QStringLiteral("1")}));
        buttonDown = true;
    }
    XSync(other.display(), False);
    const bool keyboardBusy = busy == QLatin1String("keyboard");

    // The failure is said once, not at every attempt.
    const QRegularExpression notHeld(QStringLiteral("keeping what is held and trying again"));
    QTest::ignoreMessage(QtWarningMsg, notHeld);
    QTest::failOnWarning(notHeld);
    m_window->show();
    QVERIFY(!m_window->engaged);
    QTest::qWait(300);
    QVERIFY(!m_hold->isHeld());
    // The half that could be had is kept all the while.
    if (keyboardBusy)
        QCOMPARE(m_client->tryGrabPointer(), int(AlreadyGrabbed));
    else
        QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));

    if (buttonDown) {
        // The window manager never sees the keys: the lock window stays.
        QTRY_VERIFY(m_client->isViewable(lockId()));
        QVERIFY(runXdotool({QStringLiteral("key"), QStringLiteral("alt+F4")}));
        QTest::qWait(300);
        QVERIFY(m_window->isVisible());
        QVERIFY(m_client->isViewable(lockId()));
        QVERIFY(runXdotool({QStringLiteral("mouseup"), QStringLiteral("1")}));
        buttonDown = false;
    } else if (keyboardBusy) {
        XUngrabKeyboard(other.display(), CurrentTime);
    } else {
        XUngrabPointer(other.display(), CurrentTime);
    }
    XSync(other.display(), False);
    // Once the other half is free it is taken at once, not at the next slow retry.
    QTRY_VERIFY_WITH_TIMEOUT(m_hold->isHeld(), 500);
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    QCOMPARE(m_client->tryGrabPointer(), int(AlreadyGrabbed));
}

void tst_X11ScreenHold::heldAgainAfterOwnPopupCloses()
{
    m_window->show();
    QTRY_VERIFY(m_client->isViewable(lockId()));
    QVERIFY(m_hold->isHeld());
    // A Qt popup takes the grab for itself and, closing, releases the keyboard and the pointer
    // of the whole connection (a context menu of a field does this).
    QMenu menu(m_window.get());
    menu.addAction(QStringLiteral("Copy"));
    menu.popup(QPoint(300, 300));
    QTRY_VERIFY(m_client->isViewable(Window(menu.winId())));
    menu.close();
    QTRY_VERIFY(!menu.isVisible());
    QTest::qWait(200);
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    QCOMPARE(m_client->tryGrabPointer(), int(AlreadyGrabbed));
    QVERIFY(m_hold->isHeld());
}

namespace {

// A 1024x768 mode of the display's output, added for a test and removed after it: the screen
// changes size as a monitor change would. Only through a mode of the output: resizing the
// frame buffer alone switches Xvfb's only output off.
struct SmallerMode
{
    static constexpr QSize kSize {1024, 768};
    const Randr::Output output = Randr::Output::current();
    const QString name = QStringLiteral("tollvane-1024x768");

    bool add() const
    {
        if (output.name.isEmpty() || output.mode.isEmpty())
            return false;
        Randr::run({QStringLiteral("--newmode"), name, QStringLiteral("63.5"), QStringLiteral("1024"),
                    QStringLiteral("1072"), QStringLiteral("1176"), QStringLiteral("1328"),
                    QStringLiteral("768"), QStringLiteral("771"), QStringLiteral("775"),
                    QStringLiteral("798")});
        Randr::run({QStringLiteral("--addmode"), output.name, name});
        return true;
    }
    void use() const { Randr::run({QStringLiteral("--output"), output.name, QStringLiteral("--mode"), name}); }
    void leave() const { output.switchOn(); }
    ~SmallerMode()
    {
        if (output.name.isEmpty() || output.mode.isEmpty())
            return;
        leave();
        Randr::run({QStringLiteral("--delmode"), output.name, name});
        Randr::run({QStringLiteral("--rmmode"), name});
    }
};

} // namespace

void tst_X11ScreenHold::followsScreenSize()
{
    const SmallerMode smaller;
    if (!smaller.add())
        QSKIP("no active RandR output to change");

    m_window->show();
    QTRY_VERIFY(m_client->isViewable(lockId()));
    const QSize original = m_window->geometry().size();
    QVERIFY(original != SmallerMode::kSize);
    smaller.use();
    QTRY_COMPARE(m_window->geometry().size(), SmallerMode::kSize);
    QVERIFY(m_hold->isHeld());
    smaller.leave();
    QTRY_COMPARE(m_window->geometry().size(), original);
    QVERIFY(m_hold->isHeld());
}

void tst_X11ScreenHold::coversAnOutputThatAppearsLater()
{
    // A lock started while no monitor is on (switched off, or not yet found at boot) holds
    // and covers the screen as it will be once one comes on.
    const Randr::Output current = Randr::Output::current();
    if (current.name.isEmpty() || current.mode.isEmpty())
        QSKIP("no active RandR output to change");
    const auto restore = qScopeGuard([&current] { current.switchOn(); });
    const QSize full = QGuiApplication::primaryScreen()->virtualGeometry().size();
    current.switchOff(full.width() - 200, full.height() - 100);
    QTRY_VERIFY(Randr::Output::current().mode.isEmpty());

    m_window->show();
    QVERIFY(m_hold->isHeld());
    QTRY_VERIFY(m_client->isViewable(lockId()));

    current.switchOn();
    QTRY_COMPARE(m_window->geometry().size(), full);
    QVERIFY(m_client->isViewable(lockId()));
    QVERIFY(m_hold->isHeld());
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
}

void tst_X11ScreenHold::releaseAndDestructionGiveEverythingBack()
{
    const int serverKeys = m_client->serverKeyActionCount();
    m_window->show();
    QVERIFY(m_hold->isHeld());
    m_hold->release();
    QVERIFY(!m_hold->isHeld());
    QCOMPARE(m_client->tryGrabKeyboard(), int(GrabSuccess));
    QCOMPARE(m_client->tryGrabPointer(), int(GrabSuccess));
    QCOMPARE(m_client->serverKeyActionCount(), serverKeys);
    m_hold->release(); // harmless when not engaged

    QVERIFY(m_hold->engage(*m_window));
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    m_hold.reset();
    m_serverKeys.reset();
    QCOMPARE(m_client->tryGrabKeyboard(), int(GrabSuccess));
    QCOMPARE(m_client->tryGrabPointer(), int(GrabSuccess));
    QCOMPARE(m_client->serverKeyActionCount(), serverKeys);
}

void tst_X11ScreenHold::earlyCoverHandsOverToTheLockWindow()
{
    // While another client holds the keyboard (watchdog.exe's cover), it stays in charge.
    Display *other = m_client->display();
    QCOMPARE(XGrabKeyboard(other, m_client->root(), False, GrabModeAsync, GrabModeAsync, CurrentTime),
             int(GrabSuccess));
    XSync(other, False);
    StartCover start;
    QVERIFY(!coverTheScreen(start));
    QVERIFY(!start.connection);
    QVERIFY(!EarlyCover::adopt(&start));
    XUngrabKeyboard(other, CurrentTime);
    XSync(other, False);

    QVERIFY(coverTheScreen(start));
    std::unique_ptr<EarlyCover> cover = EarlyCover::adopt(&start);
    QVERIFY(cover);
    const Window coverWindow = cover->window();
    // Covered and held before any Qt window exists, as a program started before it sees it.
    QVERIFY(m_client->isViewable(coverWindow));
    XWindowAttributes attributes;
    QVERIFY(XGetWindowAttributes(m_client->display(), coverWindow, &attributes));
    QCOMPARE(attributes.width, DisplayWidth(m_client->display(), 0));
    QCOMPARE(attributes.height, DisplayHeight(m_client->display(), 0));
    QVERIFY(attributes.override_redirect);
    XClassHint hint {};
    QVERIFY(XGetClassHint(m_client->display(), coverWindow, &hint));
    QCOMPARE(QByteArray(hint.res_class), QByteArray("tollvane"));
    XFree(hint.res_name);
    XFree(hint.res_class);
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    QCOMPARE(m_client->tryGrabPointer(), int(AlreadyGrabbed));

    // The lock window's first grab finds both free for it: no retry, no gap left to others.
    m_hold->takeOverFrom(std::move(cover));
    m_window->show();
    QVERIFY(m_window->engaged);
    QVERIFY(m_hold->isHeld());
    QCOMPARE(m_client->tryGrabKeyboard(), int(AlreadyGrabbed));
    QTRY_VERIFY(m_client->isViewable(lockId()));
    // The cover goes once the lock window shows; the hold stays.
    QTRY_VERIFY(!m_client->stacking().contains(coverWindow));
    QVERIFY(m_hold->isHeld());
    QCOMPARE(m_client->tryGrabPointer(), int(AlreadyGrabbed));
}

namespace {
bool g_redirectRefused = false;
int noteRefusal(Display *, XErrorEvent *error)
{
    g_redirectRefused = error->error_code == BadAccess;
    return 0;
}
} // namespace

void tst_X11ScreenHold::mapAskedAgainWhenTheWindowManagerDropsIt()
{
    // A window manager that is still starting takes map requests and may drop one for good.
    // Stand in for it: openbox leaves, and a connection of ours takes the requests and
    // answers none.
    QCOMPARE(QProcess::execute(QStringLiteral("openbox"), {QStringLiteral("--exit")}), 0);
    Display *manager = XOpenDisplay(nullptr);
    QVERIFY(manager);
    const auto closeManager = qScopeGuard([&manager] {
        if (manager)
            XCloseDisplay(manager);
    });
    XErrorHandler before = XSetErrorHandler(noteRefusal);
    const auto takeRequests = [manager] {
        g_redirectRefused = false;
        XSelectInput(manager, DefaultRootWindow(manager), SubstructureRedirectMask);
        XSync(manager, False);
        return !g_redirectRefused;
    };
    QTRY_VERIFY(takeRequests());
    XSetErrorHandler(before);

    m_window->show();
    QVERIFY(m_hold->isHeld());
    QTest::qWait(300);
    QVERIFY(m_client->isUnmapped(lockId()));
    // The manager is gone; nothing maps the window but the lock asking again.
    XCloseDisplay(manager);
    manager = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT(m_client->isViewable(lockId()), 5000);
    QVERIFY(m_hold->isHeld());
}

void tst_X11ScreenHold::followsASizeChangeWhoseEventQtDrops()
{
    // Qt hands on only the last of the ConfigureNotify events waiting in its queue that are
    // reported on one window: a child of the root configured right after the screen changed
    // hides the root's own event. No window manager resizes the lock window here: only the
    // lock itself can follow.
    const SmallerMode smaller;
    if (!smaller.add())
        QSKIP("no active RandR output to change");
    m_window->show();
    QTRY_VERIFY(m_client->isViewable(lockId()));
    QProcess::execute(QStringLiteral("openbox"), {QStringLiteral("--exit")}); // gone already after the test before
    Display *display = m_client->display();
    const Window other = XCreateSimpleWindow(display, m_client->root(), 0, 0, 10, 10, 0, 0, 0);
    const auto destroyOther = qScopeGuard([display, other] { XDestroyWindow(display, other); });
    const auto serverSize = [this, display] {
        XWindowAttributes attributes {};
        return XGetWindowAttributes(display, lockId(), &attributes)
                ? QSize(attributes.width, attributes.height) : QSize();
    };
    const QSize full = serverSize();
    QVERIFY(full != SmallerMode::kSize);

    for (const bool grow : {false, true}) {
        // Both events wait in Qt's queue, the screen's first: this thread runs no event loop
        // until both have come.
        grow ? smaller.leave() : smaller.use();
        XMoveWindow(display, other, grow ? 0 : 5, 0);
        XSync(display, False);
        QThread::msleep(300);
        const QSize wanted = grow ? full : SmallerMode::kSize;
        TRY_VERIFY_CLOCK(serverSize() == wanted, 5000);
        QVERIFY(m_hold->isHeld());
    }
}

QTEST_MAIN(tst_X11ScreenHold)
#include "tst_x11screenhold.moc"
