#pragma once

#include <QString>
#include <QtGlobal>

// The shell's lockdown operations. A flag of true shows (taskbar, application menu) or
// enables (key combinations); false hides or disables. Results are not reported: an
// implementation logs what it could not do.
class ShellLock
{
public:
    using WindowId = quintptr;

    virtual ~ShellLock() = default;

    virtual void StartButton_Show_Hide(bool show) = 0;
    virtual void Taskbar_Show_Hide(bool show) = 0;
    virtual void AltTab1_Enable_Disable(bool enable) = 0;
    virtual void AltTab2_Enable_Disable(WindowId window, bool enable) = 0;
    virtual void TaskManager_Enable_Disable(bool enable) = 0;
    virtual void TaskSwitching_Enable_Disable(bool enable) = 0;
    virtual void CtrlAltDel_Enable_Disable(bool enable) = 0;

    // The platform's major version: 0 on Linux (or when unknown).
    virtual int MajorVersion() = 0;
    // A top-level window by class and name (empty name: any); 0 when there is none.
    virtual WindowId FindWindow(const QString &className, const QString &windowName) = 0;
    // cmd 0 hides the window, 1 shows it; window 0 does nothing.
    virtual void ShowWindow(WindowId window, int cmd) = 0;
};
