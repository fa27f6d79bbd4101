/*
 * Starts the accounts tool. beginProgram may end the program early with its own status; otherwise
 * the tool runs on the arguments, with the settings file beside the executable as the default.
 */
#include "AccountsTool.h"
#include "PasswordInput.h"
#include "common/ProgramStart.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = beginProgram(argc, argv, {"tollvane-accounts", nullptr, false}))
        return *status;
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    // Drops the program name so that only the operator's words remain.
    args.removeFirst();
    StdinPasswordInput passwords;
    const int status = runAccountsTool(
        args, QCoreApplication::applicationDirPath() + QStringLiteral("/tollvane.ini"), passwords, out, err);
    out.flush();
    err.flush();
    return status;
}
