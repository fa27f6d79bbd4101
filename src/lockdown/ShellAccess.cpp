#include "ShellAccess.h"

#include "settings/Conversions.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace {

// On the version that hid its taskbar through plain windows, those windows are shown and
// hidden directly instead of through the library's taskbar operations.
constexpr qint16 kWindowTaskbarVersion = 6;

bool lockOptionIsOne(const IniFile &settings, const SettingKey &key)
{
    return Convert::toDouble(Settings::read(settings, key)) == 1.0;
}

} // namespace

ShellAccess::ShellAccess(ShellLock &lock, const IniFile &settings)
    : m_lock(lock), m_settings(settings)
{
}

qint16 ShellAccess::GetWindowsMajorVersion()
{
    return static_cast<qint16>(m_lock.MajorVersion());
}

void ShellAccess::taskbarStep(bool show)
{
    if (GetWindowsMajorVersion() == kWindowTaskbarVersion) {
        const auto taskbar = m_lock.FindWindow(QStringLiteral("Shell_TrayWnd"), QString());
        const auto startButton =
            m_lock.FindWindow(QStringLiteral("Button"), QStringLiteral("Start"));
        const int cmd = show ? 1 : 0;
        m_lock.ShowWindow(taskbar, cmd);
        m_lock.ShowWindow(startButton, cmd);
    } else {
        m_lock.StartButton_Show_Hide(show);
        m_lock.Taskbar_Show_Hide(show);
    }
}

void ShellAccess::EnableShellAccess(bool enable, ShellLock::WindowId lockWindow)
{
    taskbarStep(enable);
    m_lock.AltTab1_Enable_Disable(enable);
    m_lock.AltTab2_Enable_Disable(lockWindow, enable);
    m_lock.TaskManager_Enable_Disable(enable);
    if (enable) {
        m_lock.CtrlAltDel_Enable_Disable(enable);
        m_lock.TaskSwitching_Enable_Disable(enable);
    } else {
        m_lock.TaskSwitching_Enable_Disable(enable);
        m_lock.CtrlAltDel_Enable_Disable(enable);
    }
}

void ShellAccess::ApplyLockOptions(ShellLock::WindowId lockWindow)
{
    taskbarStep(!Convert::toBoolean(Settings::read(m_settings, Settings::TaskBarStart)));
    if (lockOptionIsOne(m_settings, Settings::AltTab)) {
        m_lock.AltTab1_Enable_Disable(false);
        m_lock.AltTab2_Enable_Disable(lockWindow, false);
    }
    if (lockOptionIsOne(m_settings, Settings::CtrlAltDel))
        m_lock.CtrlAltDel_Enable_Disable(false);
    if (lockOptionIsOne(m_settings, Settings::CtrlEsc)) {
        m_lock.TaskSwitching_Enable_Disable(false);
        m_lock.TaskManager_Enable_Disable(false);
    }
}
