/*
 * Detects a Wayland session from two environment values and logs the refusal text as critical.
 */
#include "WaylandGuard.h"

#include <QDebug>

QString waylandRefusal(const QByteArray &sessionType, const QByteArray &waylandDisplay)
{
    QString found;
    // XDG_SESSION_TYPE wins when it matches, compared trimmed and lowercased, so "Wayland "
    // counts; a non-empty WAYLAND_DISPLAY alone also refuses.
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

bool refuseWaylandSession()
{
    const QString refusal = waylandRefusal(qgetenv("XDG_SESSION_TYPE"), qgetenv("WAYLAND_DISPLAY"));
    if (refusal.isEmpty())
        return false;
    qCritical().noquote() << refusal;
    return true;
}
