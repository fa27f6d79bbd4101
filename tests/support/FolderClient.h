#pragma once

// The real lock client for end-to-end tests: copied into a folder of the test's own, beside a
// settings file that points at the private MariaDB, and run there on the test's display.

#include "ProgramCopy.h"
#include "PrivateDb.h"
#include "ToolRun.h"

#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

struct FolderClient
{
    // Empty when the client runs; else what went wrong.
    QString start(const QString &loggingRules = QString())
    {
        if (const QString copied = ProgramCopy::into(folder.path(), QStringLiteral("tollvane")); !copied.isEmpty())
            return copied;
        IniFile settings(folder.filePath(QStringLiteral("tollvane.ini")));
        if (!Settings::write(settings, Settings::ServerName, QStringLiteral("127.0.0.1"))
            || !Settings::write(settings, Settings::ServerPort, PrivateDb::port()))
            return QStringLiteral("cannot write the settings file");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        if (!loggingRules.isEmpty())
            env.insert(QStringLiteral("QT_LOGGING_RULES"), loggingRules);
        process.setProcessEnvironment(env);
        process.start(folder.filePath(QStringLiteral("tollvane")), {});
        return process.waitForStarted() ? QString() : process.errorString();
    }

    ~FolderClient()
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        if (!process.waitForFinished(10000))
            process.kill();
    }

    QTemporaryDir folder;
    QProcess process;
};

namespace ClientWindowsSeen {

// Ids of the lock client's windows (class "tollvane"), mapped ones only if asked.
inline QStringList ids(bool onlyVisible)
{
    QStringList args{QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("tollvane")};
    if (onlyVisible)
        args.insert(1, QStringLiteral("--onlyvisible"));
    return ToolRun::output(QStringLiteral("xdotool"), args).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// The countdown window (229x57 px) while one is mapped, else 0.
inline qulonglong countdown()
{
    for (const QString &id : ids(true)) {
        if (ToolRun::output(QStringLiteral("xwininfo"), {QStringLiteral("-id"), id})
                    .contains(QRegularExpression(QStringLiteral("Width: 229\\s+Height: 57"))))
            return id.toULongLong();
    }
    return 0;
}

// True when a window of the lock client has the input focus: typing may begin.
inline bool haveFocus()
{
    const QString focus = ToolRun::output(QStringLiteral("xdotool"), {QStringLiteral("getwindowfocus")}).trimmed();
    return !focus.isEmpty() && ids(false).contains(focus);
}

// Name, Enter, password, Enter (the Login button has the focus then), typed as a keyboard.
inline bool typeLogin(const QString &name, const QString &password)
{
    const QString delay = QStringLiteral("20");
    return ToolRun::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), delay, name})
        && ToolRun::xdotool({QStringLiteral("key"), QStringLiteral("Return")})
        && ToolRun::xdotool({QStringLiteral("type"), QStringLiteral("--delay"), delay, password})
        && ToolRun::xdotool({QStringLiteral("key"), QStringLiteral("Return")});
}

} // namespace ClientWindowsSeen
