#include "RecordingProcessUtility.h"

RecordingProcessUtility::RecordingProcessUtility(std::shared_ptr<ProcessScript> script)
    : m_script(std::move(script))
{
}

void RecordingProcessUtility::call(const QString &operation, const QString &text)
{
    m_script->calls << text;
    if (m_script->failing.contains(operation) || m_script->failing.contains(text))
        throw ProcessError(text.toStdString() + " failed");
}

qint32 RecordingProcessUtility::StartMode()
{
    call(QStringLiteral("StartMode"), QStringLiteral("StartMode"));
    return m_script->startMode;
}

qint32 RecordingProcessUtility::KillProcess(const QString &imageName)
{
    call(QStringLiteral("KillProcess"), QStringLiteral("KillProcess(%1)").arg(imageName));
    m_script->running.remove(imageName.toLower());
    return 0;
}

qint32 RecordingProcessUtility::FindProcess(const QString &imageName)
{
    call(QStringLiteral("FindProcess"), QStringLiteral("FindProcess(%1)").arg(imageName));
    return m_script->running.value(imageName.toLower(), 0);
}

qint32 RecordingProcessUtility::StartProgram(const QString &path, const QString &arguments,
                                             qint32 mode)
{
    call(QStringLiteral("StartProgram"),
         QStringLiteral("StartProgram(%1,%2,%3)").arg(path, arguments).arg(mode));
    return 0;
}

qint32 RecordingProcessUtility::RestartSystem(qint32 flags)
{
    call(QStringLiteral("RestartSystem"), QStringLiteral("RestartSystem(%1)").arg(flags));
    return 0;
}

ProcessUtilityFactory RecordingProcessUtility::factory(const std::shared_ptr<ProcessScript> &script)
{
    return [script]() -> std::unique_ptr<ProcessUtility> {
        if (script->factoryFails)
            throw ProcessError("cannot create a process utility");
        ++script->instancesMade;
        return std::make_unique<RecordingProcessUtility>(script);
    };
}
