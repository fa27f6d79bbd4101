// watchdog.exe's module, loaded by its launcher (launcher.cpp), which the deployment's unit asks
// to cover the screen before any Qt library is loaded. Started by the lock client (or by the
// unit), it keeps the client in
// this folder running. It knows the client by its executable file and account, never by name,
// learns of its end at once through a pid file descriptor, covers the screen and holds the
// keyboard until the next client has locked, and ends with its X display. The client's
// orderly end kills the watchdog first, so it never fights an intended exit.
#include "ScreenCover.h"
#include "Watchdog.h"
#include "WatchdogLog.h"
#include "platform/process/ClientIdentity.h"
#include "common/ProgramStart.h"
#include "launcher/Launch.h"
#include "platform/process/ProcFsProcessUtility.h"
#include "platform/process/ProcessTable.h"
#include "platform/process/TerminationSignals.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <unistd.h>

#include <cstdio>
#include <type_traits>
#include <variant>

namespace {

const char *const kName = "watchdog.exe";
const char *const kUsage =
        "usage: watchdog.exe [--cover-at-start] [--interval-ms MS] [--client-uid UID]\n"
        "       watchdog.exe --help | --version\n"
        "Keeps the lock client (tollvane beside this program) running on the display named by\n"
        "DISPLAY: covers the screen and holds the keyboard the moment the client ends, and starts\n"
        "it again. The deployment's unit or the lock client starts it; it ends with its X display.\n"
        "  --cover-at-start   cover the screen and hold the keyboard from the first moment until\n"
        "                     the client's lock window takes them, unless a lock client already\n"
        "                     runs on the display (the unit starts it so)\n"
        "  --interval-ms MS   time between two attempts to start a client that is missing or\n"
        "                     keeps dying, before they space out (10 to 60000, default 300)\n"
        "  --client-uid UID   account the client runs under (default: the watchdog's own)\n";

struct Options
{
    int intervalMs = 300;
    uid_t clientUid = ::getuid();
};

// Read before anything is started or connected; an exit status when there is nothing to run.
std::variant<Options, int> readOptions(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    QCommandLineParser parser;
    const QCommandLineOption helpOption(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption intervalOption(QStringLiteral("interval-ms"), QString(),
                                            QStringLiteral("ms"), QStringLiteral("300"));
    const QCommandLineOption uidOption(QStringLiteral("client-uid"), QString(),
                                       QStringLiteral("uid"), QString::number(::getuid()));
    // Read by the launcher, which has covered the screen or not by now.
    const QCommandLineOption coverOption(QStringLiteral("cover-at-start"));
    parser.addOptions({helpOption, coverOption, intervalOption, uidOption});
    if (!parser.parse(arguments)) {
        // Qt's own text names an unknown option without its dashes.
        const QStringList unknown = parser.unknownOptionNames();
        if (unknown.isEmpty())
            return refuseArguments(kName, qPrintable(parser.errorText()));
        const QString dashes = unknown.constFirst().size() > 1 ? QStringLiteral("--") : QStringLiteral("-");
        return refuseArguments(
                kName, qPrintable(QStringLiteral("unknown option \"%1%2\"").arg(dashes, unknown.constFirst())));
    }
    if (!parser.positionalArguments().isEmpty()) {
        return refuseArguments(
                kName, qPrintable(QStringLiteral("unknown argument \"%1\"")
                                          .arg(parser.positionalArguments().constFirst())));
    }
    if (parser.isSet(helpOption)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    Options options;
    bool ok = false;
    options.intervalMs = parser.value(intervalOption).toInt(&ok);
    if (!ok || options.intervalMs < 10 || options.intervalMs > 60000)
        return refuseArguments(kName, "--interval-ms wants a number from 10 to 60000");
    options.clientUid = uid_t(parser.value(uidOption).toUInt(&ok));
    if (!ok)
        return refuseArguments(kName, "--client-uid wants a numeric user id");
    return options;
}

} // namespace

extern "C" __attribute__((visibility("default"))) int tollvane_module_main(int argc, char *argv[],
                                                                          StartCover *startCover)
{
    static_assert(std::is_same_v<decltype(tollvane_module_main), ModuleEntry>);
    if (const std::optional<int> status = beginProgram(argc, argv, {kName, nullptr, false}))
        return *status;
    const std::variant<Options, int> read = readOptions(argc, argv);
    if (const int *status = std::get_if<int>(&read))
        return *status;
    const Options options = std::get<Options>(read);
    logProgramStart(kName);
    QCoreApplication app(argc, argv);

    TerminationSignals terminationSignals;
    QObject::connect(&terminationSignals, &TerminationSignals::terminationRequested, &app,
                     [](int) { QCoreApplication::quit(); });

    const QByteArray display = qgetenv("DISPLAY");
    ScreenCover cover;
    if (!display.isEmpty()) {
        // A display we cannot reach is gone: the client could not run there either.
        if (!cover.connectToDisplay(startCover))
            return 1;
        QObject::connect(&cover, &ScreenCover::displayLost, &app, [] {
            qCInfo(lcWatchdog) << "The X display is gone; ending";
            QCoreApplication::exit(0);
        });
    } else {
        qCWarning(lcWatchdog) << "No DISPLAY: supervising without a screen cover";
    }

    Watchdog watchdog(
            makeProcFsFactory(std::make_shared<ProcessTable>(), display),
            ClientIdentity(
                    QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("tollvane")),
                    options.clientUid, display),
            display.isEmpty() ? nullptr : &cover, std::chrono::milliseconds(options.intervalMs));
    watchdog.start();
    return app.exec();
}
