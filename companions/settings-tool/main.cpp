#include "SettingsTool.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char *argv[])
{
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
