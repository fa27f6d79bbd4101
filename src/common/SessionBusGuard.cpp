#include "SessionBusGuard.h"

#include "Logging.h"

#include <QFile>
#include <QList>

#include <sys/stat.h>
#include <unistd.h>

bool sessionBusIsOwnedBy(const QByteArray &addresses, uid_t uid)
{
    const QList<QByteArray> list = addresses.split(';');
    bool any = false;
    for (const QByteArray &address : list) {
        if (address.isEmpty())
            continue;
        if (!address.startsWith("unix:"))
            return false;
        QByteArray path;
        for (const QByteArray &pair : address.mid(5).split(',')) {
            if (pair.startsWith("path="))
                path = QByteArray::fromPercentEncoding(pair.mid(5));
        }
        struct stat status = {};
        if (path.isEmpty() || ::stat(path.constData(), &status) != 0 || !S_ISSOCK(status.st_mode)
            || status.st_uid != uid)
            return false;
        any = true;
    }
    return any;
}

QByteArray sessionBusAddressFor(const QByteArray &given, const QByteArray &runtimeFolder, uid_t uid)
{
    if (given == NoSessionBus)
        return given;
    if (!given.isEmpty())
        return sessionBusIsOwnedBy(given, uid) ? given : NoSessionBus;
    // Unset, libdbus would look in the runtime folder and then launch a bus through the X
    // display: a fork from a threaded process, and a bus found by an X selection that any
    // client of the display may own. The runtime folder's bus is named outright instead.
    if (!runtimeFolder.isEmpty()) {
        const QByteArray own = "unix:path=" + (runtimeFolder + "/bus").toPercentEncoding("/-_.");
        if (sessionBusIsOwnedBy(own, uid))
            return own;
    }
    return NoSessionBus;
}

void dropForeignSessionBus()
{
    const QByteArray given = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    const QByteArray address = sessionBusAddressFor(given, qgetenv("XDG_RUNTIME_DIR"), ::getuid());
    if (!given.isEmpty() && address != given)
        qCWarning(lcLockConsole).noquote() << "Not joining the D-Bus session bus" << QString::fromLocal8Bit(given)
                                           << ": it is not this account's own";
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
    // Qt joins an accessibility bus named here before it asks the session bus for one.
    const QByteArray accessibility = qgetenv("AT_SPI_BUS_ADDRESS");
    if (!accessibility.isEmpty() && !sessionBusIsOwnedBy(accessibility, ::getuid())) {
        qCWarning(lcLockConsole).noquote() << "Not joining the accessibility bus" << QString::fromLocal8Bit(accessibility)
                                           << ": it is not this account's own";
        qunsetenv("AT_SPI_BUS_ADDRESS");
    }
}
