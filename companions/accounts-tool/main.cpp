#include "AccountsTool.h"
#include "PasswordInput.h"

#include <QCoreApplication>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    StdinPasswordInput passwords;
    const int status = RunAccountsTool(
        args, QCoreApplication::applicationDirPath() + QStringLiteral("/tollvane.ini"), passwords, out, err);
    out.flush();
    err.flush();
    return status;
}
