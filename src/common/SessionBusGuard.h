#pragma once

#include <QByteArray>

#include <sys/types.h>

// The lock never joins a D-Bus session bus of another account: started from the patron's
// session it would inherit the patron's bus, and the patron's accessibility clients would read
// and press every widget of the lock over it.

// True when every address in the list is a socket path whose socket belongs to uid: an
// abstract socket, a TCP address or a folder to be searched names no owner to check.
bool sessionBusIsOwnedBy(const QByteArray &addresses, uid_t uid);

// Replaces DBUS_SESSION_BUS_ADDRESS with an address that connects nowhere (so that libdbus
// launches no bus of its own either) unless it is our own account's bus, and drops an
// AT_SPI_BUS_ADDRESS of another account's; logged.
void dropForeignSessionBus();
