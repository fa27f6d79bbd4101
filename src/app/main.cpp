// The lock client: one instance per user and display, the Linux services wired into the
// lock window, and an orderly end on SIGTERM/SIGINT/SIGHUP.
#include "accounts/AccountsWorker.h"
#include "accounts/OdbcAccountStore.h"
#include "accounts/ThreadedAccountStore.h"
#include "common/Logging.h"
#include "common/ProgramStart.h"
#include "common/WaylandGuard.h"
#include "lockconsole/FR_kentrikh.h"
#include "settings/IniFile.h"

#include "platform/x11/IdleCaretBlink.h"
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/SingleInstance.h"
#include "platform/process/TerminationSignals.h"
#include "platform/x11/X11ScreenHold.h"
#include "platform/x11/X11ServerKeys.h"
#include "platform/x11/X11ShellLock.h"

#include <QApplication>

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
    const IniFile settings(IniFilePath());
    // Declared before the lock window so that it outlives every session's connection.
    AccountsWorker accountsWorker;
    const AccountStoreFactory odbcOnWorker = [&accountsWorker] {
        return std::make_unique<ThreadedAccountStore>(
                accountsWorker, [] { return std::make_unique<OdbcAccountStore>(); });
    };
    FR_kentrikh lockWindow(LockConsoleServices{shellLock, screenHold,
                                               makeProcFsFactory(std::make_shared<ProcessTable>()),
                                               odbcOnWorker, settings, ProgramFolder()});
    QObject::connect(&lockWindow, &FR_kentrikh::programEnded, &app, &QCoreApplication::quit);

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &lockWindow,
                     [&lockWindow] { lockWindow.close(); });
    // An idle lock window stops blinking its caret soon: every blink wakes the process.
    IdleCaretBlink caretBlink(std::chrono::seconds(5));

    lockWindow.Form_Load();
    lockWindow.show();
    return QApplication::exec();
}
