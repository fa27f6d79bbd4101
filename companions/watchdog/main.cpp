// watchdog.exe: started by the lock client, starts it again from this folder whenever no
// process named "tollvane" runs (a crash, a kill, the OOM killer). The client's orderly end
// kills the watchdog first, so it never fights an intended exit.
#include "Watchdog.h"
#include "common/ProgramStart.h"
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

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
            QStringLiteral("Time between two looks, in milliseconds (default 300)."),
            QStringLiteral("ms"), QStringLiteral("300"));
    parser.addOption(intervalOption);
    parser.process(app);

    bool ok = false;
    const int interval = parser.value(intervalOption).toInt(&ok);
    if (!ok || interval < 10 || interval > 60000) {
        std::fprintf(stderr, "watchdog: --interval-ms wants a number from 10 to 60000\n");
        return 2;
    }

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app,
                     [](int) { QCoreApplication::quit(); });

    Watchdog watchdog(
            makeProcFsFactory(std::make_shared<ProcessTable>()),
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tollvane")),
            std::chrono::milliseconds(interval));
    watchdog.start();
    return app.exec();
}
