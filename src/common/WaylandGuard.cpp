#include "WaylandGuard.h"

#include <QDebug>

QString WaylandRefusal(const QByteArray &sessionType, const QByteArray &waylandDisplay)
{
    QString found;
    if (sessionType.trimmed().toLower() == "wayland")
        found = QStringLiteral("XDG_SESSION_TYPE=wayland");
    else if (!waylandDisplay.isEmpty())
        found = QStringLiteral("WAYLAND_DISPLAY=") + QString::fromLocal8Bit(waylandDisplay);
    else
        return {};
    return QStringLiteral("Tollvane needs an X11 session, and this is a Wayland session (%1): "
                          "Wayland gives no program the keyboard grab a lock needs. "
                          "Log in to an X11 session.")
            .arg(found);
}

bool RefuseWaylandSession()
{
    const QString refusal = WaylandRefusal(qgetenv("XDG_SESSION_TYPE"), qgetenv("WAYLAND_DISPLAY"));
    if (refusal.isEmpty())
        return false;
    qCritical().noquote() << refusal;
    return true;
}
