#include "SettingsTool.h"
#include "common/ProgramStart.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
    if (const std::optional<int> status = BeginProgram(argc, argv, "tollvane-settings", false))
        return *status;
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const int status = RunSettingsTool(
        args, QCoreApplication::applicationDirPath() + QStringLiteral("/tollvane.ini"), out, err);
    out.flush();
    err.flush();
    return status;
}
