#pragma once

#include "platform/process/ProcessTable.h"
#include "lockdown/ProcessUtility.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

// ProcessUtility on Linux: processes are found through /proc by the base name of their
// executable (case ignored), started detached, ended with SIGTERM and then SIGKILL, and the
// computer is restarted through logind. Instances are cheap; what they learn of the running
// processes lives in the ProcessTable they share.
class ProcFsProcessUtility : public ProcessUtility
{
public:
    // Asks for a restart; true = forced. Throws ProcessError when it cannot.
    using Restarter = std::function<void(bool force)>;

    // With a display, only processes started for that display are found and ended: a second
    // X session on the machine (another seat) keeps its own companions.
    explicit ProcFsProcessUtility(std::shared_ptr<ProcessTable> table, Restarter restarter = {},
                                  QByteArray display = {});

    // 1: start normally. startProgram takes any mode; it is only a hint on X11.
    qint32 startMode() override;
    // Returns how many processes were ended; never ends the calling process.
    qint32 killProcess(const QString &imageName) override;
    // How many live processes have that image name.
    qint32 findProcess(const QString &imageName) override;
    // Arguments are split on blanks ("" = none). Returns the new process id.
    qint32 startProgram(const QString &path, const QString &arguments, qint32 mode) override;
    // 6 = forced restart, 2 = restart that respects inhibitors; anything else fails.
    qint32 restartSystem(qint32 flags) override;

    // How long killProcess waits after SIGTERM before SIGKILL, and again after SIGKILL.
    static constexpr std::chrono::milliseconds kGrace {1000};

private:
    std::shared_ptr<ProcessTable> m_table;
    Restarter m_restarter;
    QByteArray m_display;
};

// A factory whose instances share table and restart through logind on the system bus; they
// see the processes of display only (all when it is empty).
ProcessUtilityFactory makeProcFsFactory(std::shared_ptr<ProcessTable> table, QByteArray display = {});
