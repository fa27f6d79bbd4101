/*
 * Splits a second count into zero-padded hours, minutes and seconds.
 */
#include "TimeLeftText.h"

QString formatTimeLeft(qint32 seconds)
{
    if (seconds < 0)
        seconds = 0;
    // Example: 3725 gives 1, 2 and 5, shown as 01:02:05.
    const qint32 hours = seconds / 3600;
    const qint32 minutes = (seconds - hours * 3600) / 60;
    const qint32 rest = seconds - hours * 3600 - minutes * 60;
    const QChar zero = QLatin1Char('0');
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, zero)
        .arg(minutes, 2, 10, zero)
        .arg(rest, 2, 10, zero);
}
