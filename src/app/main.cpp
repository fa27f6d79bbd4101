// The lock client, loaded by the launcher with the screen covered: one instance per account and
// display, the Linux services wired into the
// lock window, and its ways out: the program's own orderly end (the quit word, the quit button,
// logind's shutdown, the X session's end) and SIGTERM/SIGINT/SIGHUP, which end the client but
// not the lock (watchdog.exe brings it back).
#include "accounts/AccountsWorker.h"
#include "accounts/OdbcAccountStore.h"
#include "common/Logging.h"
#include "common/ProgramStart.h"
#include "common/SessionBusGuard.h"
#include "common/WaylandGuard.h"
#include "floor/FloorReporter.h"
#include "launcher/Launch.h"
#include "lockconsole/LockWindow.h"
#include "settings/IniFile.h"

#include "platform/x11/EarlyCover.h"
#include "platform/x11/IdleCaretBlink.h"
#include "platform/process/LogindShutdownWatch.h"
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcFsProgramEndWatch.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/SessionProcesses.h"
#include "platform/process/SingleInstance.h"
#include "platform/process/TerminationSignals.h"
#include "platform/x11/X11Connection.h"
#include "platform/x11/X11EventFilter.h"
#include "platform/x11/X11ScreenHold.h"
#include "platform/x11/X11ServerKeys.h"
#include "platform/x11/X11SessionClients.h"
#include "platform/x11/X11ShellLock.h"

#include <QApplication>
#include <QScopeGuard>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <type_traits>
#include <unistd.h>

namespace {

const char *const kUsage =
        "usage: tollvane [--help | --version]\n"
        "Covers the screen of a shared computer with the lock window and opens it for a user\n"
        "name and password whose account has time left. It takes no other arguments: the\n"
        "settings are read from tollvane.ini beside the program (see tollvane-settings --help).\n"
        "X11 only; in a Wayland session it says so and exits.\n";

// The lock window while main() runs: what an exit() from inside Qt may still reach.
LockWindow *g_lockWindow = nullptr;

void endWithTheDisplay()
{
    // Qt ends the process with exit() when the X connection breaks.
    if (!g_lockWindow || !x11ConnectionBroken())
        return;
    if (x11DisplayReachable()) {
        // Another client closed our connection (XKillClient) and the X session goes on: end
        // as a crash would, the lock standing, for watchdog.exe to cover and start again.
        qCWarning(lcLockConsole) << "The X connection was closed while the display stays:"
                                    " leaving the lock to watchdog.exe";
        std::fflush(nullptr);
        ::_exit(1);
    }
    // The X session is over: the companion goes with it rather than start clients for a
    // display that is gone.
    qCInfo(lcLockConsole) << "The X connection is gone: ending with the X session";
    g_lockWindow->displayGone();
}

// Ends the process as the lock stands: returning from main() would run the destructors that
// give the shell and the server's keys back. Everything sent to the X server is flushed.
[[noreturn]] void leaveTheLockStanding()
{
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace

extern "C" __attribute__((visibility("default"))) int tollvane_module_main(int argc, char *argv[],
                                                                          StartCover *startCover)
{
    // Whatever ends this function early ends the launcher's cover with the process; adopted
    // below, it is the lock window's to take over.
    static_assert(std::is_same_v<decltype(tollvane_module_main), ModuleEntry>);
    if (const std::optional<int> status = beginProgram(argc, argv, {"tollvane", kUsage}))
        return *status;
    if (refuseWaylandSession())
        return 1;
    // Before Qt looks for a bus to publish the lock's widgets on.
    dropForeignSessionBus();
    // A second instance ends at once: nothing shown, nothing read, the shell untouched.
    SingleInstance instance;
    if (!instance.acquire())
        return 0;
    std::unique_ptr<EarlyCover> earlyCover = EarlyCover::adopt(startCover);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tollvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        qCCritical(lcLockConsole).noquote()
            << "Tollvane needs an X11 session; the platform here is" << QGuiApplication::platformName();
        return 1;
    }

    X11EventFilter eventFilter;
    QCoreApplication::instance()->installNativeEventFilter(&eventFilter);

    // What a client started after a crash of this one restores, where no other account writes.
    const QString statePath = SingleInstance::defaultLockPath();
    const auto stateFile = [&statePath](const char *suffix) {
        return statePath.isEmpty() ? QString() : statePath + QLatin1String(suffix);
    };
    X11ServerKeys serverKeys({}, stateFile(".keys"));
    X11ShellLock shellLock(serverKeys, {}, stateFile(".panels"));
    X11ScreenHold screenHold(serverKeys);
    screenHold.takeOverFrom(std::move(earlyCover));
    // One view of /proc for the watchdog's supervision and the session's processes.
    const auto processTable = std::make_shared<ProcessTable>();
    X11SessionClients sessionClients;
    sessionClients.keepSnapshotIn(stateFile(".clients"));
    if (const std::optional<uid_t> account = SessionProcesses::accountFromEnvironment())
        sessionClients.endProcessesOf(std::make_unique<SessionProcesses>(*account, processTable));
    IniFile settings(iniFilePath());
    // The floor's wrapper of the account stores outlives the worker that makes them.
    FloorReporter floor(settings);
    floor.reportStarting();
    // Declared before the lock window so that it outlives every session's connection.
    AccountsWorker accountsWorker;
    // Made on the worker, and used and closed there by the check and the session.
    const AccountStoreFactory odbc = floor.wrap([] { return std::make_unique<OdbcAccountStore>(); });
    ProcFsProgramEndWatch companionEndWatch(processTable, qgetenv("DISPLAY"));
    LockWindow lockWindow(LockConsoleServices{shellLock, screenHold, sessionClients,
                                              makeProcFsFactory(processTable, qgetenv("DISPLAY")),
                                              accountsWorker, odbc, settings, programFolder(),
                                              &companionEndWatch});
    QObject::connect(&lockWindow, &LockWindow::programEnded, &app, &QCoreApplication::quit);
    QObject::connect(&lockWindow, &LockWindow::programLeft, &app, &leaveTheLockStanding);
    QObject::connect(&lockWindow, &LockWindow::sessionStarted, &floor, &FloorReporter::reportSessionStarted);
    QObject::connect(&lockWindow, &LockWindow::sessionFinished, &floor, &FloorReporter::reportSessionEnded);
    g_lockWindow = &lockWindow;
    const auto forgetLockWindow = qScopeGuard([] { g_lockWindow = nullptr; });
    std::atexit(&endWithTheDisplay);

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &lockWindow,
                     &LockWindow::endBySignal);
    // An idle lock window stops blinking its caret soon: every blink wakes the process.
    IdleCaretBlink caretBlink(std::chrono::seconds(5));

    lockWindow.load();
    lockWindow.show();
    floor.reportLocked();
    // Connecting to the system bus waits for it: not before the lock stands.
    std::unique_ptr<LogindShutdownWatch> shutdownWatch;
    QTimer::singleShot(0, &lockWindow, [&shutdownWatch, &lockWindow, &floor] {
        shutdownWatch = std::make_unique<LogindShutdownWatch>();
        QObject::connect(shutdownWatch.get(), &LogindShutdownWatch::shutdownStarting, &floor,
                         &FloorReporter::noteShutdown);
        QObject::connect(shutdownWatch.get(), &LogindShutdownWatch::shutdownStarting, &lockWindow,
                         &LockWindow::unload);
    });
    return QApplication::exec();
}
