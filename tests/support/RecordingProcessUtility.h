#pragma once

#include "lockdown/ProcessUtility.h"

#include <QMap>
#include <QSet>
#include <QStringList>

#include <memory>

// What every instance made by one factory shares: the answers to give and the calls seen.
struct ProcessScript
{
    QMap<QString, qint32> running;  // image name (lower case) -> count findProcess reports
    // What throws ProcessError: an operation ("findProcess"), or one call of it as recorded
    // ("findProcess(watchdog.exe)"), so that one image name can fail while others answer.
    QSet<QString> failing;
    qint32 reportedStartMode = 7;
    QStringList calls;              // e.g. "findProcess(watchdog.exe)", in order
    int instancesMade = 0;
    bool factoryFails = false;      // the factory throws instead of making an instance
};

class RecordingProcessUtility : public ProcessUtility
{
public:
    explicit RecordingProcessUtility(std::shared_ptr<ProcessScript> script);

    qint32 startMode() override;
    qint32 killProcess(const QString &imageName) override;
    qint32 findProcess(const QString &imageName) override;
    qint32 startProgram(const QString &path, const QString &arguments, qint32 mode) override;
    qint32 restartSystem(qint32 flags) override;

    // A factory whose instances all report to script.
    static ProcessUtilityFactory factory(const std::shared_ptr<ProcessScript> &script);

private:
    void call(const QString &operation, const QString &text);
    std::shared_ptr<ProcessScript> m_script;
};
