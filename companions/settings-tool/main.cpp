/*
 * Runs the settings tool on the command line and returns its exit status, with tollvane.ini beside
 * the executable as the default file.
 */
#include "PasswordInput.h"
#include "SettingsTool.h"
#include "common/ProgramStart.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = beginProgram(argc, argv, {"tollvane-settings", nullptr, false}))
        return *status;
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    // Drops the program path so that only the tool's own arguments remain.
    args.removeFirst();
    StdinPasswordInput input;
    const int status = runSettingsTool(
        args, QCoreApplication::applicationDirPath() + QStringLiteral("/tollvane.ini"), input, out, err);
    out.flush();
    err.flush();
    return status;
}
