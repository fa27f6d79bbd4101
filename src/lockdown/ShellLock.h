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

    virtual void showStartButton(bool show) = 0;
    virtual void showTaskbar(bool show) = 0;
    virtual void enableAltTab1(bool enable) = 0;
    virtual void enableAltTab2(WindowId window, bool enable) = 0;
    virtual void enableTaskManager(bool enable) = 0;
    virtual void enableTaskSwitching(bool enable) = 0;
    virtual void enableCtrlAltDel(bool enable) = 0;

    // The platform's major version: 0 on Linux (or when unknown).
    virtual int majorVersion() = 0;
    // A top-level window by class and name (empty name: any); 0 when there is none.
    virtual WindowId findWindow(const QString &className, const QString &windowName) = 0;
    // cmd 0 hides the window, 1 shows it; window 0 does nothing.
    virtual void showWindow(WindowId window, int cmd) = 0;
};
