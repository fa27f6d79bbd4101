#pragma once

#include <QString>
#include <QtGlobal>

// Seconds as hh:mm:ss, each field at least two digits. A day or more keeps counting in
// the hours (25:00:00, 100:00:00) rather than wrapping to a time of day. Zero or less
// shows 00:00:00.
QString formatTimeLeft(qint32 seconds);
