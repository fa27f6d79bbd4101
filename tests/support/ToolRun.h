#pragma once

// Running the X command-line tools (xdotool, xwininfo, xprop) from end-to-end tests.

#include <QProcess>
#include <QString>
#include <QStringList>

namespace ToolRun {

// Standard output of a tool, after it finished (at most 10 s).
inline QString output(const QString &program, const QStringList &arguments)
{
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

inline bool xdotool(const QStringList &arguments)
{
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

} // namespace ToolRun
