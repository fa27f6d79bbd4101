#include "RecordingShellLock.h"

#include <stdexcept>

namespace {
QString flag(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

void RecordingShellLock::StartButton_Show_Hide(bool show)
{
    calls << QStringLiteral("StartButton_Show_Hide(%1)").arg(flag(show));
}

void RecordingShellLock::Taskbar_Show_Hide(bool show)
{
    calls << QStringLiteral("Taskbar_Show_Hide(%1)").arg(flag(show));
}

void RecordingShellLock::AltTab1_Enable_Disable(bool enable)
{
    calls << QStringLiteral("AltTab1_Enable_Disable(%1)").arg(flag(enable));
}

void RecordingShellLock::AltTab2_Enable_Disable(WindowId window, bool enable)
{
    calls << QStringLiteral("AltTab2_Enable_Disable(%1,%2)").arg(window).arg(flag(enable));
}

void RecordingShellLock::TaskManager_Enable_Disable(bool enable)
{
    calls << QStringLiteral("TaskManager_Enable_Disable(%1)").arg(flag(enable));
}

void RecordingShellLock::TaskSwitching_Enable_Disable(bool enable)
{
    calls << QStringLiteral("TaskSwitching_Enable_Disable(%1)").arg(flag(enable));
}

void RecordingShellLock::CtrlAltDel_Enable_Disable(bool enable)
{
    calls << QStringLiteral("CtrlAltDel_Enable_Disable(%1)").arg(flag(enable));
}

int RecordingShellLock::MajorVersion()
{
    return majorVersion;
}

ShellLock::WindowId RecordingShellLock::FindWindow(const QString &className,
                                                   const QString &windowName)
{
    calls << QStringLiteral("FindWindow(%1,%2)").arg(className, windowName);
    return className == QLatin1String("Shell_TrayWnd") ? 101 : 102;
}

void RecordingShellLock::ShowWindow(WindowId window, int cmd)
{
    calls << QStringLiteral("ShowWindow(%1,%2)").arg(window).arg(cmd);
}

bool RecordingScreenHold::engage(QWidget &)
{
    calls << QStringLiteral("engage");
    held = true;
    return true;
}

void RecordingScreenHold::release()
{
    calls << QStringLiteral("release");
    if (releaseFails)
        throw std::runtime_error("the screen hold cannot be released in this test");
    held = false;
}
