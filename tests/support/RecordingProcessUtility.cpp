#include "RecordingProcessUtility.h"

RecordingProcessUtility::RecordingProcessUtility(std::shared_ptr<ProcessScript> script)
    : m_script(std::move(script))
{
}

void RecordingProcessUtility::call(const QString &operation, const QString &text)
{
    // The call is logged before the failure check, so a call that throws still shows up in
    // `calls`.
    m_script->calls << text;
    // A whole operation name fails every call of it, while a recorded text such as
    // "findProcess(watchdog.exe)" fails that call alone.
    if (m_script->failing.contains(operation) || m_script->failing.contains(text))
        throw ProcessError(text.toStdString() + " failed");
}

qint32 RecordingProcessUtility::startMode()
{
    call(QStringLiteral("startMode"), QStringLiteral("startMode"));
    return m_script->reportedStartMode;
}

qint32 RecordingProcessUtility::killProcess(const QString &imageName)
{
    call(QStringLiteral("killProcess"), QStringLiteral("killProcess(%1)").arg(imageName));
    // Keys are lower case, so killProcess("WatchDog.exe") removes the entry "watchdog.exe", and a
    // later findProcess reports 0.
    m_script->running.remove(imageName.toLower());
    return 0;
}

qint32 RecordingProcessUtility::findProcess(const QString &imageName)
{
    call(QStringLiteral("findProcess"), QStringLiteral("findProcess(%1)").arg(imageName));
    // An image that is not in `running` counts as 0. With running["watchdog.exe"] = 2,
    // findProcess("WATCHDOG.EXE") returns 2.
    return m_script->running.value(imageName.toLower(), 0);
}

qint32 RecordingProcessUtility::startProgram(const QString &path, const QString &arguments,
                                             qint32 mode)
{
    call(QStringLiteral("startProgram"),
         QStringLiteral("startProgram(%1,%2,%3)").arg(path, arguments).arg(mode));
    return 0;
}

qint32 RecordingProcessUtility::restartSystem(qint32 flags)
{
    call(QStringLiteral("restartSystem"), QStringLiteral("restartSystem(%1)").arg(flags));
    return 0;
}

ProcessUtilityFactory RecordingProcessUtility::factory(const std::shared_ptr<ProcessScript> &script)
{
    return [script]() -> std::unique_ptr<ProcessUtility> {
        // The check comes before the counter, so a failing factory leaves `instancesMade`
        // unchanged.
        if (script->factoryFails)
            throw ProcessError("cannot create a process utility");
        ++script->instancesMade;
        return std::make_unique<RecordingProcessUtility>(script);
    };
}
