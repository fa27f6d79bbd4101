// watchdog.exe: started by the lock client (or by the deployment's unit), keeps the client in
// this folder running. It knows the client by its executable file and account, never by name,
// learns of its end at once through a pid file descriptor, covers the screen and holds the
// keyboard until the next client has locked, and ends with its X display. The client's
// orderly end kills the watchdog first, so it never fights an intended exit.
#include "ScreenCover.h"
#include "Watchdog.h"
#include "WatchdogLog.h"
#include "platform/process/ClientIdentity.h"
#include "common/ProgramStart.h"
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <unistd.h>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = BeginProgram(argc, argv, "watchdog.exe"))
        return *status;
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Keeps the tollvane lock client running."));
    parser.addHelpOption();
    const QCommandLineOption intervalOption(
            QStringLiteral("interval-ms"),
            QStringLiteral("Time between two attempts to start a client that is missing or keeps "
                           "dying, before they space out (default 300)."),
            QStringLiteral("ms"), QStringLiteral("300"));
    const QCommandLineOption uidOption(
            QStringLiteral("client-uid"),
            QStringLiteral("Account the client runs under (default: the watchdog's own)."),
            QStringLiteral("uid"), QString::number(::getuid()));
    parser.addOption(intervalOption);
    parser.addOption(uidOption);
    parser.process(app);

    bool ok = false;
    const int interval = parser.value(intervalOption).toInt(&ok);
    if (!ok || interval < 10 || interval > 60000) {
        std::fprintf(stderr, "watchdog: --interval-ms wants a number from 10 to 60000\n");
        return 2;
    }
    const uint uid = parser.value(uidOption).toUInt(&ok);
    if (!ok) {
        std::fprintf(stderr, "watchdog: --client-uid wants a numeric user id\n");
        return 2;
    }

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app,
                     [](int) { QCoreApplication::quit(); });

    const QByteArray display = qgetenv("DISPLAY");
    ScreenCover cover;
    if (!display.isEmpty()) {
        // A display we cannot reach is gone: the client could not run there either.
        if (!cover.connectToDisplay())
            return 1;
        QObject::connect(&cover, &ScreenCover::displayLost, &app, [] {
            qCInfo(lcWatchdog) << "The X display is gone; ending";
            QCoreApplication::exit(0);
        });
    } else {
        qCWarning(lcWatchdog) << "No DISPLAY: supervising without a screen cover";
    }

    Watchdog watchdog(
            makeProcFsFactory(std::make_shared<ProcessTable>()),
            ClientIdentity(
                    QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tollvane")),
                    uid_t(uid), display),
            display.isEmpty() ? nullptr : &cover, std::chrono::milliseconds(interval));
    watchdog.start();
    return app.exec();
}
