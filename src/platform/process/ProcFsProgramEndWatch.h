#pragma once

#include "lockdown/ProgramEndWatch.h"
#include "platform/process/PidFd.h"

#include <QByteArray>

#include <memory>
#include <vector>

class ProcessTable;
class QSocketNotifier;

// ProgramEndWatch on Linux: the processes are found as ProcFsProcessUtility finds them (by
// executable base name, on one display, in the table they share), and each is held by a pid fd, which turns readable
// when its process ends. Nothing runs until one does.
class ProcFsProgramEndWatch : public ProgramEndWatch
{
public:
    explicit ProcFsProgramEndWatch(std::shared_ptr<ProcessTable> table, QByteArray display = {});
    ~ProcFsProgramEndWatch() override;

    bool watch(const QString &imageName, std::function<void()> onEnded) override;
    void stop() override;

private:
    struct Watched
    {
        PidFd process;
        std::unique_ptr<QSocketNotifier> notifier;
    };

    void onProcessEnded();

    std::shared_ptr<ProcessTable> m_table;
    QByteArray m_display;
    std::vector<Watched> m_watched;
    std::function<void()> m_onEnded;
};
