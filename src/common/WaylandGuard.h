#pragma once

#include <QByteArray>
#include <QString>

// A Wayland session gives no client the global keyboard grab a lock needs; under XWayland the
// lock would hold only the X clients. The text that says why, or an empty one.
QString waylandRefusal(const QByteArray &sessionType, const QByteArray &waylandDisplay);

// Logs the refusal for this process's environment; true when the program must end.
bool refuseWaylandSession();
