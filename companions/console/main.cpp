// The operator's console at the front desk: the live floor of workstations, the accounts and
// the history, over the operator's own database account.
#include "ConnectDialog.h"
#include "ConsoleDb.h"
#include "ConsoleSettings.h"
#include "ConsoleWindow.h"
#include "FileOption.h"

#include "common/ProgramStart.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <string>

namespace {

const char kUsage[] =
    "usage: tollvane-console [--file SETTINGS]\n"
    "       tollvane-console --help | --version\n"
    "The operator's console at the front desk: the live floor of workstations, the accounts\n"
    "and the history, over the operator's own database account. SETTINGS is the console's\n"
    "own settings file (server, port, database user; the password only when remembered).\n";

} // namespace

int main(int argc, char *argv[])
{
    // beginProgram may answer for the whole program, and its status then becomes the exit status.
    if (const std::optional<int> status = beginProgram(argc, argv, {"tollvane-console", nullptr, false}))
        return *status;
    // Answered before the display is opened.
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        // The value of --file is skipped here and read by takeFileOption below; --file with
        // nothing after it is refused as unknown.
        if (argument == "--file" && i + 1 < argc) {
            ++i;
            continue;
        }
        return refuseArguments("tollvane-console", ("unknown argument \"" + argument + "\"").c_str());
    }
    logProgramStart("tollvane-console");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("tollvane-console"));
    QStringList args = QApplication::arguments();
    args.removeFirst();
    // Without --file, the console's default path is used. A null result or any argument left over
    // is a usage error, with exit status 2.
    const std::optional<QString> file = takeFileOption(args, ConsoleSettings::defaultPath());
    if (!file || !args.isEmpty()) {
        qCritical("usage: tollvane-console [--file SETTINGS]");
        return 2;
    }
    // Creates the settings file's directory so the file can be written there.
    QDir().mkpath(QFileInfo(*file).absolutePath());
    IniFile settings(*file);

    ConsoleDb db;
    // A remembered password is tried first; the dialog comes when there is none or it fails.
    QString password = Settings::read(settings, ConsoleSettings::DbPassword);
    QString problem;
    if (!password.isEmpty()) {
        try {
            db.open(ConsoleSettings::connectionParts(settings, password));
        } catch (const std::exception &error) {
            problem = QString::fromUtf8(error.what());
            // Clearing the password sends the loop below to the dialog, which shows why the stored
            // one failed.
            password.clear();
        }
    }
    // Repeats until a connection opens; cancelling the dialog ends the program with status 1.
    while (password.isEmpty()) {
        ConnectDialog dialog(settings);
        if (!problem.isEmpty())
            dialog.showProblem(problem);
        if (dialog.exec() != QDialog::Accepted)
            return 1;
        // The dialog's entries are saved before the attempt, so they are kept even when opening
        // fails.
        dialog.save();
        try {
            db.open(ConsoleSettings::connectionParts(settings, dialog.password()));
            password = dialog.password();
        } catch (const std::exception &error) {
            problem = QString::fromUtf8(error.what());
        }
    }
    // Overwrites the password's characters now that the connection is open.
    password.fill(u'\0');

    // The window gets the server and port as one server:port text.
    ConsoleWindow window(db, Settings::read(settings, ConsoleSettings::ServerName) + QLatin1Char(':')
                                 + Settings::read(settings, ConsoleSettings::ServerPort));
    window.show();
    return QApplication::exec();
}
