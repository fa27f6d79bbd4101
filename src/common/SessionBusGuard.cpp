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

namespace {

// Logs and returns true when the bus named in the variable is another account's.
bool isForeign(const char *variable, const char *what)
{
    const QByteArray address = qgetenv(variable);
    if (address.isEmpty() || sessionBusIsOwnedBy(address, ::getuid()))
        return false;
    qCWarning(lcLockConsole).noquote() << "Not joining the" << what << QString::fromLocal8Bit(address)
                                       << ": it is not this account's own";
    return true;
}

} // namespace

void dropForeignSessionBus()
{
    if (isForeign("DBUS_SESSION_BUS_ADDRESS", "D-Bus session bus"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    // Qt joins an accessibility bus named here before it asks the session bus for one.
    if (isForeign("AT_SPI_BUS_ADDRESS", "accessibility bus"))
        qunsetenv("AT_SPI_BUS_ADDRESS");
}
