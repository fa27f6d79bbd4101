#pragma once

#include <QDBusConnection>

// Restarts the computer through systemd-logind on the given bus (the system bus in production).
// A forced restart does not wait for applications: logind ends the session's processes. It
// overrides blocking inhibitors for root; any other user needs the polkit actions
// org.freedesktop.login1.reboot, reboot-multiple-sessions and reboot-ignore-inhibit granted
// without authentication (the deployment guide's rule for the kiosk user), since nobody is
// there to type a password. Never interactive.
class LogindRestart
{
public:
    explicit LogindRestart(QDBusConnection bus = QDBusConnection::systemBus());

    // Throws ProcessError when there is no bus, no logind, or logind refuses.
    void reboot(bool force);

private:
    QDBusConnection m_bus;
};
