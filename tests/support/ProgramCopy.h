#pragma once

// Programs of the build as installed: the lock client and watchdog.exe are each a small
// program file and the module it loads from beside itself. Tests run copies of them from
// folders of their own.

#include <QFile>
#include <QString>

namespace ProgramCopy {

// The module a program loads from its folder, or an empty name.
inline QString moduleOf(const QString &program)
{
    if (program == QLatin1String("tollvane"))
        return QStringLiteral("tollvane-client.so");
    if (program == QLatin1String("watchdog.exe"))
        return QStringLiteral("tollvane-watchdog.so");
    return {};
}

// Copies program, and its module, from the build (or from `from`) into folder; empty when
// done, else what went wrong.
inline QString into(const QString &folder, const QString &program,
                    const QString &from = QStringLiteral(TOLLVANE_BIN_DIR))
{
    for (const QString &name : {program, moduleOf(program)}) {
        if (name.isEmpty())
            continue;
        const QString source = from + u'/' + name;
        if (!QFile::copy(source, folder + u'/' + name))
            return QStringLiteral("cannot copy %1 (build %2 first)").arg(source, program);
    }
    return {};
}

} // namespace ProgramCopy
