#pragma once

#include "platform/process/ProcessUtility.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <memory>

// What every instance made by one factory shares: the answers to give and the calls seen.
struct ProcessScript
{
    QMap<QString, qint32> running;  // image name (lower case) -> count FindProcess reports
    // What throws ProcessError: an operation ("FindProcess"), or one call of it as recorded
    // ("FindProcess(watchdog.exe)"), so that one image name can fail while others answer.
    QSet<QString> failing;
    qint32 startMode = 7;
    QStringList calls;              // e.g. "FindProcess(watchdog.exe)", in order
    int instancesMade = 0;
    bool factoryFails = false;      // the factory throws instead of making an instance
};

class RecordingProcessUtility : public ProcessUtility
{
public:
    explicit RecordingProcessUtility(std::shared_ptr<ProcessScript> script);

    qint32 StartMode() override;
    qint32 KillProcess(const QString &imageName) override;
    qint32 FindProcess(const QString &imageName) override;
    qint32 StartProgram(const QString &path, const QString &arguments, qint32 mode) override;
    qint32 RestartSystem(qint32 flags) override;

    // A factory whose instances all report to script.
    static ProcessUtilityFactory factory(const std::shared_ptr<ProcessScript> &script);

private:
    void call(const QString &operation, const QString &text);
    std::shared_ptr<ProcessScript> m_script;
};
