// The lock client: one instance per account and display, the Linux services wired into the
// lock window, and its ways out: the program's own orderly end (the quit word, Command2,
// logind's shutdown, the X session's end) and SIGTERM/SIGINT/SIGHUP, which end the client but
// not the lock (watchdog.exe brings it back).
#include "accounts/AccountsWorker.h"
#include "accounts/OdbcAccountStore.h"
#include "accounts/ThreadedAccountStore.h"
#include "common/Logging.h"
#include "common/ProgramStart.h"
#include "common/WaylandGuard.h"
#include "lockconsole/FR_kentrikh.h"
#include "settings/IniFile.h"

#include "platform/x11/EarlyCover.h"
#include "platform/x11/IdleCaretBlink.h"
#include "platform/process/LogindShutdownWatch.h"
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/SingleInstance.h"
#include "platform/process/TerminationSignals.h"
#include "platform/x11/X11Connection.h"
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
#include <unistd.h>

namespace {

// The lock window while main() runs: what an exit() from inside Qt may still reach.
FR_kentrikh *g_lockWindow = nullptr;

void endWithTheDisplay()
{
    // Qt ends the process with exit() when the X connection breaks: the X session is over,
    // and the companion goes with it rather than start clients for a display that is gone.
    if (g_lockWindow && X11ConnectionBroken()) {
        qCInfo(lcLockConsole) << "The X connection is gone: ending with the X session";
        g_lockWindow->displayGone();
    }
}

// Ends the process as the lock stands: returning from main() would run the destructors that
// give the shell and the server's keys back. Everything sent to the X server is flushed.
[[noreturn]] void leaveTheLockStanding()
{
    std::fflush(nullptr);
    ::_exit(0);
}

} // namespace

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = BeginProgram(argc, argv, "tollvane"))
        return *status;
    if (RefuseWaylandSession())
        return 1;
    // A second instance ends at once: nothing shown, nothing read, the shell untouched.
    SingleInstance instance;
    if (!instance.acquire())
        return 0;
    // Qt takes longer to start than the screen may stay open.
    std::unique_ptr<EarlyCover> earlyCover = EarlyCover::take();

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tollvane"));
    QApplication::setQuitOnLastWindowClosed(false);
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        qCCritical(lcLockConsole).noquote()
            << "Tollvane needs an X11 session; the platform here is" << QGuiApplication::platformName();
        return 1;
    }

    X11ServerKeys serverKeys;
    X11ShellLock shellLock(serverKeys);
    X11ScreenHold screenHold(serverKeys);
    screenHold.takeOverFrom(std::move(earlyCover));
    X11SessionClients sessionClients(ProgramFolder());
    sessionClients.keepSnapshotIn(SingleInstance::defaultLockPath() + QStringLiteral(".clients"));
    const IniFile settings(IniFilePath());
    // Declared before the lock window so that it outlives every session's connection.
    AccountsWorker accountsWorker;
    const AccountStoreFactory odbcOnWorker = [&accountsWorker] {
        return std::make_unique<ThreadedAccountStore>(
                accountsWorker, [] { return std::make_unique<OdbcAccountStore>(); });
    };
    FR_kentrikh lockWindow(LockConsoleServices{shellLock, screenHold, sessionClients,
                                               makeProcFsFactory(std::make_shared<ProcessTable>()),
                                               odbcOnWorker, settings, ProgramFolder()});
    QObject::connect(&lockWindow, &FR_kentrikh::programEnded, &app, &QCoreApplication::quit);
    QObject::connect(&lockWindow, &FR_kentrikh::programLeft, &app, &leaveTheLockStanding);
    g_lockWindow = &lockWindow;
    const auto forgetLockWindow = qScopeGuard([] { g_lockWindow = nullptr; });
    std::atexit(&endWithTheDisplay);

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &lockWindow,
                     &FR_kentrikh::endBySignal);
    // An idle lock window stops blinking its caret soon: every blink wakes the process.
    IdleCaretBlink caretBlink(std::chrono::seconds(5));

    lockWindow.Form_Load();
    lockWindow.show();
    // Connecting to the system bus waits for it: not before the lock stands.
    std::unique_ptr<LogindShutdownWatch> shutdownWatch;
    QTimer::singleShot(0, &lockWindow, [&shutdownWatch, &lockWindow] {
        shutdownWatch = std::make_unique<LogindShutdownWatch>();
        QObject::connect(shutdownWatch.get(), &LogindShutdownWatch::shutdownStarting, &lockWindow,
                         &FR_kentrikh::Unload);
    });
    return QApplication::exec();
}
