#pragma once

#include "lockdown/ScreenHold.h"
#include "lockdown/ShellLock.h"

#include <QStringList>

// Keeps every lockdown call in order as text, e.g. "AltTab2_Enable_Disable(42,false)".
class RecordingShellLock : public ShellLock
{
public:
    QStringList calls;
    int majorVersion = 0;

    void StartButton_Show_Hide(bool show) override;
    void Taskbar_Show_Hide(bool show) override;
    void AltTab1_Enable_Disable(bool enable) override;
    void AltTab2_Enable_Disable(WindowId window, bool enable) override;
    void TaskManager_Enable_Disable(bool enable) override;
    void TaskSwitching_Enable_Disable(bool enable) override;
    void CtrlAltDel_Enable_Disable(bool enable) override;
    int MajorVersion() override;
    WindowId FindWindow(const QString &className, const QString &windowName) override;
    void ShowWindow(WindowId window, int cmd) override;
};

// Records engage/release; always reports the hold as taken.
class RecordingScreenHold : public ScreenHold
{
public:
    QStringList calls;
    bool held = false;
    bool releaseFails = false; // release() throws, still holding

    bool engage(QWidget &window) override;
    void release() override;
    bool isHeld() const override { return held; }
};
